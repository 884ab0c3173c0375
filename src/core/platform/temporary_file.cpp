#include "core/platform/temporary_file.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace ostrel {
namespace {

// Name clashes are retried with fresh names this many times.
constexpr int kNameAttempts = 100;

// A hidden name nobody else is likely to use: the prefix and ten random letters or digits.
std::string random_name() {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[10];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n > 0) got += static_cast<std::size_t>(n);
    }
    std::string name(kTemporaryPrefix);
    for (unsigned char byte : bytes) name += kAlphabet[byte % (sizeof kAlphabet - 1)];
    return name;
}

// O_TMPFILE is refused with one of these where the kernel or the file system lacks it.
bool unnamed_files_unsupported(int code) {
    return code == EOPNOTSUPP || code == EISDIR || code == EINVAL;
}

}  // namespace

Result<TemporaryFile> TemporaryFile::create(int folder, mode_t mode, const std::string& target) {
    const int fd = ::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd < 0) {
        if (unnamed_files_unsupported(errno)) return create_named(folder, mode, target);
        return Error::from_errno(errno, target);
    }
    TemporaryFile file(folder, FileHandle(fd), {}, target);
    // The mask applied at creation is not wanted here: the bits are what the caller chose.
    if (::fchmod(fd, mode) != 0) return Error::from_errno(errno, target);
    return file;
}

Result<TemporaryFile> TemporaryFile::create_named(int folder, mode_t mode,
                                                  const std::string& target) {
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::string name = random_name();
        const int fd =
            ::openat(folder, name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return Error::from_errno(errno, target);
        }
        TemporaryFile file(folder, FileHandle(fd), std::move(name), target);
        if (::fchmod(fd, mode) != 0) return Error::from_errno(errno, target);
        return file;
    }
    return Error::from_errno(EEXIST, target);
}

TemporaryFile::~TemporaryFile() {
    if (!name_.empty()) ::unlinkat(folder_, name_.c_str(), 0);
}

Status TemporaryFile::link_in() {
    char own_path[64];
    std::snprintf(own_path, sizeof own_path, "/proc/self/fd/%d", file_.fd());
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::string name = random_name();
        // Through /proc any process may link a file it has open; without /proc,
        // AT_EMPTY_PATH does the same for processes allowed to (such as root).
        int linked = ::linkat(AT_FDCWD, own_path, folder_, name.c_str(), AT_SYMLINK_FOLLOW);
        if (linked != 0 && errno == ENOENT)
            linked = ::linkat(file_.fd(), "", folder_, name.c_str(), AT_EMPTY_PATH);
        if (linked == 0) {
            name_ = std::move(name);
            return {};
        }
        if (errno != EEXIST) return Error::from_errno(errno, target_);
    }
    return Error::from_errno(EEXIST, target_);
}

Status TemporaryFile::finish_as(const std::string& name) {
    if (name_.empty()) {
        if (Status linked = link_in(); !linked) return linked;
    }
    if (Status closed = file_.close(); !closed)
        return Error::from_errno(closed.error().os_code(), target_);
    if (::renameat(folder_, name_.c_str(), folder_, name.c_str()) != 0)
        return Error::from_errno(errno, target_);
    name_.clear();
    return {};
}

}  // namespace ostrel
