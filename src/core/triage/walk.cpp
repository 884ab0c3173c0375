/*
 * Walks each root depth first without recursion. `visit` stats a path and either records a file
 * entry or hands a folder to `enter`, which reads all of the folder's names up front and pushes a
 * Folder onto a stack. `drain` then takes names one at a time from the top folder, joins each to
 * the folder's path and visits it, popping a folder once it has no names left. Failures become
 * problem entries, and the walk goes on; only a stop request ends it early. `stat` follows
 * symbolic links.
 */
#include "core/triage/walk.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace ostrel::triage {
namespace {

// Two paths with the same device and inode name the same folder, even when one of them is reached
// through a symbolic link.
struct Identity {
    dev_t device;
    ino_t inode;
    bool operator==(const Identity&) const = default;
};

// A folder being walked: its identity, for the loop check, and the entries
// still to visit, read whole at once so that no descriptor stays open however
// deep the tree goes.
struct Folder {
    std::string path;
    Identity identity;
    std::vector<std::string> pending;  // sorted in reverse: the next one is at the back
};

std::string joined(const std::string& folder, const std::string& name) {
    // Avoids a doubled slash when a root ends in one: "/" and "etc" give "/etc", not "//etc".
    if (!folder.empty() && folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

WalkEntry problem(std::string path, Error error) {
    WalkEntry entry{std::move(path), EntryKind::problem, 0, std::nullopt};
    entry.error = std::move(error);
    return entry;
}

Result<std::vector<std::string>> folder_names(const std::string& path) {
    DIR* folder = ::opendir(path.c_str());
    if (!folder) return Error::from_errno(errno, path);
    std::vector<std::string> names;
    // `readdir` returns null both at the end and on error, so errno is cleared before each call. A
    // nonzero errno after the loop therefore means a read error.
    errno = 0;
    while (const dirent* entry = ::readdir(folder)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(std::move(name));
        errno = 0;
    }
    const int read_error = errno;
    ::closedir(folder);
    if (read_error != 0) return Error::from_errno(read_error, path);
    // Sorted descending so that `drain` takes the smallest name from the back: {"b","a","c"} is
    // stored as {"c","b","a"} and visited as a, b, c.
    std::sort(names.begin(), names.end(), std::greater<>());
    return names;
}

class Walker {
  public:
    explicit Walker(std::vector<WalkEntry>& out) : out_(out) {}

    // Visits `path`: records a file, or walks a folder depth first.
    void visit(std::string path) {
        struct stat info {};
        // A broken symbolic link fails here and becomes a problem entry; a link to a folder is
        // walked as that folder.
        if (::stat(path.c_str(), &info) != 0) {
            Error cause = Error::from_errno(errno, path);
            out_.push_back(problem(path, Error("Failed to open " + path, std::move(cause))));
            return;
        }
        if (S_ISDIR(info.st_mode)) {
            enter(std::move(path), Identity{info.st_dev, info.st_ino});
            return;
        }
        // Anything that is neither a folder nor a regular file stays other_file with size 0.
        // Folders themselves get no entry.
        WalkEntry entry{std::move(path), EntryKind::other_file, 0, std::nullopt};
        if (S_ISREG(info.st_mode)) {
            entry.kind = EntryKind::regular_file;
            entry.size = static_cast<std::uint64_t>(info.st_size);
        }
        out_.push_back(std::move(entry));
    }

    // Walks the folders entered until none is left, or until `stop`.
    bool drain(const std::stop_token& stop) {
        while (!folders_.empty()) {
            if (stop.stop_requested()) return false;
            Folder& top = folders_.back();
            // A folder leaves the stack only after all of its names are visited. The stack
            // therefore always holds the chain of ancestors of the current path, which is what the
            // loop check in `enter` relies on.
            if (top.pending.empty()) {
                folders_.pop_back();
                continue;
            }
            std::string path = joined(top.path, top.pending.back());
            top.pending.pop_back();
            visit(std::move(path));  // may push a folder: `top` is not used after this
        }
        return true;
    }

  private:
    void enter(std::string path, Identity identity) {
        // Only ancestors are compared. A folder reached twice through separate branches is walked
        // twice, and only a path leading back up its own chain is reported.
        for (const Folder& ancestor : folders_) {
            if (ancestor.identity == identity) {
                std::string message =
                    "Filesystem loop: " + path + " leads back to " + ancestor.path;
                out_.push_back(problem(std::move(path), Error(std::move(message))));
                return;
            }
        }
        Result<std::vector<std::string>> names = folder_names(path);
        if (!names) {
            std::string message = "Failed to read folder " + path;
            out_.push_back(problem(std::move(path), Error(message, std::move(names).error())));
            return;
        }
        folders_.push_back(Folder{std::move(path), identity, std::move(*names)});
    }

    std::vector<WalkEntry>& out_;
    std::vector<Folder> folders_;
};

}  // namespace

Result<std::vector<WalkEntry>> walk_paths(const std::vector<std::string>& roots,
                                          std::stop_token stop) {
    std::vector<WalkEntry> entries;
    Walker walker(entries);
    for (const std::string& root : roots) {
        // Checked before each root, while `drain` checks before each entry. On a stop, the entries
        // gathered so far are dropped.
        if (stop.stop_requested()) return Error::cancelled();
        walker.visit(root);
        if (!walker.drain(stop)) return Error::cancelled();
    }
    return entries;
}

}  // namespace ostrel::triage
