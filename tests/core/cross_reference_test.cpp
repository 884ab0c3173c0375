/*
 * Tests write_cross_reference, which writes a cross-reference stream object with trailer entries,
 * startxref and %%EOF to a ByteOutput. StringOutput collects the bytes and can be told to fail
 * after some number of writes. rows_of parses the stream data back through the width named in /W
 * and checks the frame and /Length around it. The cases cover the free-list head, gaps, kept
 * generations, offsets widening past 4 GiB and 1 TiB, many rows, and a failing write passed
 * through as the result.
 */
#include "core/rewrite/cross_reference.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace ostrel {
namespace {

class StringOutput final : public ByteOutput {
  public:
    Status write(std::string_view bytes) override {
        // fail_after_ counts the writes still allowed. The default -1 only moves away from zero,
        // so every write succeeds, while fail_on_write(n) lets n writes through and fails the next
        // with "disk full".
        if (fail_after_ == 0) return Error("disk full");
        --fail_after_;
        text += bytes;
        return {};
    }
    void fail_on_write(int n) { fail_after_ = n; }

    std::string text;

  private:
    int fail_after_ = -1;
};

struct Row {
    int type;
    std::uint64_t offset;
    unsigned generation;
    friend bool operator==(const Row&, const Row&) = default;
};

void PrintTo(const Row& row, std::ostream* out) {
    *out << "{" << row.type << ", " << row.offset << ", " << row.generation << "}";
}

// The rows of a written stream, read back through its /W; checks the frame around them.
std::vector<Row> rows_of(const std::string& text, unsigned& width) {
    // /W is read as [1 w 2]: a one-byte type, w bytes of offset and a two-byte generation. The
    // number after "/W [1 " is the offset width.
    const std::size_t w = text.find("/W [1 ");
    width = static_cast<unsigned>(std::stoul(text.substr(w + 6)));
    // Adding 10 skips the ten bytes of ">>\nstream\n" to reach the first row.
    const std::size_t data = text.find(">>\nstream\n") + 10;
    const std::size_t end = text.find("\nendstream\nendobj\nstartxref\n");
    // For example, width 4 gives 7-byte rows, so the data length must be a multiple of 7.
    const std::size_t row_size = 1 + width + 2;
    EXPECT_EQ((end - data) % row_size, 0u);
    // The trailing space pins /Length to exactly the data's size, so a longer number cannot match
    // by its prefix.
    EXPECT_NE(text.find("/Length " + std::to_string(end - data) + " "), std::string::npos);
    std::vector<Row> rows;
    for (std::size_t at = data; at + row_size <= end; at += row_size) {
        const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
        std::uint64_t offset = 0;
        // Offset bytes are read most significant first, as is the two-byte generation below.
        for (unsigned i = 0; i < width; ++i) offset = offset << 8 | byte(1 + i);
        rows.push_back(
            {byte(0), offset, static_cast<unsigned>(byte(1 + width) << 8 | byte(2 + width))});
    }
    return rows;
}

constexpr std::uint64_t kFourGib = std::uint64_t{1} << 32;

TEST(CrossReference, RowsForEveryNumberUpToTheStream) {
    const struct {
        const char* name;
        // The offset field is 0 in every case because the writer places each object at the
        // previous offset plus its length plus one. For example, with a first offset of 15 and
        // length 10, the next object lands at 26.
        std::vector<PlannedObject> objects;  // number, generation, offset, length
        std::uint64_t stream_number, stream_offset, first_object_offset;
        // The expected offset width is 4 even for small offsets like 15. The largest offset
        // decides it: kFourGib - 1 still fits 4 bytes, kFourGib + 26 needs 5, and (1 << 40) + 16
        // needs 6.
        unsigned width;
        std::vector<Row> rows;
    } cases[] = {
        {"row 0 heads the free list, gaps are free rows, generations kept",
         {{2, 0, 0, 10}, {5, 3, 0, 20}},
         6,
         47,
         15,
         4,
         {{0, 0, 65535}, {0, 0, 0}, {1, 15, 0}, {0, 0, 0}, {0, 0, 0}, {1, 26, 3}, {1, 47, 0}}},
        {"nothing written: row 0 and the stream's", {}, 1, 15, 15, 4, {{0, 0, 65535}, {1, 15, 0}}},
        {"the largest offset that fits four bytes",
         {{1, 0, 0, kFourGib - 17}},
         2,
         kFourGib - 1,
         15,
         4,
         {{0, 0, 65535}, {1, 15, 0}, {1, kFourGib - 1, 0}}},
        {"past 4 GiB every offset widens to five bytes",
         {{1, 0, 0, kFourGib}, {2, 65535, 0, 9}},
         3,
         kFourGib + 26,
         15,
         5,
         {{0, 0, 65535}, {1, 15, 0}, {1, kFourGib + 16, 65535}, {1, kFourGib + 26, 0}}},
        {"past 1 TiB to six",
         {{1, 0, 0, std::uint64_t{1} << 40}},
         2,
         (std::uint64_t{1} << 40) + 16,
         15,
         6,
         {{0, 0, 65535}, {1, 15, 0}, {1, (std::uint64_t{1} << 40) + 16, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CrossReferenceLayout layout{
            c.stream_number, c.stream_offset, c.first_object_offset, {}};
        StringOutput output;
        ASSERT_TRUE(write_cross_reference(output, c.objects, layout));
        unsigned width = 0;
        EXPECT_EQ(rows_of(output.text, width), c.rows);
        EXPECT_EQ(width, c.width);
        EXPECT_TRUE(output.text.starts_with(std::to_string(c.stream_number) + " 0 obj\n"));
        EXPECT_TRUE(
            output.text.ends_with("\nstartxref\n" + std::to_string(c.stream_offset) + "\n%%EOF\n"));
    }
}

TEST(CrossReference, DictionaryCarriesTheTrailerEntries) {
    StringOutput output;
    // The stream is object 1, so /Size is 2. It holds two 7-byte rows, row 0 and its own, hence
    // /Length 14.
    ASSERT_TRUE(write_cross_reference(output, {}, {1, 15, 15, " /Root 1 0 R /ID [<ab><cd>]"}));
    EXPECT_TRUE(output.text.starts_with(
        "1 0 obj\n<< /Type /XRef /Size 2 /W [1 4 2] /Length 14 /Root 1 0 R /ID [<ab><cd>] >>\n"
        "stream\n"));
}

// Rows go out in blocks: a stream of many rows is whole across them.
TEST(CrossReference, ManyRowsSpanBlocks) {
    std::vector<PlannedObject> objects;
    // Every third number from 1 is an object; the numbers between become free rows.
    for (std::uint64_t number = 1; number < 400'000; number += 3)
        objects.push_back({number, 0, 0, 1});
    // Each 1-byte object takes two bytes (its length plus one), so the stream follows at 15 + 2 ×
    // count.
    const CrossReferenceLayout layout{400'000, 15 + 2 * objects.size(), 15, {}};
    StringOutput output;
    ASSERT_TRUE(write_cross_reference(output, objects, layout));
    unsigned width = 0;
    const std::vector<Row> rows = rows_of(output.text, width);
    // One row for each number from 0 to the stream's own 400000.
    ASSERT_EQ(rows.size(), 400'001u);
    std::uint64_t offset = 15;
    for (std::uint64_t number = 1; number < 400'000; ++number) {
        const Row expected = number % 3 == 1 ? Row{1, offset, 0} : Row{0, 0, 0};
        if (number % 3 == 1) offset += 2;
        ASSERT_EQ(rows[number], expected) << number;
    }
    EXPECT_EQ(rows.back(), (Row{1, layout.stream_offset, 0}));
}

TEST(CrossReference, AFailedWriteIsTheResult) {
    std::vector<PlannedObject> objects;
    for (std::uint64_t number = 1; number < 400'000; ++number) objects.push_back({number, 0, 0, 1});
    // Whether the first, second or third write fails, the error comes back unchanged as the
    // status.
    for (int writes : {0, 1, 2}) {
        StringOutput output;
        output.fail_on_write(writes);
        const Status status = write_cross_reference(output, objects, {400'000, 800'000, 15, {}});
        ASSERT_FALSE(status) << writes;
        EXPECT_EQ(status.error().message(), "disk full");
    }
}

}  // namespace
}  // namespace ostrel
