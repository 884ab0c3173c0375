// The cost of rebuilding a damaged prefix: its bytes, and the square of each
// run of lines that start with '%'.
#include "core/history/recovery_cost.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ostrel::testing {
namespace {

std::string lines(int count, const std::string& line) {
    std::string text;
    for (int i = 0; i < count; ++i) text += line;
    return text;
}

TEST(RecoveryCost, RunsOfCommentLinesCostTheirSquare) {
    struct Case {
        const char* name;
        std::string bytes;
        std::uint64_t cost;
    };
    const Case cases[] = {
        {"no comments", lines(100, "1 0 obj\n"), 800},
        {"one run", lines(80, "%%EOF\n"), 480 + 80 * 80 / 8},
        {"runs broken by a line", lines(40, "%\n") + "x\n" + lines(40, "%\n"),
         162 + 2 * 40 * 40 / 8},
        {"CR LF and CR end lines too", lines(40, "%\r\n") + lines(40, "%\r"), 200 + 80 * 80 / 8},
        {"a '%' inside a line starts nothing", lines(80, "a%\n"), 240},
    };
    for (const Case& c : cases) {
        history::RecoveryCost cost(c.bytes);
        EXPECT_EQ(cost.of_prefix(c.bytes.size()), c.cost) << c.name;
    }
    // Prefixes are asked for in order; each counts only its own lines.
    const std::string bytes = lines(80, "%\n") + lines(80, "x\n");
    history::RecoveryCost cost(bytes);
    EXPECT_EQ(cost.of_prefix(80), 80u + 40 * 40 / 8);
    EXPECT_EQ(cost.of_prefix(bytes.size()), bytes.size() + 80 * 80 / 8);
}

}  // namespace
}  // namespace ostrel::testing
