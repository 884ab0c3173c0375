/*
 * Holds two byte scans over whole buffers, each with an SSE2 path that tests sixteen candidate
 * positions per step and a plain loop that finishes the rest. find_substring keeps only starts
 * whose needle's first and last bytes match before a full compare. find_item_line_start looks for
 * a line end followed by a digit or 't'.
 */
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
    // Runs only while all sixteen starts i to i+15 are at most last_start, so the ends load (bytes
    // i+m-1 to i+m+14) stays inside. For example, with n = 20 and m = 4 there is one block at i =
    // 0 reading bytes 3 to 18, then i = 16 is left to the loop below.
    for (; i + 16 <= last_start + 1; i += 16) {
        const __m128i starts = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i ends = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + m - 1));
        auto mask = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_and_si128(_mm_cmpeq_epi8(starts, first), _mm_cmpeq_epi8(ends, last))));
        while (mask != 0) {
            // The lowest set bit is taken first, so the first match found is the earliest.
            const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(mask));
            // For a one-byte needle this compares zero bytes, so the first/last test alone
            // decides.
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

namespace {

bool is_line_end_byte(char c) { return c == '\n' || c == '\r'; }
bool may_start_item(char c) { return (c >= '0' && c <= '9') || c == 't'; }

}  // namespace

std::size_t find_item_line_start(std::string_view bytes) {
    const std::size_t n = bytes.size();
    const char* p = bytes.data();
    std::size_t i = 0;  // the line end's position
#if defined(__SSE2__)
    const __m128i line_feed = _mm_set1_epi8('\n');
    const __m128i carriage_return = _mm_set1_epi8('\r');
    const __m128i zero = _mm_set1_epi8('0');
    const __m128i nine = _mm_set1_epi8(9);
    const __m128i letter_t = _mm_set1_epi8('t');
    // The 17 keeps the starts load, which reads bytes i+1 to i+16, inside the buffer.
    for (; i + 17 <= n; i += 16) {
        const __m128i ends = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i starts = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 1));
        const __m128i line_end =
            _mm_or_si128(_mm_cmpeq_epi8(ends, line_feed), _mm_cmpeq_epi8(ends, carriage_return));
        // A digit: its distance from '0', taken unsigned, is at most 9.
        const __m128i from_zero = _mm_sub_epi8(starts, zero);
        // A byte below '0' wraps to a large value: '/' gives 255, whose minimum with 9 is 9, so it
        // fails.
        const __m128i digit = _mm_cmpeq_epi8(_mm_min_epu8(from_zero, nine), from_zero);
        const __m128i start = _mm_or_si128(digit, _mm_cmpeq_epi8(starts, letter_t));
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(line_end, start)));
        // The bit marks the line end; the item starts one byte after it.
        if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(mask)) + 1;
    }
#endif
    for (; i + 1 < n; ++i) {
        if (is_line_end_byte(p[i]) && may_start_item(p[i + 1])) return i + 1;
    }
    return std::string_view::npos;
}

}  // namespace ostrel
