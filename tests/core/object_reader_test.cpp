/*
 * Checks reading object definitions from a PDF on disk. read_object_bytes and
 * ObjectReader::read_at are compared with reference_read, a step-by-step model that reads
 * 4096-byte chunks from the object's offset. The model stops after the first "endobj", at end of
 * file, or once more than 10,485,760 bytes have been gathered. read_ranges copies caller-chosen
 * byte ranges into caller buffers, either through a mapped window that moves or through plain
 * reads when no mapping guard is free, and it fails with source_changed when the file shrinks
 * under it. ForwardFinder and sort_by_key are checked against a plain find and std::stable_sort.
 */
#include "core/rewrite/object_reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/platform/mapping_guard.hpp"
#include "core/rewrite/radix_sort.hpp"
#include "rewrite_test_support.hpp"
#include "support/pdf_builder.hpp"

namespace ostrel {
namespace {

using testing::TempDir;

// The reading procedure as documented, step by step: reads of 4096 bytes from
// the offset, and after each one a search of everything read so far.
std::string reference_read(const std::string& file, std::uint64_t offset) {
    std::string result;
    std::uint64_t position = offset;
    for (;;) {
        // An offset at or past the end gives an empty first chunk, so the result is empty, as the
        // two end-of-file cases expect.
        const std::string chunk = position < file.size() ? file.substr(position, 4096) : "";
        if (chunk.empty()) return result;
        // Searching from the last 5 bytes read before finds what a search of the whole result
        // finds.
        const std::size_t from = result.size() < 5 ? 0 : result.size() - 5;
        result += chunk;
        position += chunk.size();
        // When a match is found, only the bytes through the end of the 6-byte keyword are kept,
        // and any rest of the chunk is dropped.
        const std::size_t found = result.find("endobj", from);
        if (found != std::string::npos) return result.substr(0, found + 6);
        // The result grows by whole chunks, so the first size above the bound is 2561 chunks,
        // 10,489,856 bytes.
        if (result.size() > 10'485'760) return result;
    }
}

// Builds a document without scanning: object 7 0 is known only by its offset and the file's path.
PdfDocument one_object_document(const std::string& path, std::uint64_t offset) {
    auto occurrence = std::make_shared<ObjectOccurrence>();
    occurrence->obj_num = 7;
    occurrence->offset = offset;
    occurrence->body_offset = offset + 7;
    occurrence->kind = ObjectKind::generic;
    PdfDocument document;
    document.path = path;
    document.objects.insert_or_assign(ObjectRef{7, 0}, std::move(occurrence));
    return document;
}

struct ReadCase {
    const char* name;
    std::string file;
    std::uint64_t offset;
    std::string expected;
};

std::vector<ReadCase> read_cases() {
    // "1 0 obj\n" is 8 bytes, the 4085 'a's bring this to 4093, and the newline to 4094. So
    // "endobj" occupies bytes 4094 to 4099 and spans the first 4096-byte boundary.
    const std::string straddling =
        "1 0 obj\n" + std::string(4096 - 8 - 3, 'a') + "\nendobj\n2 0 obj";
    // Eighteen bytes holding NUL, 0xFF, CR LF and "endstream-ish". The read must stop at neither
    // NUL nor "endstream", only at "endobj".
    const std::string stream_data = std::string("\0\xFF\r\nendstream-ish\0", 18);
    const std::string stream_object =
        "3 0 obj\n<< /Length 18 >>\nstream\n" + stream_data + "\nendstream\nendobj";
    const std::string long_tail = "9 0 obj\n" + std::string(11'000'000, 'x') + "endobj";
    return {
        {"endobj_straddles_a_chunk_boundary", straddling, 0,
         straddling.substr(0, straddling.find("endobj") + 6)},
        {"missing_endobj_runs_through_the_next_object",
         "1 0 obj\n<< /A 1 >>\n2 0 obj\n<< /B 2 >>\nendobj\n", 0,
         "1 0 obj\n<< /A 1 >>\n2 0 obj\n<< /B 2 >>\nendobj"},
        {"last_object_without_endobj_runs_to_the_end", "junk\n4 0 obj\n<< /C 3 >>\n%%EOF\n", 5,
         "4 0 obj\n<< /C 3 >>\n%%EOF\n"},
        {"stream_object_whole_with_its_data", "x\n" + stream_object + "\n", 2, stream_object},
        {"offset_at_end_of_file", "1 0 obj\nendobj", 14, ""},
        {"offset_past_end_of_file", "1 0 obj\nendobj", 1000, ""},
        {"no_endobj_within_the_bound", long_tail, 0, long_tail.substr(0, kObjectReadLimit)},
    };
}

TEST(ReadObjectBytes, FollowsTheDocumentedReadingProcedure) {
    TempDir dir;
    for (const ReadCase& c : read_cases()) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(reference_read(c.file, c.offset), c.expected);  // the case itself is right
        const std::string path = dir.write("case.pdf", c.file);
        Result<std::string> bytes = read_object_bytes(one_object_document(path, c.offset), {7, 0});
        ASSERT_TRUE(bytes) << bytes.error().message();
        EXPECT_EQ(*bytes, c.expected);
    }
}

TEST(ReadObjectBytes, ReadsTheScannedOccurrence) {
    TempDir dir;
    testing::PdfBuilder builder = testing::base_document();
    builder.object(3, 0, testing::page(2, "/Annots [5 0 R]")).end_section();
    const std::string path = dir.write("doc.pdf", builder.bytes());
    const PdfDocument document = testing::scanned(path);

    Result<std::string> page = read_object_bytes(document, {3, 0});
    ASSERT_TRUE(page) << page.error().message();
    EXPECT_EQ(*page, "3 0 obj\n" + testing::page(2, "/Annots [5 0 R]") + "\nendobj");
    // The returned bytes start at the occurrence's offset exactly, not at its body.
    EXPECT_EQ(page->data()[0], '3');
}

TEST(ReadObjectBytes, Failures) {
    TempDir dir;
    const std::string path = dir.write("doc.pdf", testing::base_document().bytes());
    const PdfDocument document = testing::scanned(path);

    // The scanned document has object 1 only in generation 0, so asking for generation 1 finds
    // nothing.
    Result<std::string> missing = read_object_bytes(document, {1, 1});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "Object not found");

