/*
 * Runs a table of cases through latest_definitions, each once as written and once with every
 * number raised by a million, and compares the returned indices with the expected ones.
 */
#include "core/rewrite/identity_order.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace ostrel {
namespace {

struct LatestCase {
    const char* name;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> definitions;  // number, generation
    // Indices into definitions that latest_definitions should return, listed by ascending number:
    // numbers {3,1,2} give {1,2,0}.
    std::vector<std::size_t> latest;
};

TEST(IdentityOrder, LatestIsTheHighestGenerationThenLastInTheFile) {
    const std::vector<LatestCase> cases = {
        {"none", {}, {}},
        {"ascending_numbers_by_number", {{3, 0}, {1, 0}, {2, 0}}, {1, 2, 0}},
        {"same_identity_later_wins", {{5, 0}, {6, 0}, {5, 0}}, {2, 1}},
        {"higher_generation_wins_wherever_it_lies", {{5, 2}, {5, 1}, {5, 0}}, {0}},
        {"generations_past_a_row_count_as_one", {{5, 80000}, {5, 70000}, {5, 65535}}, {1}},
        {"numbers_past_the_largest_written_count_as_one",
         {{kLargestWrittenObjectNumber + 5, 0}, {kLargestWrittenObjectNumber, 0}, {4, 0}},
         {2, 1}},
    };
    // Numbers far apart take a sort instead of a table by number: the same cases
    // moved up by a million must give the same answers.
    constexpr std::uint64_t kSparse = 1'000'000;
    for (const LatestCase& c : cases) {
        for (const std::uint64_t shift : {std::uint64_t{0}, kSparse}) {
            // Names the case in any failure output and marks the shifted run as sparse.
            SCOPED_TRACE(std::string(c.name) + (shift ? " (sparse)" : ""));
            LargeVector<Definition> definitions;
            bool shiftable = true;
            for (const auto& [number, generation] : c.definitions) {
                Definition d;
                d.number = number + shift;
                d.generation = generation;
                definitions.push_back(d);
                // A case whose number lies within a million of kLargestWrittenObjectNumber would
                // cross it when shifted, so it runs unshifted only.
                shiftable = shiftable && number < kLargestWrittenObjectNumber - kSparse;
            }
            if (!shiftable && shift) continue;
            const LargeVector<std::size_t> latest = latest_definitions(definitions);
            // Copied into a std::vector so that EXPECT_EQ can compare it with the case's vector.
            EXPECT_EQ(std::vector<std::size_t>(latest.begin(), latest.end()), c.latest);
        }
    }
}

}  // namespace
}  // namespace ostrel
