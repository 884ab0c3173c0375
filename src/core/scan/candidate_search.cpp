#include "core/scan/candidate_search.hpp"

#include <algorithm>
#include <cstdint>
#include <string_view>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define OSTREL_X86_VECTORS 1
#endif

namespace ostrel {
namespace {

// The byte pairs that begin a candidate: a first byte and the second bytes it
// takes. After '/' only the letters that begin a key of the index count (the
// cases of FileIndex::Pass::examine); they come as two sets that share their
// high nibble, so that each entry is exact in the nibble lookup below.
struct Start {
    unsigned char first;
    std::string_view seconds;
};
constexpr std::array<Start, 7> kStarts = {{
    {'/', "ACEIL"},
    {'/', "PRST"},
    {'%', "%"},
    {'o', "b"},
    {'s', "t"},
    {'t', "r"},
    {'M', "o"},
}};

// The class lookup: bit k of a byte's class says it is the first (or one of
// the second) bytes of kStarts[k]. One table per nibble; a byte's class is
// the entry of its low nibble and that of its high nibble together, which is
// exact as long as each entry's second bytes share their high nibble or their
// low nibble. A position is a candidate when the class of its byte as a first
// byte and that of the next byte as a second byte share a bit.
struct NibbleTables {
    alignas(16) std::array<unsigned char, 16> first_low{}, first_high{};
    alignas(16) std::array<unsigned char, 16> second_low{}, second_high{};
};
constexpr NibbleTables make_tables() {
    NibbleTables t;
    for (std::size_t k = 0; k < kStarts.size(); ++k) {
        const auto bit = static_cast<unsigned char>(1u << k);
        t.first_low[kStarts[k].first & 15] |= bit;
        t.first_high[kStarts[k].first >> 4] |= bit;
        for (const char second : kStarts[k].seconds) {
            t.second_low[static_cast<unsigned char>(second) & 15] |= bit;
            t.second_high[static_cast<unsigned char>(second) >> 4] |= bit;
        }
    }
    return t;
}
constexpr NibbleTables kTables = make_tables();
static_assert(kStarts.size() <= 8, "a class is one byte");

// The same classes, one entry per byte, for the bytewise test.
struct ByteClasses {
    std::array<unsigned char, 256> first{}, second{};
};
constexpr ByteClasses make_classes() {
    ByteClasses c;
    for (std::size_t byte = 0; byte < 256; ++byte) {
        c.first[byte] = kTables.first_low[byte & 15] & kTables.first_high[byte >> 4];
        c.second[byte] = kTables.second_low[byte & 15] & kTables.second_high[byte >> 4];
    }
    return c;
}
constexpr ByteClasses kClasses = make_classes();

inline bool is_candidate(const unsigned char* p, std::size_t i, std::size_t n) {
    return i + 1 < n && (kClasses.first[p[i]] & kClasses.second[p[i + 1]]) != 0;
}

// Tests p[i, limit) one byte at a time while `out` has room.
std::size_t find_bytewise(const unsigned char* p, std::size_t i, std::size_t limit, std::size_t n,
                          CandidateBatch& out) {
    for (; i < limit && out.count < CandidateBatch::kRoom; ++i) {
        if (is_candidate(p, i, n)) out.at[out.count++] = i;
    }
    return i;
}

// Appends the set bits of `mask`, each the candidate at `i` plus its index.
template <typename Mask>
inline void append(Mask mask, std::size_t i, CandidateBatch& out) {
    while (mask != 0) {
        out.at[out.count++] = i + static_cast<std::size_t>(__builtin_ctzll(mask));
        mask &= mask - 1;
    }
}

#if defined(OSTREL_X86_VECTORS)

// A file examined in place (mapped, see FileIndex::build) comes from memory
// no copy warmed, a page at a time: the processor's own prefetch stops at
// each page's end, and the search waited on memory for more time than it
// computed. Asking for the bytes a page ahead of each step keeps them coming
// (`list` of bench/data/big.pdf: user time from 53 to 36 ms); a window that is
// in the cache already pays one instruction a step. Only a hint: an address
// past the bytes is never read.
constexpr std::uintptr_t kPrefetchAhead = 4096;
inline void prefetch_ahead(const unsigned char* p, std::size_t i) {
    _mm_prefetch(
        reinterpret_cast<const char*>(reinterpret_cast<std::uintptr_t>(p + i) + kPrefetchAhead),
        _MM_HINT_T0);
}

std::size_t find_sse2(const unsigned char* p, std::size_t i, std::size_t limit, std::size_t n,
                      CandidateBatch& out) {
    constexpr std::size_t kStep = 16;
    const __m128i slash = _mm_set1_epi8('/');
    const __m128i percent = _mm_set1_epi8('%');
    const __m128i lower_o = _mm_set1_epi8('o');
    const __m128i lower_b = _mm_set1_epi8('b');
    const __m128i lower_s = _mm_set1_epi8('s');
    const __m128i lower_t = _mm_set1_epi8('t');
    const __m128i lower_r = _mm_set1_epi8('r');
    const __m128i upper_m = _mm_set1_epi8('M');
    for (; i + kStep <= limit && i + kStep < n && out.count + kStep <= CandidateBatch::kRoom;
         i += kStep) {
        prefetch_ahead(p, i);
        __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 1));
        __m128i hit = _mm_cmpeq_epi8(here, slash);
        hit = _mm_or_si128(
            hit, _mm_and_si128(_mm_cmpeq_epi8(here, percent), _mm_cmpeq_epi8(next, percent)));
        hit = _mm_or_si128(
            hit, _mm_and_si128(_mm_cmpeq_epi8(here, lower_o), _mm_cmpeq_epi8(next, lower_b)));
        hit = _mm_or_si128(
            hit, _mm_and_si128(_mm_cmpeq_epi8(here, lower_s), _mm_cmpeq_epi8(next, lower_t)));
        hit = _mm_or_si128(
            hit, _mm_and_si128(_mm_cmpeq_epi8(here, lower_t), _mm_cmpeq_epi8(next, lower_r)));
        hit = _mm_or_si128(
            hit, _mm_and_si128(_mm_cmpeq_epi8(here, upper_m), _mm_cmpeq_epi8(next, lower_o)));
        // A '/' is a candidate only with some letters after it: the bytewise test settles it.
        auto mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
        while (mask != 0) {
            const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(mask));
            if (is_candidate(p, at, n)) out.at[out.count++] = at;
            mask &= mask - 1;
        }
    }
    return i;
}