    // The file is removed after the scan, so the error reported comes from opening the file.
    std::filesystem::remove(path);
    Result<std::string> deleted = read_object_bytes(document, {1, 0});
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error().message(), "No such file or directory");
}

// A file with definitions of many sizes: some with "endobj" split across chunk
// boundaries, some without "endobj", one longer than the read bound, binary data.
std::string varied_file(std::mt19937& random) {
    std::string file = "%PDF-1.7\n";
    for (int i = 0; i < 300; ++i) {
        file += std::to_string(i + 1) + " 0 obj\n";
        // About one definition in three is up to 200,000 bytes long and the rest are under 5000.
        // Object 151 is longer than the read bound.
        std::size_t size = random() % 3 == 0 ? random() % 200'000 : random() % 5000;
        if (i == 150) size = 12'000'000;
        for (std::size_t k = 0; k < size; ++k)
            file += static_cast<char>(random() % 7 == 0 ? '\n' : 'a' + random() % 26);
        // About one in five definitions lacks "endobj", and the one over the bound always lacks
        // it. Reads of these run on into the following objects.
        if (random() % 5 != 0 && i != 150) file += "\nendobj\n";
    }
    return file;
}

TEST(ObjectReader, ReadsAsTheProcedureInAnyOrder) {
    std::mt19937 random(20240611);
    const std::string file = varied_file(random);
    TempDir dir;
    const std::string path = dir.write("varied.pdf", file);

    std::vector<std::uint64_t> offsets;
    for (std::size_t at = file.find(" 0 obj"); at != std::string::npos;
         at = file.find(" 0 obj", at + 1)) {
        // rfind finds the newline before the object number, so the offset is where the header's
        // line begins.
        offsets.push_back(file.rfind('\n', at) + 1);
    }
    // Forty arbitrary offsets, some up to 99 bytes past the end, test reads that start mid-body or
    // beyond the file.
    for (int i = 0; i < 40; ++i) offsets.push_back(random() % (file.size() + 100));
    std::sort(offsets.begin(), offsets.end());
    std::vector<std::uint64_t> descending(offsets.rbegin(), offsets.rend());
    std::vector<std::uint64_t> shuffled = offsets;
    std::shuffle(shuffled.begin(), shuffled.end(), random);

    std::map<std::uint64_t, std::string> expected;
    for (std::uint64_t offset : offsets) expected.emplace(offset, reference_read(file, offset));

    // A fresh reader for each order keeps one order's cached state from helping another.
    // Descending and shuffled orders force the reader to go back.
    for (const auto* order : {&offsets, &descending, &shuffled}) {
        Result<ObjectReader> reader = ObjectReader::open(path);
        ASSERT_TRUE(reader);
        for (std::uint64_t offset : *order) {
            Result<std::string_view> bytes = reader->read_at(offset);
            ASSERT_TRUE(bytes);
            ASSERT_EQ(*bytes, expected[offset]) << "offset " << offset;
        }
    }
}

