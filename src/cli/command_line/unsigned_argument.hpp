// Unsigned values on the command line: decimal digits with at most one leading
// "+", fitting in 64 bits. Nothing else: no "-", no spaces, no base prefixes.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <optional>
#include <string_view>

namespace ostrel::cli {

// The value of `text`, or nothing when it is not such a number.
std::optional<std::uint64_t> parse_unsigned_argument(std::string_view text);

// A CLI11 transform for options bound to unsigned integers. CLI11's own
// conversion reads numbers with strtoull in base 0, so it would accept "0x10",
// read "010" as octal and wrap "-1" and out-of-range values. This transform
// refuses every text that is not a number of the form above (naming it in the
// error) and rewrites the others in plain decimal, which that conversion reads
// exactly.
CLI::Validator unsigned_argument();

}  // namespace ostrel::cli
