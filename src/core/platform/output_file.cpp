#include "core/platform/output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <vector>

namespace ostrel {
namespace {

Error last_os_error() { return Error::from_errno(errno); }

// "dir/.name.ostrel-XXXXXX" beside "dir/name": same folder, so the final rename stays on one file
// system.
std::string temporary_pattern(const std::string& target) {
    auto slash = target.find_last_of('/');
    std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    return folder + "." + name + ".ostrel-XXXXXX";
}

}  // namespace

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
