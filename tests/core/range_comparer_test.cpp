#include "core/scan/range_comparer.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

namespace ostrel {
namespace {

// The comparer remembers agreements per distance, so its answers depend on the
// questions before them: random sequences of questions over files with long
// repeated runs (bodies copied from revision to revision) must always agree
// with a plain memcmp.
TEST(RangeComparer, AgreesWithMemcmpOnRandomQuestions) {
    std::mt19937_64 random(20261212);
    for (int file = 0; file < 20; ++file) {
        // A block repeated a few times, with a few bytes changed here and there.
        std::string block(1 + random() % 20000, '\0');
        for (char& c : block) c = static_cast<char>('a' + random() % 3);
        std::string bytes;
        for (int copy = 0; copy < 4; ++copy) bytes += block;
        for (int change = 0; change < 3; ++change) bytes[random() % bytes.size()] ^= 1;

        BlockCache read_back(ByteSource::of_memory(bytes));
        RangeComparer comparer(read_back);
        for (int question = 0; question < 1500; ++question) {
            std::uint64_t a = random() % bytes.size();
            std::uint64_t b = a + random() % (bytes.size() - a);
            if (b == a) continue;
            // Often the length of the copies, so that long ranges are asked about too.
            std::uint64_t length = random() % 2 ? block.size() : random() % 6000;
            length = std::min<std::uint64_t>(length, bytes.size() - b);
            const bool expected = std::memcmp(bytes.data() + a, bytes.data() + b, length) == 0;
            ASSERT_EQ(comparer.equal(a, b, length).value(), expected)
                << "file " << file << " a=" << a << " b=" << b << " length=" << length;
        }
    }
}

TEST(RangeComparer, OverlappingQuestionsAtOneDistance) {
    // Two copies that differ only in their last byte: every question that stops
    // before it agrees, every one that reaches it does not, in any order.
    std::string copy(10000, 'x');
    std::string bytes = copy + copy;
    bytes.back() = 'y';
    const std::uint64_t d = copy.size();
    BlockCache read_back(ByteSource::of_memory(bytes));
    RangeComparer comparer(read_back);
    EXPECT_TRUE(comparer.equal(0, d, 5000).value());
    EXPECT_FALSE(comparer.equal(0, d, d).value());
    EXPECT_TRUE(comparer.equal(100, d + 100, d - 101).value());
    EXPECT_FALSE(comparer.equal(4999, d + 4999, d - 4999).value());
    EXPECT_TRUE(comparer.equal(0, d, d - 1).value());
}

}  // namespace
}  // namespace ostrel