// Takes every slot of the mapping guard while it lives, so that no file can be mapped.
class AllGuardsTaken {
  public:
    AllGuardsTaken() {
        // Guards one byte over and over until guard gives nothing, which leaves no slot for a
        // reader to map its file.
        while (std::optional<MappingGuard> guard = MappingGuard::guard(&byte_, 1))
            guards_.push_back(std::move(*guard));
    }

  private:
    char byte_ = 0;
    std::vector<MappingGuard> guards_;
};

// Reads `wanted` (offset and length pairs) of the file at `path` with one reader, and checks
// each range against `file`'s bytes.
void expect_ranges_read(ObjectReader& reader, const std::string& file,
                        const std::vector<std::pair<std::uint64_t, std::uint64_t>>& wanted) {
    std::vector<std::string> destinations;
    for (const auto& [offset, length] : wanted) destinations.emplace_back(length, '?');
    std::vector<ObjectReader::RangeRead> ranges;
    for (std::size_t i = 0; i < wanted.size(); ++i)
        ranges.push_back({wanted[i].first, wanted[i].second, destinations[i].data(), 0});
    ASSERT_TRUE(reader.read_ranges(ranges));
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        const auto [offset, length] = wanted[i];
        // A range that starts at or past the end expects no bytes. One that runs past the end
        // expects only the tail: offset 2,999,990 with length 50 gets 10 bytes.
        const std::string expected = offset < file.size() ? file.substr(offset, length) : "";
        ASSERT_EQ(ranges[i].obtained, expected.size()) << "range " << i;
        ASSERT_EQ(destinations[i].substr(0, expected.size()), expected) << "range " << i;
    }
}

// Both ways of reading: from the mapped file, and with reads where it cannot be mapped.
TEST(ObjectReader, ReadRangesGivesTheFileBytes) {
    std::mt19937 random(7);
    std::string file(3'000'000, '\0');
    for (char& c : file) c = static_cast<char>(random());
    TempDir dir;
    const std::string path = dir.write("bytes.bin", file);

    std::vector<std::pair<std::uint64_t, std::uint64_t>> wanted = {
        {0, 10},        {12, 5},        {100'000, 70'000}, {2'999'990, 50},
        {3'000'000, 4}, {5'000'000, 8}, {40, 2'500'000}};
    for (int i = 0; i < 300; ++i) wanted.emplace_back(random() % 3'000'000, random() % 9000);

    for (const bool mappable : {true, false}) {
        SCOPED_TRACE(mappable ? "mapped" : "read");
        std::optional<AllGuardsTaken> unmappable;
        // The guards are taken before open, so this reader has to fall back to plain reads.
        if (!mappable) unmappable.emplace();
        Result<ObjectReader> reader = ObjectReader::open(path);
        ASSERT_TRUE(reader);
        expect_ranges_read(*reader, file, wanted);
        // Again with the same reader, in another order.
        std::shuffle(wanted.begin(), wanted.end(), random);
        expect_ranges_read(*reader, file, wanted);
    }
}

