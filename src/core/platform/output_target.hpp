// What an output path names, and so how a new file is put there.
#pragma once

#include <sys/types.h>

#include <string>

#include "core/error.hpp"

namespace ostrel {

// How an output reaches its target.
enum class OutputRoute {
    // Nothing is there yet, or a regular file: a complete new file is put in
    // its place in one step.
    replace,
    // A character device or FIFO: it is opened and written, as cp does. Put a
    // file in its place instead and /dev/null becomes a regular file for
    // everyone; its readers and writers expect bytes, not a new directory entry.
    write_through,
};

// The path an output goes to once symbolic links are followed, split into its
// folder and name, with what an existing file there keeps.
struct OutputTarget {
    std::string path;    // the followed path: the link's final destination
    std::string folder;  // "." for a bare name
    std::string name;
    OutputRoute route = OutputRoute::replace;
    bool exists = false;
    mode_t file_type = 0;  // the S_IFMT bits of what exists there, 0 for nothing
    // For an existing regular file: its permission bits and owners, which the
    // file put in its place keeps. For a new file: 0666 less the umask.
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;
};

// Follows `path` through symbolic links (a dangling link names the file it
// would create) and says how it is written. Refused: a directory (the
// system's "Is a directory"), a block device (a PDF written over a disk ruins
// it) and a socket (it takes no bytes through a file name); replacing either
// would take it from whoever uses it. Failures carry the operating system's
// error with `path` as given.
Result<OutputTarget> resolve_output_target(const std::string& path);

// The permission bits a new file gets: 0666 less the process's file-creation mask.
mode_t new_file_mode();

}  // namespace ostrel
