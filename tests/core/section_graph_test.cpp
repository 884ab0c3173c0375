// The graph of cross-reference sections: whole chains, loops, missing
// sections, and the bounded walk that finds what a version adds.
#include "core/history/section_graph.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace ostrel::testing {
namespace {

using history::Section;
using history::SectionGraph;

// Sections by offset; each ends 10 bytes after it starts.
Section at(std::uint64_t offset, std::optional<std::uint64_t> prev,
           std::optional<std::uint64_t> xref_stm = std::nullopt) {
    // Every section built here has its first field false and ends at offset + 10. That is why each
    // whole-chain limit in the tests below is 10 past the highest section the chain reaches.
    return Section{false, prev, xref_stm, offset + 10};
}

// Lookups of an offset not in the map give nullopt, which is how these tests model a /Prev or
// XRefStm pointing at a missing section.
SectionGraph graph_of(const std::map<std::uint64_t, Section>& sections,
                      const std::vector<std::uint64_t>& heads) {
    return SectionGraph(heads, [&](std::uint64_t offset) -> std::optional<Section> {
        auto found = sections.find(offset);
        if (found == sections.end()) return std::nullopt;
        return found->second;
    });
}

// Sorting makes the comparison independent of the order in which the graph returns nodes.
std::vector<std::uint64_t> offsets(const SectionGraph& graph,
                                   const std::vector<SectionGraph::Node>& nodes) {
    std::vector<std::uint64_t> out;
    for (SectionGraph::Node node : nodes) out.push_back(graph.offset(node));
    std::sort(out.begin(), out.end());
    return out;
}

// The expected limit is 10 past the highest section reached through /Prev or XRefStm links,
// however they loop. The hybrid case reaches 300 and gives 310, and the loop through 50 reaches
// 900 and gives 910. A missing section anywhere in the reach means no limit makes the chain whole.
TEST(SectionGraph, AChainIsWholeBelowItsLastEndWhereverItLoops) {
    struct Case {
        const char* name;
        std::map<std::uint64_t, Section> sections;
        std::uint64_t head;
        std::optional<std::uint64_t> whole_from;  // the least limit it is whole below
    };
    const Case cases[] = {
        {"chain", {{100, at(100, 50)}, {50, at(50, 0)}, {0, at(0, std::nullopt)}}, 100, 110},
        {"hybrid side branch",
         {{100, at(100, 0, 300)}, {0, at(0, {})}, {300, at(300, {})}},
         100,
         310},
        {"loop through the head", {{100, at(100, 50)}, {50, at(50, 100)}}, 100, 110},
        {"loop to itself", {{100, at(100, 100)}}, 100, 110},
        {"loop that reaches a later section",
         {{100, at(100, 50)}, {50, at(50, 100, 900)}, {900, at(900, {})}},
         100,
         910},
        {"missing /Prev", {{100, at(100, 50)}}, 100, std::nullopt},
        {"missing inside a loop", {{100, at(100, 50)}, {50, at(50, 100, 7)}}, 100, std::nullopt},
    };
    for (const Case& c : cases) {
        SectionGraph graph = graph_of(c.sections, {c.head});
        SectionGraph::Node head = *graph.node_at(c.head);
        if (c.whole_from) {
            // The limit is exact: true at the expected value and false one below it.
            EXPECT_TRUE(graph.complete_below(head, *c.whole_from)) << c.name;
            EXPECT_FALSE(graph.complete_below(head, *c.whole_from - 1)) << c.name;
        } else {
            // With a section missing, even the largest possible limit must not count the chain as
            // whole.
            EXPECT_FALSE(graph.complete_below(head, UINT64_MAX)) << c.name;
        }
    }
}

// The known set is everything reachable from 200, which is 200, 100 and 0. A walk from 300 adds
// only 300 and meets 200, the last head given. A walk from 250 adds only 250 and stops at the
// known 100 without meeting 200. The budget of 100 is shared by all three calls.
TEST(SectionGraph, ANewPartStopsAtKnownSectionsAndTellsWhetherItMetTheLastHead) {
    // 300 -> 200 -> 100 -> 0, and 250 -> 100 (skipping 200).
    std::map<std::uint64_t, Section> sections = {{0, at(0, {})},
                                                 {100, at(100, 0)},
                                                 {200, at(200, 100)},
                                                 {300, at(300, 200)},
                                                 {250, at(250, 100)}};
    SectionGraph graph = graph_of(sections, {100, 200, 250, 300});
    std::vector<bool> known(graph.size(), false);
    for (SectionGraph::Node node : graph.reach(*graph.node_at(200))) known[node] = true;
    std::uint64_t budget = 100;
    auto part = graph.new_part(*graph.node_at(300), known, graph.node_at(200), budget);
    ASSERT_TRUE(part);
    EXPECT_EQ(offsets(graph, part->nodes), (std::vector<std::uint64_t>{300}));
    EXPECT_TRUE(part->met_target);
    part = graph.new_part(*graph.node_at(250), known, graph.node_at(200), budget);
    ASSERT_TRUE(part);
    EXPECT_EQ(offsets(graph, part->nodes), (std::vector<std::uint64_t>{250}));
    EXPECT_FALSE(part->met_target);
    // A known head adds nothing.
    part = graph.new_part(*graph.node_at(100), known, graph.node_at(200), budget);
    ASSERT_TRUE(part);
    EXPECT_TRUE(part->nodes.empty());
    EXPECT_FALSE(part->met_target);

    // With a budget of 1 and nothing known, the walk from 300 cannot finish, so it returns nothing
    // and leaves the budget at 0.
    std::uint64_t spent = 1;
    std::vector<bool> none(graph.size(), false);
    EXPECT_FALSE(graph.new_part(*graph.node_at(300), none, std::nullopt, spent));
    EXPECT_EQ(spent, 0u);
}

}  // namespace
}  // namespace ostrel::testing
