// Where each revision of a source ends, found in one pass through a window of
// fixed size: memory does not grow with the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stop_token>
#include <vector>

#include "core/error.hpp"
#include "core/platform/source_reader.hpp"

namespace ostrel {

// The window's size when the caller does not choose one.
inline constexpr std::size_t kRevisionEndsWindow = std::size_t{4} << 20;

// Just past every "%%EOF" of `source` and the run of CR and LF after it
// (revision_end of each of find_eof_markers), ascending. `window` (at least
// 8 bytes) is how much is read at a time. Failures: the source's read error;
// Error::cancelled() between reads once `stop` is requested.
Result<std::vector<std::uint64_t>> find_revision_ends(const SourceReader& source,
                                                      std::stop_token stop = {},
                                                      std::size_t window = kRevisionEndsWindow);

}  // namespace ostrel