// A file larger than the mapped window: the window moves, back and forth between
// calls, and a range across its end is read whole.
TEST(ObjectReader, ReadRangesMovesItsMappedWindow) {
    constexpr std::uint64_t kWindow = ObjectReader::kMappedWindow;
    // Covers two whole windows plus a partial third.
    const std::uint64_t size = 2 * kWindow + 12'345;
    std::string file(size, '\0');
    std::mt19937 random(11);
    // Only every 4093rd byte is nonzero, forced odd by |1. A range read from the wrong place would
    // therefore come back with the wrong bytes.
    for (std::uint64_t at = 0; at < size; at += 4093) file[at] = static_cast<char>(random() | 1);
    TempDir dir;
    const std::string path = dir.write("large.bin", file);

    Result<ObjectReader> reader = ObjectReader::open(path);
    ASSERT_TRUE(reader);
    // The range at kWindow - 50 crosses the first window's end. The next ranges move the window
    // forward, and the last one reaches the end of the file.
    expect_ranges_read(
        *reader, file,
        {{5, 100'000}, {kWindow - 50, 100}, {kWindow + 4096, 9000}, {size - 10, 20}});
    // Going back to offset 0 moves the window backward. The range from 2 * kWindow - 4096 then
    // crosses the second window's end.
    expect_ranges_read(*reader, file, {{0, 5}, {2 * kWindow - 4096, 3 * 4096}});
}

TEST(ObjectReader, ReadRangesOfAFileCutWhileMappedFail) {
    const std::string file(1'000'000, 'x');
    TempDir dir;
    const std::string path = dir.write("cut.bin", file);
    Result<ObjectReader> reader = ObjectReader::open(path);
    ASSERT_TRUE(reader);
    expect_ranges_read(*reader, file, {{0, 10}});

    // The file is cut to 100,000 bytes while the reader holds it, so the range at 500,000 no
    // longer exists.
    std::filesystem::resize_file(path, 100'000);
    std::string destination(50'000, '?');
    std::vector<ObjectReader::RangeRead> ranges = {{500'000, 50'000, destination.data(), 0}};
    const Status read = reader->read_ranges(ranges);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind(), ErrorKind::source_changed);
    EXPECT_EQ(read.error().message(), "The file changed while it was read");
}

TEST(ForwardFinder, AgreesWithAPlainSearch) {
    std::mt19937 random(99);
    std::string text(200'000, 'x');
    // Made only of the keyword's letters, 'x' and newlines, the text is full of partial matches
    // that a finder must not accept.
    for (char& c : text) c = "endobjx\n"[random() % 8];
    // Plants 300 whole occurrences, some of which overlap or cut earlier ones.
    for (int i = 0; i < 300; ++i) text.replace(random() % (text.size() - 6), 6, "endobj");

    ForwardFinder finder("endobj");
    std::uint64_t offset = 0;
    for (int i = 0; i < 5000; ++i) {
        // Mostly ascending starts, now and then a step back.
        offset = random() % 10 == 0 ? random() % text.size()
                                    : std::min<std::uint64_t>(offset + random() % 300, text.size());
        // The length is clipped so that the range never runs past the text.
        const std::uint64_t length = std::min<std::uint64_t>(random() % 2000, text.size() - offset);
        const std::string_view range = std::string_view(text).substr(offset, length);
        const std::size_t plain = range.find("endobj");
        // find is given the range's absolute start and returns an absolute position, hence offset
        // + plain.
        const std::optional<std::uint64_t> found = finder.find(offset, range);
        if (plain == std::string_view::npos) {
            ASSERT_FALSE(found) << "at " << offset << " length " << length;
        } else {
            ASSERT_TRUE(found) << "at " << offset << " length " << length;
            ASSERT_EQ(*found, offset + plain);
        }
    }
}

TEST(SortByKey, MatchesAStableSort) {
    // The widest key decides the digits, so each width is tried on its own.
    for (const unsigned widest : {0U, 3U, 13U, 14U, 25U, 26U, 40U, 64U}) {
        SCOPED_TRACE(widest);
        std::mt19937_64 random(widest);
        const auto key = [&] {
            // Each key takes a bit count from 1 to widest and keeps that many top bits of a random
            // word, so the key is below 2 to that power.
            const std::uint64_t bits = widest == 0 ? 0 : random() % widest + 1;
            return bits == 0 ? 0 : random() >> (64 - bits);
        };
        // Two equal zero keys check that equal keys keep their order. The key added next has
        // exactly the widest bit, so the widest key really occurs.
        std::vector<std::pair<std::uint64_t, int>> items = {{0, 0}, {0, 1}};
        if (widest > 0) items.emplace_back(std::uint64_t{1} << (widest - 1), 2);
        for (int i = 0; i < 3000; ++i) {
            items.emplace_back(key(), static_cast<int>(items.size()));
            // Every seventh step repeats an existing key, so stability is tested across the whole
            // range of keys.
            if (i % 7 == 0)
                items.emplace_back(items[random() % items.size()].first,
                                   static_cast<int>(items.size()));
        }
        std::vector<std::pair<std::uint64_t, int>> expected = items;
        std::stable_sort(expected.begin(), expected.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        sort_by_key(items, [](const auto& item) { return item.first; });
        EXPECT_EQ(items, expected);
    }
}

}  // namespace
}  // namespace ostrel
