// Finding a fixed byte string in a byte range, fast enough for whole files.
#pragma once

#include <cstddef>
#include <string_view>

namespace ostrel {

// The position of the first occurrence of `needle` in `haystack`, or npos. An
// empty needle is found at 0. Vectorised: it looks at sixteen positions at a
// time for the needle's first and last bytes and compares the rest only there.
std::size_t find_substring(std::string_view haystack, std::string_view needle);

}  // namespace ostrel
