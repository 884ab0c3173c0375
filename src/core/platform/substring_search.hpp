// Byte searches fast enough for whole files: a fixed byte string, and the
// starts of lines that may open a definition or a trailer.
#pragma once

#include <cstddef>
#include <string_view>

namespace ostrel {

// The position of the first occurrence of `needle` in `haystack`, or npos. An
// empty needle is found at 0. Vectorised: it looks at sixteen positions at a
// time for the needle's first and last bytes and compares the rest only there.
std::size_t find_substring(std::string_view haystack, std::string_view needle);

// The first position p >= 1 of `bytes` where bytes[p - 1] is a line end (LF or
// CR) and bytes[p] a digit or "t": a line that may start "N G obj" or
// "trailer". None (npos) when there is no such position. Vectorised like
// find_substring.
std::size_t find_item_line_start(std::string_view bytes);

}  // namespace ostrel
