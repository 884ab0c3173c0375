#include "core/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <vector>

namespace ostrel {
namespace {

// Reads are split so that a cancellation is seen within one chunk.
constexpr std::size_t kReadChunk = std::size_t{64} << 20;

Error last_os_error() { return Error::from_errno(errno); }

// "dir/.name.ostrel-XXXXXX" beside "dir/name": same folder, so the final rename stays on one file system.
std::string temporary_pattern(const std::string& target) {
    auto slash = target.find_last_of('/');
    std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    return folder + "." + name + ".ostrel-XXXXXX";
}

}  // namespace

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

FileHandle::~FileHandle() {
    if (fd_ >= 0) ::close(fd_);
}

Status FileHandle::close() {
    int fd = std::exchange(fd_, -1);
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return last_os_error();
    return {};
}

Result<FileHandle> open_for_reading(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return last_os_error();
    return FileHandle(fd);
}

Result<FileBytes> read_all(FileHandle& file, std::stop_token stop) {
    struct stat info {};
    if (::fstat(file.fd(), &info) != 0) return last_os_error();
    // The size is only a hint: the file may grow or shrink while we read, and
    // some files report 0. One spare byte tells a file that grew.
    std::size_t capacity = 4096;
    if (S_ISREG(info.st_mode) && info.st_size > 0) {
        auto size = static_cast<std::uint64_t>(info.st_size);
        if (size >= std::numeric_limits<std::size_t>::max() / 2) return Error("File too large");
        capacity = static_cast<std::size_t>(size) + 1;
    }
    FileBytes bytes;
    bytes.data_ = LargeBuffer(capacity);
    std::size_t filled = 0;
    for (;;) {
        if (stop.stop_requested()) return Error::cancelled();
        if (filled == capacity) {
            std::size_t grown = capacity + capacity / 2;
            LargeBuffer larger(grown);
            std::memcpy(larger.data(), bytes.data_.data(), filled);
            bytes.data_ = std::move(larger);
            capacity = grown;
        }
        std::size_t want = std::min(capacity - filled, kReadChunk);
        ssize_t got = ::read(file.fd(), bytes.data_.data() + filled, want);
        if (got < 0) {
            if (errno == EINTR) continue;
            return last_os_error();
        }
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    bytes.size_ = filled;
    return bytes;
}

Result<std::size_t> read_at(const FileHandle& file, std::uint64_t offset, char* buffer,
                            std::size_t size) {
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return std::size_t{0};
    std::size_t filled = 0;
    while (filled < size) {
        ssize_t got = ::pread(file.fd(), buffer + filled, size - filled,
                              static_cast<off_t>(offset + filled));
        if (got < 0) {
            if (errno == EINTR) continue;
            return last_os_error();
        }
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    return filled;
}

Status write_all(const FileHandle& file, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t put = ::write(file.fd(), bytes.data(), bytes.size());
        if (put < 0) {
            if (errno == EINTR) continue;
            return last_os_error();
        }
        if (put == 0) return Error("write made no progress");
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    return {};
}

unsigned new_file_mode() {
    // Reading the mask through umask() would change it for a moment under
    // other threads; the kernel also reports it in /proc.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0) {
            return 0666U & ~static_cast<unsigned>(std::stoul(line.substr(6), nullptr, 8));
        }
    }
    mode_t mask = ::umask(022);
    ::umask(mask);
    return 0666U & ~static_cast<unsigned>(mask);
}

Result<AtomicOutputFile> AtomicOutputFile::create(const std::string& target) {
    return create(target, new_file_mode());
}

Result<AtomicOutputFile> AtomicOutputFile::create(const std::string& target, unsigned mode) {
    std::string temp = temporary_pattern(target);
    std::vector<char> pattern(temp.begin(), temp.end());
    pattern.push_back('\0');
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return last_os_error();
    FileHandle file(fd);
    temp.assign(pattern.data());
    if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
        Error error = last_os_error();
        ::unlink(temp.c_str());
        return error;
    }
    return AtomicOutputFile(target, std::move(temp), std::move(file));
}

AtomicOutputFile::~AtomicOutputFile() {
    if (!temp_.empty()) {
        (void)file_.close();  // the file is discarded anyway
        ::unlink(temp_.c_str());
    }
}

Status AtomicOutputFile::write(std::string_view bytes) {
    Status status = write_all(file_, bytes);
    if (!status) return status;
    written_ += bytes.size();
    // Start sending what has piled up to the device now, so that the flush at
    // the commit finds little left to do. Only a hint: where it fails, the
    // flush does all the work and reports any error.
    if (written_ - handed_to_device_ >= kWritebackStep) {
        (void)::sync_file_range(file_.fd(), static_cast<off_t>(handed_to_device_),
                                static_cast<off_t>(written_ - handed_to_device_),
                                SYNC_FILE_RANGE_WRITE);
        handed_to_device_ = written_;
    }
    return {};
}

Status AtomicOutputFile::commit() {
    if (::fsync(file_.fd()) != 0) return last_os_error();
    if (Status closed = file_.close(); !closed) return closed;
    if (::rename(temp_.c_str(), target_.c_str()) != 0) return last_os_error();
    temp_.clear();
    return {};
}

}  // namespace ostrel
