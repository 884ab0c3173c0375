#include "core/platform/substring_search.hpp"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ostrel {

std::size_t find_substring(std::string_view haystack, std::string_view needle) {
    const std::size_t n = haystack.size();
    const std::size_t m = needle.size();
    if (m == 0) return 0;
    if (m > n) return std::string_view::npos;
    const char* p = haystack.data();
    const std::size_t last_start = n - m;  // the last position a match can start at
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i first = _mm_set1_epi8(needle.front());
    const __m128i last = _mm_set1_epi8(needle.back());
    for (; i + 16 <= last_start + 1; i += 16) {
        const __m128i starts = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i ends = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + m - 1));
        auto mask = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_and_si128(_mm_cmpeq_epi8(starts, first), _mm_cmpeq_epi8(ends, last))));
        while (mask != 0) {
            const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(mask));
            if (std::memcmp(p + at + 1, needle.data() + 1, m - 1) == 0) return at;
            mask &= mask - 1;
        }
    }
#endif
    // The remaining start positions, fewer than sixteen with vectors.
    for (; i <= last_start; ++i) {
        if (p[i] == needle.front() && std::memcmp(p + i + 1, needle.data() + 1, m - 1) == 0) {
            return i;
        }
    }
    return std::string_view::npos;
}

}  // namespace ostrel
