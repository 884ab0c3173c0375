// Turns the paths a user names into the files to triage, the way the usual
// file tools walk: a folder is walked whole without being asked to recurse,
// hidden entries are included, symbolic links are followed (to files and to
// folders), and a folder that leads back to one of its own ancestors is
// reported as a loop instead of being walked again.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace ostrel::triage {

enum class EntryKind {
    regular_file,  // to be read and triaged
    other_file,    // device, FIFO, socket: never opened, counted as skipped
    problem,       // could not be looked at: `error` says why
};

struct WalkEntry {
    std::string path;  // as given, or the folder's path joined with the name found
    EntryKind kind = EntryKind::regular_file;
    std::uint64_t size = 0;      // of a regular file, at the walk
    std::optional<Error> error;  // for EntryKind::problem
};

// Every file under `roots`, in the order given, each folder's entries sorted
// by name. Only fails with Error::cancelled() once `stop` is requested.
Result<std::vector<WalkEntry>> walk_paths(const std::vector<std::string>& roots,
                                          std::stop_token stop = {});

}  // namespace ostrel::triage
