// Genuine versions: which end-of-file markers end a version that the
// cross-reference chain makes, and which are false boundaries.
//
// A marker ends a version when the `startxref` before it names a
// cross-reference section that exists, and every section that one chains to
// through /Prev and /XRefStm exists and lies before the marker, and the final
// version's chain reaches it. A linearized file's first-page section chains
// forward to the main one, so its marker ends no version.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <stop_token>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/history/history.hpp"

namespace ostrel::history {

struct VersionBounds {
    std::uint64_t start = 0;
    std::uint64_t end = 0;  // the raw scan's end of the version's last revision
    XrefKind xref = XrefKind::broken;
    std::vector<std::uint64_t> revisions;  // 1-based
    // The offset its `startxref` names, and the sections its chain reaches
    // that no earlier version's does (none when the chain is broken).
    std::uint64_t head = 0;
    std::set<std::uint64_t> own_sections;
};

struct VersionLayout {
    std::vector<VersionBounds> versions;
    // Reasons are "linearization" or "unreferenced" here; markers that lie
    // inside an object are told apart later, once the objects are read.
    std::vector<FalseBoundary> false_boundaries;
    bool broken = false;  // no chain could be followed: versions are the raw revisions
    bool linearized = false;
};

// `markers` are the offsets of every "%%EOF", ascending, and not empty.
Result<VersionLayout> find_versions(std::string_view bytes,
                                    const std::vector<std::uint64_t>& markers,
                                    std::stop_token stop);

}  // namespace ostrel::history
