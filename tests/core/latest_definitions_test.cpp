#include "core/scan/latest_definitions.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace ostrel {
namespace {

// The table answers like a plain map, whatever mix of dense numbers, other
// generations and huge numbers (past its table by number) it is asked about.
TEST(LatestDefinitions, BehavesLikeAMap) {
    std::mt19937_64 random(7);
    LatestDefinitions table(1000);
    std::map<ObjectRef, std::size_t> reference;
    for (std::size_t at = 0; at < 20000; ++at) {
        ObjectRef ref;
        switch (random() % 4) {
            case 0:
                ref = {random() % 50, 0};
                break;  // dense, often seen again
            case 1:
                ref = {random() % 5000, 0};
                break;  // past the first growth
            case 2:
                ref = {random() % 50, 1 + random() % 3};
                break;  // another generation
            default:
                ref = {UINT64_MAX - random() % 10, 0};
                break;  // hostile huge numbers
        }
        std::size_t& slot = table.slot(ref);
        auto known = reference.find(ref);
        ASSERT_EQ(slot, known == reference.end() ? LatestDefinitions::kNone : known->second);
        slot = at;
        reference[ref] = at;
    }
    std::map<std::size_t, int> visited;
    table.for_each([&](std::size_t at) { ++visited[at]; });
    ASSERT_EQ(visited.size(), reference.size());
    for (const auto& [ref, at] : reference) EXPECT_EQ(visited[at], 1);
}

TEST(LatestDefinitions, HugeNumbersDoNotGrowTheTable) {
    // A hostile header such as "18446744073709551615 0 obj" must not size the table.
    LatestDefinitions table(1);
    table.slot({UINT64_MAX, 0}) = 1;
    table.slot({1'000'000'000, 0}) = 2;
    EXPECT_EQ(table.peek({1'000'000'000, 0}), nullptr);  // kept by hash, not by number
    EXPECT_EQ(table.slot({UINT64_MAX, 0}), 1U);
    EXPECT_EQ(table.slot({1'000'000'000, 0}), 2U);
}

}  // namespace
}  // namespace ostrel