__attribute__((target("avx2"))) std::size_t find_avx2(const unsigned char* p, std::size_t i,
                                                      std::size_t limit, std::size_t n,
                                                      CandidateBatch& out) {
    constexpr std::size_t kStep = 32;
    // (A lambda would not take this function's target: each table is loaded in place.)
    const __m256i first_low = _mm256_broadcastsi128_si256(
        _mm_load_si128(reinterpret_cast<const __m128i*>(kTables.first_low.data())));
    const __m256i first_high = _mm256_broadcastsi128_si256(
        _mm_load_si128(reinterpret_cast<const __m128i*>(kTables.first_high.data())));
    const __m256i second_low = _mm256_broadcastsi128_si256(
        _mm_load_si128(reinterpret_cast<const __m128i*>(kTables.second_low.data())));
    const __m256i second_high = _mm256_broadcastsi128_si256(
        _mm_load_si128(reinterpret_cast<const __m128i*>(kTables.second_high.data())));
    const __m256i nibble = _mm256_set1_epi8(0x0f);
    const __m256i zero = _mm256_setzero_si256();
    for (; i + kStep <= limit && i + kStep < n && out.count + kStep <= CandidateBatch::kRoom;
         i += kStep) {
        prefetch_ahead(p, i);
        __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
        __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 1));
        __m256i as_first = _mm256_and_si256(
            _mm256_shuffle_epi8(first_low, _mm256_and_si256(here, nibble)),
            _mm256_shuffle_epi8(first_high, _mm256_and_si256(_mm256_srli_epi16(here, 4), nibble)));
        __m256i as_second = _mm256_and_si256(
            _mm256_shuffle_epi8(second_low, _mm256_and_si256(next, nibble)),
            _mm256_shuffle_epi8(second_high, _mm256_and_si256(_mm256_srli_epi16(next, 4), nibble)));
        __m256i none = _mm256_cmpeq_epi8(_mm256_and_si256(as_first, as_second), zero);
        append(~static_cast<std::uint32_t>(_mm256_movemask_epi8(none)), i, out);
    }
    return i;
}

