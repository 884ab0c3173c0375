#include "core/platform/file_io.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

namespace ostrel {
namespace {

// Reads are split so that a cancellation is seen within one chunk.
constexpr std::size_t kReadChunk = std::size_t{8} << 20;
// How long a read from a pipe waits for data before it looks at its stop token again.
constexpr int kPipeWaitMilliseconds = 20;

Error last_os_error() { return Error::from_errno(errno); }

// Regular files and directories (whose read fails with the system's error)
// are read whole; pipes and FIFOs up to kPipeReadLimit. Devices and sockets
// may never end (/dev/zero) or block forever, and no PDF lives in one.
bool readable_kind(mode_t mode) { return S_ISREG(mode) || S_ISDIR(mode) || S_ISFIFO(mode); }

Error refused_kind() { return Error("Not a regular file or pipe"); }

Error pipe_too_long(std::size_t limit) {
    return Error("Input from a pipe is over " + std::to_string(limit) +
                 " bytes; save it to a file first");
}

// Waits until `fd` has data or its writer has come and gone; false once
// `stop` is requested.
bool wait_readable(int fd, const std::stop_token& stop) {
    while (!stop.stop_requested()) {
        pollfd entry{fd, POLLIN, 0};
        int ready = ::poll(&entry, 1, kPipeWaitMilliseconds);
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return true;  // the read reports the error
    }
    return false;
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
    // A device is refused before it is opened: opening one can itself act.
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && !readable_kind(info.st_mode)) return refused_kind();
    // Non-blocking, so that a FIFO without a writer does not hold up the open;
    // reads wait for data with their stop token instead.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return Error::from_errno(errno, path);
    FileHandle file(fd);
    if (::fstat(fd, &info) != 0) return last_os_error();
    if (!readable_kind(info.st_mode)) return refused_kind();
    return file;
}

Result<FileBytes> read_all(FileHandle& file, std::stop_token stop, std::size_t pipe_limit) {
    struct stat info {};
    if (::fstat(file.fd(), &info) != 0) return last_os_error();
    // The size is only a hint: the file may grow or shrink while we read, and
    // some files report 0. One spare byte tells a file that grew.
    if (!readable_kind(info.st_mode)) return refused_kind();
    const bool pipe = S_ISFIFO(info.st_mode);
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
            if (pipe && filled > pipe_limit) return pipe_too_long(pipe_limit);
            std::size_t grown = capacity + capacity / 2;
            if (pipe) grown = std::min(grown, pipe_limit + 1);
            LargeBuffer larger(grown);
            std::memcpy(larger.data(), bytes.data_.data(), filled);
            bytes.data_ = std::move(larger);
            capacity = grown;
        }
        // A FIFO that no writer has opened yet reads as ended: wait for one first.
        if (pipe && !wait_readable(file.fd(), stop)) return Error::cancelled();
        std::size_t want = std::min(capacity - filled, kReadChunk);
        ssize_t got = ::read(file.fd(), bytes.data_.data() + filled, want);
        if (got < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) continue;  // waited for above
            return last_os_error();
        }
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    if (pipe && filled > pipe_limit) return pipe_too_long(pipe_limit);
    bytes.size_ = filled;
    return bytes;
}

Result<std::size_t> read_at(const FileHandle& file, std::uint64_t offset, char* buffer,
                            std::size_t size) {
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
        return std::size_t{0};
    std::size_t filled = 0;
    while (filled < size) {
        ssize_t got =
            ::pread(file.fd(), buffer + filled, size - filled, static_cast<off_t>(offset + filled));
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

}  // namespace ostrel
