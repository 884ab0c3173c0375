#include "core/platform/substring_search.hpp"

#include <gtest/gtest.h>
#include <string.h>

#include <random>
#include <string>

namespace ostrel {
namespace {

// What the C library finds, as the reference.
std::size_t reference_find(std::string_view haystack, std::string_view needle) {
    const void* hit = ::memmem(haystack.data(), haystack.size(), needle.data(), needle.size());
    return hit == nullptr
               ? std::string_view::npos
               : static_cast<std::size_t>(static_cast<const char*>(hit) - haystack.data());
}

TEST(FindSubstring, AgreesWithTheCLibrary) {
    const struct {
        std::string haystack;
        std::string needle;
    } cases[] = {
        {"", "stream"},
        {"strea", "stream"},
        {"stream", "stream"},
        {"endstream", "stream"},
        {"0123456789abcdefstream", "stream"},   // just past the first sixteen starts
        {"0123456789abcdestream", "stream"},    // last start in the first vector
        {"streamstream", "stream"},             // the first of two
        {"ssssssssssssssssstreamm", "stream"},  // first byte everywhere
        {std::string(40, 'x') + "endobj", "endobj"},
        {"abc", ""},
        {"a", "a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.haystack + " / " + c.needle);
        EXPECT_EQ(find_substring(c.haystack, c.needle), reference_find(c.haystack, c.needle));
    }
    // Random text over a small alphabet puts near-matches at every alignment.
    std::mt19937 random(7);
    for (int round = 0; round < 2000; ++round) {
        std::string haystack(random() % 80, ' ');
        for (char& c : haystack) c = "stream"[random() % 6];
        std::string needle(1 + random() % 7, ' ');
        for (char& c : needle) c = "stream"[random() % 6];
        ASSERT_EQ(find_substring(haystack, needle), reference_find(haystack, needle))
            << haystack << " / " << needle;
    }
}

// Byte by byte, as the reference.
std::size_t reference_line_start(std::string_view bytes) {
    for (std::size_t p = 1; p < bytes.size(); ++p) {
        const char end = bytes[p - 1];
        const char start = bytes[p];
        if ((end == '\n' || end == '\r') && ((start >= '0' && start <= '9') || start == 't'))
            return p;
    }
    return std::string_view::npos;
}

TEST(FindItemLineStart, AgreesWithAByteByByteSearch) {
    const std::string cases[] = {
        "",
        "\n",
        "\n1",
        "1\n",
        "x\rtrailer",
        "\r\n12 0 obj",                    // after the LF of a CRLF
        std::string(15, ' ') + "\n7",      // the line end last in the first vector
        std::string(16, ' ') + "\n7",      // the start first in the next one
        "\n/\n:\n\x2f\nT\n\xb0\n\xf4\n9",  // bytes just outside the digits and "t"
    };
    for (const std::string& bytes : cases) {
        SCOPED_TRACE(testing::PrintToString(bytes));
        EXPECT_EQ(find_item_line_start(bytes), reference_line_start(bytes));
    }
    std::mt19937 random(11);
    for (int round = 0; round < 2000; ++round) {
        std::string bytes(random() % 80, ' ');
        for (char& c : bytes) c = "\n\r0t9ax\x80"[random() % 9];
        ASSERT_EQ(find_item_line_start(bytes), reference_line_start(bytes))
            << testing::PrintToString(bytes);
    }
}

}  // namespace
}  // namespace ostrel
