#include "core/rewrite/object_streams.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrel {
namespace {

using namespace std::string_literals;

struct IndexCase {
    const char* name;
    std::string index;  // the data's first /First bytes
    std::uint64_t count;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> objects;  // number, begin - /First
    std::string error;  // after "Object stream 5 0 ", when it fails
};

// Plain digits take a short path; everything else the general reader, and
// both must read an index alike.
TEST(ObjectStreamIndex, ReadLikeTheGeneralReader) {
    const std::vector<IndexCase> cases = {
        {"plain", "6 0 7 12 ", 2, {{6, 0}, {7, 12}}, ""},
        {"every_kind_of_white_space", "6\t0\r\n7\f12\0"s, 2, {{6, 0}, {7, 12}}, ""},
        {"leading_zeros", "006 00 7 012", 2, {{6, 0}, {7, 12}}, ""},
        {"more_numbers_than_counted", "6 0 7 12 8 20", 2, {{6, 0}, {7, 12}}, ""},
        {"comment", "6 0 % six\n7 12", 2, {{6, 0}, {7, 12}}, ""},
        {"largest_number_with_twenty_digits",
         "18446744073709551615 0",
         1,
         {{18446744073709551615u, 0}},
         ""},
        {"too_few_numbers", "6 0 7", 2, {}, "has an index that is not number pairs"},
        {"number_past_64_bits",
         "18446744073709551616 0",
         1,
         {},
         "has an index that is not number pairs"},
        {"reference", "6 0 7 12 R", 2, {}, "has an index that is not number pairs"},
        {"name", "6 /Zero", 1, {}, "has an index that is not number pairs"},
        {"offset_past_64_bits", "6 18446744073709551615", 1, {}, "has a bad offset"},
    };
    for (const IndexCase& c : cases) {
        SCOPED_TRACE(c.name);
        ObjectStreamSource stream;
        stream.count = c.count;
        stream.first = c.index.size();
        Definition definition;
        definition.number = 5;
        Result<std::vector<PackedObject>> objects =
            read_index(stream, definition, c.index + "(bodies)");
        if (!c.error.empty()) {
            ASSERT_FALSE(objects);
            EXPECT_EQ(objects.error().message(), "Object stream 5 0 " + c.error);
            continue;
        }
        ASSERT_TRUE(objects) << objects.error().message();
        std::vector<std::pair<std::uint64_t, std::uint64_t>> read;
        for (const PackedObject& object : *objects)
            read.emplace_back(object.number, object.begin - *stream.first);
        EXPECT_EQ(read, c.objects);
    }
}

TEST(ObjectStreamIndex, EachObjectEndsWhereTheNextInTheDataBegins) {
    for (const auto& [index, ends] :
         std::vector<std::pair<std::string, std::vector<std::uint64_t>>>{
             {"6 0 7 5 ", {13, UINT64_MAX}}, {"7 5 6 0 ", {UINT64_MAX, 13}}}) {
        SCOPED_TRACE(index);
        ObjectStreamSource stream;
        stream.count = 2;
        stream.first = index.size();
        Result<std::vector<PackedObject>> objects =
            read_index(stream, Definition{}, index + "(six)(seven)");
        ASSERT_TRUE(objects);
        std::vector<std::uint64_t> read;
        for (const PackedObject& object : *objects) read.push_back(object.end);
        EXPECT_EQ(read, ends);
    }
}

TEST(ObjectStreamIndex, DataShorterThanItsIndex) {
    ObjectStreamSource stream;
    stream.count = 1;
    stream.first = 20;
    Result<std::vector<PackedObject>> objects = read_index(stream, Definition{}, "6 0 (six)");
    ASSERT_FALSE(objects);
    EXPECT_EQ(objects.error().message(), "Object stream 0 0 ends inside its index");
}

// Kept data is handed out as kept while the memory of released streams goes
// back in whole chunks: a chunk given back too early would read as zeros.
TEST(KeptStreams, ReleasedChunksGoBackAndTheRestStaysIntact) {
    constexpr std::size_t kPiece = 700 * 1024;  // pieces straddle the 2 MiB chunks
    KeptStreams kept(10 * kPiece + 10);
    std::vector<std::string> pieces;
    for (std::size_t i = 0; i < 10; ++i) {
        pieces.push_back(std::string(kPiece, static_cast<char>('a' + i)));
        kept.keep(i, pieces.back());
    }
    EXPECT_EQ(kept.room(), 10u);
    EXPECT_EQ(kept.reserve(11), nullptr);
    kept.keep(10, std::string(11, 'x'));  // does not fit: not kept
    EXPECT_FALSE(kept.find(10));
    // Releasing the first three frees the first chunk whole; the fourth shares
    // the second chunk with the third and stays.
    for (std::size_t i : {0, 2, 1, 5, 7}) kept.release(i);
    for (std::size_t i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        const std::optional<std::string_view> data = kept.find(i);
        const bool released = i == 0 || i == 1 || i == 2 || i == 5 || i == 7;
        ASSERT_EQ(data.has_value(), !released);
        if (data) {
            EXPECT_EQ(*data, pieces[i]);
        }
    }
    kept.release(7);  // twice: nothing more
    const std::string_view reserved(kept.reserve(10), 10);
    kept.keep_reserved(11, reserved);
    EXPECT_EQ(kept.room(), 0u);
    EXPECT_EQ(kept.find(11)->data(), reserved.data());
}

}  // namespace
}  // namespace ostrel
