#include "core/platform/output_target.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <vector>

namespace ostrel {
namespace {

// As many links as the kernel itself follows in one path before it gives up with ELOOP.
constexpr int kMaxLinkHops = 40;

std::string folder_of(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string name_of(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

Result<std::string> read_link(const std::string& link, const std::string& given) {
    std::vector<char> text(256);
    for (;;) {
        const ssize_t size = ::readlink(link.c_str(), text.data(), text.size());
        if (size < 0) return Error::from_errno(errno, given);
        if (static_cast<std::size_t>(size) < text.size())
            return std::string(text.data(), static_cast<std::size_t>(size));
        text.resize(text.size() * 2);
    }
}

Error refused(const std::string& path, const char* what) {
    return Error("Cannot write to " + path + ": it is " + what + ", not a file");
}

}  // namespace

mode_t new_file_mode() {
    // Reading the mask through umask() would change it for a moment under
    // other threads; the kernel also reports it in /proc.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0) {
            return 0666 & ~static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
        }
    }
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return 0666 & ~mask;
}

Result<OutputTarget> resolve_output_target(const std::string& path) {
    std::string followed = path;
    struct stat info {};
    bool exists = false;
    for (int hops = 0;; ++hops) {
        if (::lstat(followed.c_str(), &info) != 0) {
            if (errno != ENOENT) return Error::from_errno(errno, path);
            break;  // a new file; a missing folder shows when the file is made
        }
        if (!S_ISLNK(info.st_mode)) {
            exists = true;
            break;
        }
        if (hops == kMaxLinkHops) return Error::from_errno(ELOOP, path);
        Result<std::string> link = read_link(followed, path);
        if (!link) return std::move(link).error();
        // A relative link is read from the folder that holds it.
        followed = link->starts_with('/') ? *link : folder_of(followed) + "/" + *link;
    }

    OutputTarget target;
    target.path = followed;
    target.folder = folder_of(followed);
    target.name = name_of(followed);
    target.exists = exists;
    target.file_type = exists ? info.st_mode & S_IFMT : 0;
    if (!exists) {
        if (target.name.empty()) return Error::from_errno(EISDIR, path);  // "folder/"
        target.mode = new_file_mode();
        return target;
    }
    if (S_ISDIR(info.st_mode)) return Error::from_errno(EISDIR, path);
    if (S_ISBLK(info.st_mode)) return refused(path, "a block device");
    if (S_ISSOCK(info.st_mode)) return refused(path, "a socket");
    if (S_ISCHR(info.st_mode) || S_ISFIFO(info.st_mode)) {
        target.route = OutputRoute::write_through;
        return target;
    }
    target.mode = info.st_mode & 0777;
    target.owner = info.st_uid;
    target.group = info.st_gid;
    return target;
}

}  // namespace ostrel
