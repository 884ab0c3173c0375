// Where the index pass must look closer: the positions whose bytes may begin
// one of its needles or patterns.
//
// Every needle and pattern begins with one of the pairs "%%", "ob", "st", "tr",
// "Mo", or '/' and one of the letters that begin its keys. The test is the index pass's inner loop,
// run on every byte of the file, so it comes in vector forms chosen at run time by what the
// processor offers; all give the same positions.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ostrel {

enum class CandidateSearch : std::uint8_t {
    bytewise,  // one byte at a time; runs anywhere
    sse2,      // 16 positions a step, by comparisons
    avx2,      // 32 positions a step, by a lookup of each byte's class
    avx512,    // 64 positions a step, the same lookup (AVX-512BW)
};

// The searches this processor and build can run, `bytewise` first.
std::vector<CandidateSearch> supported_candidate_searches();
// The fastest of them, chosen once.
CandidateSearch fastest_candidate_search();

// Positions found by one call, ascending.
struct CandidateBatch {
    static constexpr std::size_t kRoom = 256;
    std::array<std::size_t, kRoom> at;
    std::size_t count = 0;
};

// Fills `out` (emptied first) with the candidates i in p[from, limit) of p[0, n)
// in turn, until it has no room for a further step. A candidate's second
// byte is p[i + 1]: the last byte of p is never one.
// Returns where it stopped: `limit`, or the first position not tested yet.
std::size_t find_candidates(CandidateSearch search, const unsigned char* p, std::size_t from,
                            std::size_t limit, std::size_t n, CandidateBatch& out);

}  // namespace ostrel
