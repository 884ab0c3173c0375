// Where a marker that ends no version lies: inside an object that a version
// wrote (in a string of its dictionary, in its stream data, or in an embedded
// file's data), or outside every object.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/history/history.hpp"
#include "core/history/version_objects.hpp"

namespace ostrel::history {

// Gives the boundaries in [start, end) that lie inside an object written by
// `version` (its bytes being [start, end) of `bytes`) the reason "string",
// "stream" or "embedded_file"; the others keep theirs.
void place_false_boundaries(std::string_view bytes, VersionObjects& version, std::uint64_t start,
                            std::uint64_t end, std::vector<FalseBoundary>& boundaries);

}  // namespace ostrel::history
