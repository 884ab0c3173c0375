// The byte operations shared by the scanner and the inspect and extract commands.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/scan/file_index.hpp"

namespace ostrel {

inline constexpr std::uint64_t kScanTrailerLookback = 4096;
inline constexpr std::uint64_t kInspectTrailerLookback = 16384;

// Offsets of every "%%EOF" in `bytes`, ascending.
std::vector<std::uint64_t> find_eof_markers(std::string_view bytes);

// Just past the marker at `marker` and the run of CR and LF bytes after it.
std::uint64_t revision_end(std::string_view bytes, std::uint64_t marker);

// The bytes where a revision's trailer facts are read: from `lookback` bytes
// before the marker (or the file's start) through the marker, cut to start at
// the last "trailer" keyword lying entirely inside that window, if any.
ByteRange trailer_region(const FileIndex& file, std::uint64_t marker, std::uint64_t lookback);

// A number the file index read, as a signed 64-bit integer; nothing when it does not fit.
std::optional<std::int64_t> as_int64(const DecimalValue& number);

// Strict decimal readers for numbers that must fit: an optional leading sign
// is not accepted, leading zeros are. Failure: "number too large to fit in
// target type" (or "invalid digit found in string" / "cannot parse integer
// from empty string").
Result<std::uint64_t> parse_u64(std::string_view digits);
Result<std::int64_t> parse_i64(std::string_view digits);

}  // namespace ostrel
