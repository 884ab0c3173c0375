// What one version changed: the objects it wrote, each compared with its
// previous definition and put in a category, and sentences a person reads as
// evidence.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/history/history.hpp"
#include "core/history/prefix_document.hpp"

namespace ostrel::history {

struct VersionChanges {
    std::vector<ObjectChange> objects;  // by object number
    std::vector<std::string> evidence;
    std::vector<Category> changes;  // in kCategoryOrder
};

// The objects written in [start, end) of `now` (the version's whole prefix),
// compared with `before`, the previous version (null for the first).
Result<VersionChanges> version_changes(PrefixDocument& now, PrefixDocument* before,
                                       std::uint64_t start, std::uint64_t end,
                                       std::stop_token stop);

}  // namespace ostrel::history
