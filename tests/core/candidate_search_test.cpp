// The vector searches for candidates must find exactly the positions the
// bytewise one finds, and those must be exactly the pairs the index pass
// examines, wherever a call starts and stops and however full its batch gets.
#include "core/scan/candidate_search.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace ostrel {
namespace {

// The pairs, written out again independently of the search's tables.
bool begins_pair(const std::string& text, std::size_t i) {
    if (i + 1 >= text.size()) return false;
    const char a = text[i];
    const char b = text[i + 1];
    if (a == '/') return std::string_view("ACEILPRST").find(b) != std::string_view::npos;
    return (a == '%' && b == '%') || (a == 'o' && b == 'b') || (a == 's' && b == 't') ||
           (a == 't' && b == 'r') || (a == 'M' && b == 'o');
}

// Every candidate of text[from, limit), the search called again where it stopped.
std::vector<std::size_t> all_candidates(CandidateSearch search, const std::string& text,
                                        std::size_t from, std::size_t limit) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    std::vector<std::size_t> found;
    CandidateBatch batch;
    for (std::size_t i = from; i < limit;) {
        const std::size_t stopped = find_candidates(search, p, i, limit, text.size(), batch);
        EXPECT_GT(stopped, i);
        EXPECT_LE(stopped, limit);
        for (std::size_t k = 0; k < batch.count; ++k) {
            EXPECT_GE(batch.at[k], i);
            EXPECT_LT(batch.at[k], stopped);
            found.push_back(batch.at[k]);
        }
        i = stopped;
    }
    return found;
}

// Bytes drawn mostly from those of the pairs (so that batches fill up and
// pairs straddle every step's edge), with high and control bytes among them.
std::string random_bytes(std::mt19937& rng, std::size_t size, std::string_view alphabet) {
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() + 3);
    std::uniform_int_distribution<int> any(0, 255);
    std::string text(size, '\0');
    for (char& c : text) {
        const std::size_t k = pick(rng);
        c = k < alphabet.size() ? alphabet[k] : static_cast<char>(any(rng));
    }
    return text;
}

TEST(CandidateSearch, EverySearchFindsExactlyThePairs) {
    // Dense: a batch fills every few steps. Sparse: long steps with nothing, as
    // in stream data. The near misses share a nibble with a pair's byte.
    const std::vector<std::string_view> alphabets = {
        "/%obstrMACEILPRST",
        "/ABCDEFGHIJKLMNOPQRSTUVWXYZ",
        "/?_OQaceilprstoOm\x2f\xaf\x4d\xcd%\x25\xa5\x05",
        "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx/T%%ob",
    };
    std::mt19937 rng(2024);
    for (std::string_view alphabet : alphabets) {
        for (std::size_t size : {0, 1, 2, 15, 16, 17, 31, 33, 63, 64, 65, 129, 1000, 5000}) {
            const std::string text = random_bytes(rng, size, alphabet);
            std::vector<std::size_t> expected;
            for (std::size_t i = 0; i < text.size(); ++i)
                if (begins_pair(text, i)) expected.push_back(i);
            for (CandidateSearch search : supported_candidate_searches()) {
                SCOPED_TRACE("search " + std::to_string(static_cast<int>(search)) + ", size " +
                             std::to_string(size));
                EXPECT_EQ(all_candidates(search, text, 0, text.size()), expected);
                // A range that starts and stops anywhere, as the index's windows do.
                const std::size_t from = size / 3 + 1;
                const std::size_t limit = size - size / 5;
                if (from >= limit) continue;
                std::vector<std::size_t> inside;
                for (std::size_t at : expected)
                    if (at >= from && at < limit) inside.push_back(at);
                EXPECT_EQ(all_candidates(search, text, from, limit), inside);
            }
        }
    }
}

TEST(CandidateSearch, TheFastestIsSupported) {
    const std::vector<CandidateSearch> searches = supported_candidate_searches();
    ASSERT_FALSE(searches.empty());
    EXPECT_EQ(searches.front(), CandidateSearch::bytewise);
    EXPECT_EQ(fastest_candidate_search(), searches.back());
}

}  // namespace
}  // namespace ostrel