__attribute__((target("avx512bw"))) std::size_t find_avx512(const unsigned char* p, std::size_t i,
                                                            std::size_t limit, std::size_t n,
                                                            CandidateBatch& out) {
    constexpr std::size_t kStep = 64;
    // (The zero-masked broadcast: GCC 12 warns of the plain one's undefined start value.)
    const __m512i first_low = _mm512_maskz_broadcast_i32x4(
        0xffff, _mm_load_si128(reinterpret_cast<const __m128i*>(kTables.first_low.data())));
    const __m512i first_high = _mm512_maskz_broadcast_i32x4(
        0xffff, _mm_load_si128(reinterpret_cast<const __m128i*>(kTables.first_high.data())));
    const __m512i second_low = _mm512_maskz_broadcast_i32x4(
        0xffff, _mm_load_si128(reinterpret_cast<const __m128i*>(kTables.second_low.data())));
    const __m512i second_high = _mm512_maskz_broadcast_i32x4(
        0xffff, _mm_load_si128(reinterpret_cast<const __m128i*>(kTables.second_high.data())));
    const __m512i nibble = _mm512_set1_epi8(0x0f);
    for (; i + kStep <= limit && i + kStep < n && out.count + kStep <= CandidateBatch::kRoom;
         i += kStep) {
        prefetch_ahead(p, i);
        __m512i here = _mm512_loadu_si512(p + i);
        __m512i next = _mm512_loadu_si512(p + i + 1);
        __m512i as_first = _mm512_and_si512(
            _mm512_shuffle_epi8(first_low, _mm512_and_si512(here, nibble)),
            _mm512_shuffle_epi8(first_high, _mm512_and_si512(_mm512_srli_epi16(here, 4), nibble)));
        __m512i as_second = _mm512_and_si512(
            _mm512_shuffle_epi8(second_low, _mm512_and_si512(next, nibble)),
            _mm512_shuffle_epi8(second_high, _mm512_and_si512(_mm512_srli_epi16(next, 4), nibble)));
        append(_mm512_test_epi8_mask(as_first, as_second), i, out);
    }
    return i;
}

#endif

}  // namespace

std::vector<CandidateSearch> supported_candidate_searches() {
    std::vector<CandidateSearch> searches = {CandidateSearch::bytewise};
#if defined(OSTREL_X86_VECTORS)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("sse2")) searches.push_back(CandidateSearch::sse2);
    if (__builtin_cpu_supports("avx2")) searches.push_back(CandidateSearch::avx2);
    if (__builtin_cpu_supports("avx512bw")) searches.push_back(CandidateSearch::avx512);
#endif
    return searches;
}

CandidateSearch fastest_candidate_search() {
    static const CandidateSearch fastest = supported_candidate_searches().back();
    return fastest;
}

std::size_t find_candidates(CandidateSearch search, const unsigned char* p, std::size_t from,
                            std::size_t limit, std::size_t n, CandidateBatch& out) {
    out.count = 0;
    std::size_t i = from;
    switch (search) {
        case CandidateSearch::bytewise:
            return find_bytewise(p, i, limit, n, out);
#if defined(OSTREL_X86_VECTORS)
        case CandidateSearch::sse2:
            i = find_sse2(p, i, limit, n, out);
            break;
        case CandidateSearch::avx2:
            i = find_avx2(p, i, limit, n, out);
            break;
        case CandidateSearch::avx512:
            i = find_avx512(p, i, limit, n, out);
            break;
#else
        default:
            return find_bytewise(p, i, limit, n, out);
#endif
    }
    // The vector steps stop less than a step short of the end, or when the batch
    // has no room for another step: bytes go on for at most one step.
    constexpr std::size_t kWidestStep = 64;
    return find_bytewise(p, i, std::min(limit, i + kWidestStep), n, out);
}

}  // namespace ostrel
