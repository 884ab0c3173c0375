#include "core/syntax/pdf_syntax.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

namespace ostrel {
namespace {

// Values one by one through the general parse, as the reference: up to the
// first that is no integer.
std::vector<std::optional<std::uint64_t>> general_values(std::string_view bytes, int count) {
    std::vector<std::optional<std::uint64_t>> values;
    std::size_t at = 0;
    for (int i = 0; i < count; ++i) {
        at = skip_blank(bytes, at);
        const std::optional<std::size_t> end = value_end(bytes, at);
        values.push_back(end ? as_integer(bytes.substr(at, *end - at)) : std::nullopt);
        if (!values.back()) break;
        at = *end;
    }
    return values;
}

std::vector<std::optional<std::uint64_t>> read_values(std::string_view bytes, int count) {
    IntegerReader reader(bytes);
    std::vector<std::optional<std::uint64_t>> values;
    for (int i = 0; i < count; ++i) {
        values.push_back(reader.next());
        if (!values.back()) break;
    }
    return values;
}

TEST(IntegerReader, ReadsWhatTheGeneralParseReads) {
    const std::string cases[] = {
        "12 0 13 40 14 95",
        "  12\n0\r\n13 %a comment\n 40",
        "12 0 R 13 40",                                   // a reference is no integer
        "12 0 13 0 R",                                    // nor is the second one
        "1 2 R",                                          // "R" alone after two numbers
        "1 2 Rx 3",                                       // a longer keyword is not "R"
        "1 +2 R 4",                                       // "+2" is an integer, and no generation
        "007 18446744073709551615 18446744073709551616",  // the largest and one past it
        "5 (5) 6",
        "5 [6] 7",
        "5 /6 7",
        "5 <06> 7",
        "5 6",  // fewer values than asked for
        "",
        "5-6 7",
    };
    for (const std::string& bytes : cases) {
        SCOPED_TRACE(bytes);
        EXPECT_EQ(read_values(bytes, 8), general_values(bytes, 8));
    }
    std::mt19937 random(5);
    const std::string pieces[] = {"1", "23", "0", " ", "\n", "R", "+", "%c\n", "(", ")", "x", "/"};
    for (int round = 0; round < 5000; ++round) {
        std::string bytes;
        for (int i = random() % 14; i > 0; --i) bytes += pieces[random() % std::size(pieces)];
        ASSERT_EQ(read_values(bytes, 8), general_values(bytes, 8)) << bytes;
    }
}

}  // namespace
}  // namespace ostrel
