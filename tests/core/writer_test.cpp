/*
 * Tests save, which writes a scanned PdfDocument to a target either surgically or by truncation.
 * With true as its third argument it copies each kept object's definition byte for byte, then adds
 * a new cross-reference stream. With false it copies the source up to its last revision. The
 * helpers read each output back without the writer: parse_output follows startxref and decodes the
 * stream's rows, objects_of cuts each object's text at those offsets, and expect_manifest_matches
 * recomputes the IntegrityManifest from that text. Case tables cover misleading layouts, removals,
 * trailer entries, and failures or cancellation that must leave the target and its folder
 * unchanged.
 */
#include "core/rewrite/writer.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "core/platform/runtime.hpp"
#include "core/rewrite/object_reader.hpp"
#include "core/rewrite/source_check.hpp"
#include "core/rewrite/strategy.hpp"
#include "rewrite_test_support.hpp"
#include "support/pdf_builder.hpp"

namespace ostrel {
namespace {

using testing::one_shot_sha256;
using testing::PdfBuilder;
using testing::TempDir;

// The header every surgical output starts with, 15 bytes long, so the first object lands at offset
// 15.
const std::string kHeader = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";

// Builds one cross-reference stream row: a type byte, the offset big-endian in `width` bytes, then
// a two-byte big-endian generation. For example, row(1, 15, 0) is 01 00 00 00 0F 00 00, seven
// bytes at the default width.
std::string row(int type, std::uint64_t offset, std::uint16_t generation, unsigned width = 4) {
    std::string out(1, static_cast<char>(type));
    // `byte-- > 0` tests before decrementing, so width 4 shifts by 24, 16, 8 and 0, most
    // significant byte first.
    for (unsigned byte = width; byte-- > 0;)
        out += static_cast<char>((offset >> (8 * byte)) & 0xFF);
    out += static_cast<char>(generation >> 8);
    out += static_cast<char>(generation & 0xFF);
    return out;
}

// ---- Reading an output back, independently of the writer ----

struct Row {
    // 0 for the free head row, 1 for an object written at `offset`; the helpers act only on type
    // 1.
    int type;
    std::uint64_t offset;
    unsigned generation;
};

struct ParsedOutput {
    // Stays 0 when no cross-reference stream is found, since parse_output then returns early.
    std::uint64_t stream_number = 0;
    std::string dictionary;
    std::vector<Row> rows;
};

// Returns the first whole number that follows `key` and whitespace, or UINT64_MAX when there is
// none, so a missing entry fails the comparisons instead of matching 0.
std::uint64_t number_after(const std::string& text, const std::string& key) {
    std::smatch match;
    if (!std::regex_search(text, match, std::regex(key + R"(\s+(\d+))"))) return UINT64_MAX;
    return std::stoull(match[1]);
}

// Follows startxref to the cross-reference stream and decodes its rows.
ParsedOutput parse_output(const std::string& bytes) {
    ParsedOutput out;
    // The last startxref; adding 10 skips "startxref\n" to reach the offset digits.
    const std::size_t tail = bytes.rfind("startxref\n");
    EXPECT_NE(tail, std::string::npos);
    if (tail == std::string::npos) return out;
    const std::uint64_t start = std::stoull(bytes.substr(tail + 10));
    EXPECT_TRUE(bytes.ends_with("\n%%EOF\n"));
    std::smatch match;
    const std::string from_start = bytes.substr(start);
    // The lazy match ends the dictionary at the first ">>" followed by a line feed and "stream",
    // so it assumes no such sequence inside the dictionary.
    EXPECT_TRUE(std::regex_search(from_start, match,
                                  std::regex(R"(^(\d+) 0 obj\n(<<[\s\S]*?>>)\nstream\n)")));
    if (match.empty()) return out;
    out.stream_number = std::stoull(match[1]);
    out.dictionary = match[2];
    std::smatch widths;
    // Only widths of the form [1 d 2] with a one-digit offset field are accepted; if none is
    // found, 4 is assumed.
    EXPECT_TRUE(std::regex_search(out.dictionary, widths, std::regex(R"(/W \[1 (\d) 2\])")));
    const unsigned width = widths.empty() ? 4 : std::stoul(widths[1]);
    const std::uint64_t length = number_after(out.dictionary, "/Length");
    const std::uint64_t size = number_after(out.dictionary, "/Size");
    // Each row is width + 3 bytes (type, offset, two-byte generation), so Size 5 at width 4 needs
    // Length 35.
    EXPECT_EQ(length, size * (width + 3));
    const std::string data = from_start.substr(match.length(0), length);
    // Nothing may follow the stream data but this exact tail, and the startxref must repeat the
    // stream's own offset.
    EXPECT_EQ(from_start.substr(match.length(0) + length),
              "\nendstream\nendobj\nstartxref\n" + std::to_string(start) + "\n%%EOF\n");
    for (std::size_t at = 0; at + width + 3 <= data.size(); at += width + 3) {
        // Bytes are read as unsigned char so that values of 0x80 and above are not sign-extended
        // into the offset.
        Row r{static_cast<unsigned char>(data[at]), 0, 0};
        for (unsigned i = 0; i < width; ++i)
            r.offset = (r.offset << 8) | static_cast<unsigned char>(data[at + 1 + i]);
        r.generation = static_cast<unsigned char>(data[at + 1 + width]) * 256u +
                       static_cast<unsigned char>(data[at + 2 + width]);
        out.rows.push_back(r);
    }
    return out;
}

// Each written object, cut from the output at its row's offset up to the line
// feed before the next object (definitions follow one another, in any order).
std::map<std::uint64_t, std::string> objects_of(const std::string& bytes,
                                                const ParsedOutput& parsed) {
    // Keyed by offset, so iteration runs in file order whatever the numbering; row 0, the free
    // head, is never included.
    std::map<std::uint64_t, std::uint64_t> numbers_by_offset;
    for (std::uint64_t number = 1; number < parsed.rows.size(); ++number) {
        if (parsed.rows[number].type == 1) numbers_by_offset[parsed.rows[number].offset] = number;
    }
    std::map<std::uint64_t, std::string> out;
    for (auto at = numbers_by_offset.begin(); at != numbers_by_offset.end(); ++at) {
        // The cross-reference stream and the object at the highest offset are skipped; the latter
        // has no following offset to bound it.
        if (at->second == parsed.stream_number || std::next(at) == numbers_by_offset.end())
            continue;
        // The text runs to one byte before the next object, dropping the separating line feed.
        // Objects at 15 and 70 give 54 bytes.
        out[at->second] = bytes.substr(at->first, std::next(at)->first - 1 - at->first);
    }
    return out;
}

// The manifest must describe exactly the objects found in the file.
void expect_manifest_matches(const std::string& bytes, const IntegrityManifest& manifest) {
    const ParsedOutput parsed = parse_output(bytes);
    std::unordered_map<std::uint64_t, std::string> expected;
    std::string signed_digests;
    for (const auto& [number, definition] : objects_of(bytes, parsed)) {
        // Any object whose text holds "stream" counts as a stream and is hashed in full; all
        // others expect the marker "skipped".
        if (definition.find("stream") == std::string::npos) {
            expected[number] = "skipped";
        } else {
            expected[number] = one_shot_sha256(definition);
            // Digests join in ascending object number, the order of objects_of's map. With no
            // streams at all, the signature is the SHA-256 of an empty string.
            signed_digests += expected[number];
        }
    }
    EXPECT_EQ(testing::as_map(manifest.object_hashes), expected);
    EXPECT_EQ(manifest.global_signature, one_shot_sha256(signed_digests));
}

// ---- Fixtures ----

PdfBuilder annotated_builder() {
    // Base document plus a cross-reference-stream update that adds annotations 5 and 6 and
    // redefines page 3 to list them.
    PdfBuilder builder = testing::base_document();
    builder.object(5, 0, testing::ink_annotation(3))
        .object(6, 0, testing::stamp_annotation(3))
        .object(3, 0, testing::page(2, "/Contents 4 0 R /Annots [5 0 R 6 0 R]"))
        .end_section(testing::XrefStyle::stream);
    return builder;
}

struct Fixture {
    const char* name;
    std::function<std::string()> bytes;
};

// Each fixture builds its bytes only when called, and its name serves as both trace label and file
// name.
std::vector<Fixture> fixtures() {
    return {
        {"base_with_table", [] { return testing::base_document().bytes(); }},
        {"base_crlf_with_stream",
         [] {
             return testing::base_document(testing::LineEnd::crlf, testing::XrefStyle::stream)
                 .bytes();
         }},
        {"sample", [] { return testing::read_file("samples/incremental.pdf"); }},
        {"annotations_added_later", [] { return annotated_builder().bytes(); }},
        {"numbering_with_gaps",
         [] {
             return testing::base_document()
                 .object(10, 0, "<< /Producer (gap) >>")
                 .object(25, 0, "(twenty-five)")
                 .end_section(testing::XrefStyle::table, 1, "/Info 10 0 R")
                 .bytes();
         }},
        {"two_generations_of_one_number",
         [] {
             return testing::base_document()
                 .object(8, 0, "(first)")
                 .end_section()
                 .object(8, 1, "(second)")
                 .end_section(testing::XrefStyle::stream)
                 .bytes();
         }},
        {"object_zero_in_an_update",
         [] {
             // Object 0 is the free head of every cross-reference, yet here a definition is
             // written under that number.
             return testing::base_document().object(0, 0, "<< /Junk true >>").end_section().bytes();
         }},
        {"root_out_of_the_trailer_window",
         [] {
             // A long last section: its /Root is more than the scanner's window away
             // from %%EOF, so an earlier revision's trailer has to name it.
             PdfBuilder builder = testing::base_document();
             for (int i = 0; i < 1000; ++i) builder.object(100 + i, 0, "(filler filler filler)");
             return builder.end_section(testing::XrefStyle::stream).bytes();
         }},
    };
}

class SaveTest : public ::testing::Test {
  protected:
    TempDir dir;

    // Writes the bytes into the test's temporary folder and scans them from there, so the document
    // has a real source file.
    PdfDocument scan_fixture(const std::string& name, const std::string& bytes) {
        return testing::scanned(dir.write(name, bytes));
    }
};

TEST_F(SaveTest, SurgicalOutputsAreValidPdfWithTheSamePages) {
    for (const Fixture& fixture : fixtures()) {
        SCOPED_TRACE(fixture.name);
        const std::string source = dir.write(std::string(fixture.name) + ".pdf", fixture.bytes());
        const PdfDocument document = testing::scanned(source);
        const std::string out = dir.path(std::string(fixture.name) + ".out.pdf");
        // Every fixture must save surgically, pass the qpdf check, keep its page count and header,
        // and match its manifest.
        Result<IntegrityManifest> manifest = save(document, out, true);
        ASSERT_TRUE(manifest) << manifest.error().message();

        const testing::CommandOutcome check = testing::qpdf_check(out);
        EXPECT_EQ(check.exit_code, 0) << check.output;
        EXPECT_EQ(testing::qpdf_page_count(out), testing::qpdf_page_count(source));
        const std::string bytes = testing::read_file(out);
        EXPECT_TRUE(bytes.starts_with(kHeader));
        expect_manifest_matches(bytes, *manifest);
        // Every definition is the source's, byte for byte, stream data included.
        const ParsedOutput parsed = parse_output(bytes);
        for (const auto& [number, definition] : objects_of(bytes, parsed)) {
            // The generation comes from the output's row, since only the newest generation of each
            // number is written.
            Result<std::string> original =
                read_object_bytes(document, {number, parsed.rows[number].generation});
            ASSERT_TRUE(original) << number;
            EXPECT_EQ(definition, *original) << number;
        }
    }
}

TEST_F(SaveTest, RemovingTheInkSelectionLeavesNoInkList) {
    for (const Fixture& fixture : fixtures()) {
        SCOPED_TRACE(fixture.name);
        const std::string source = dir.write("source.pdf", fixture.bytes());
        PdfDocument document = testing::scanned(source);
        // The refs the named strategy selects become the document's removed objects before the
        // save.
        Result<std::vector<ObjectRef>> ink = apply_strategy(document, {"samsung"});
        ASSERT_TRUE(ink);
        document.removed_objects = *ink;
        const std::string out = dir.path("no-ink.pdf");
        Result<IntegrityManifest> manifest = save(document, out, true);
        ASSERT_TRUE(manifest) << manifest.error().message();

        EXPECT_EQ(testing::qpdf_check(out).exit_code, 0) << testing::qpdf_check(out).output;
        EXPECT_EQ(testing::qpdf_page_count(out), testing::qpdf_page_count(source));
        const std::string expanded = testing::qpdf_expanded(out);
        EXPECT_NE(expanded.find("/Type /Page"), std::string::npos);
        // The expanded output must still hold a page but no /InkList anywhere.
        EXPECT_EQ(expanded.find("/InkList"), std::string::npos);
        // Removed numbers must be absent from the manifest as well as from the file.
        for (const ObjectRef& ref : *ink)
            EXPECT_FALSE(manifest->object_hashes.contains(ref.obj_num));
    }
}

TEST_F(SaveTest, SurgicalLayoutByteForByte) {
    const std::string one = "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj";
    const std::string two = "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj";
    const std::string three = "3 0 obj\n<< /Type /Page /Parent 2 0 R >>\nendobj";
    // Three plain objects separated by single line feeds, with a classic trailer naming /Root.
    const PdfDocument document =
        scan_fixture("three.pdf", kHeader + one + "\n" + two + "\n" + three +
                                      "\ntrailer\n<< /Root 1 0 R >>\n%%EOF\n");
    Result<IntegrityManifest> manifest = save(document, dir.path("out.pdf"), true);
    ASSERT_TRUE(manifest) << manifest.error().message();

    const std::string objects = kHeader + one + "\n" + two + "\n" + three + "\n";
    const std::uint64_t stream_offset = objects.size();
    // Offsets: one at 15, two at 15 + len(one) + 1, three at 15 + len(one) + len(two) + 2, each +1
    // being a line feed. The stream row points at the end of the copied objects.
    const std::string rows = row(0, 0, 65535) + row(1, 15, 0) + row(1, 15 + one.size() + 1, 0) +
                             row(1, 15 + one.size() + two.size() + 2, 0) + row(1, stream_offset, 0);
    // Five rows of seven bytes each.
    ASSERT_EQ(rows.size(), 35u);
    // The stream takes number 4, one past the highest object, and /Size 5 counts row 0. /Root is
    // carried over from the source trailer.
    EXPECT_EQ(testing::read_file(dir.path("out.pdf")),
              objects +
                  "4 0 obj\n<< /Type /XRef /Size 5 /W [1 4 2] /Length 35 /Root 1 0 R >>\nstream\n" +
                  rows + "\nendstream\nendobj\nstartxref\n" + std::to_string(stream_offset) +
                  "\n%%EOF\n");
    // Three objects, none of them streams, so each has a "skipped" entry.
    EXPECT_EQ(manifest->object_hashes.size(), 3u);
}

TEST_F(SaveTest, DocumentWithoutObjects) {
    // No objects, so the output is the header plus a stream numbered 1 at offset 15. Its 14 bytes
    // are two rows of seven, and the dictionary has no /Root.
    const PdfDocument document = scan_fixture("empty.pdf", "%%EOF\n");
    Result<IntegrityManifest> manifest = save(document, dir.path("out.pdf"), true);
    ASSERT_TRUE(manifest) << manifest.error().message();
    EXPECT_EQ(testing::read_file(dir.path("out.pdf")),
              kHeader + "1 0 obj\n<< /Type /XRef /Size 2 /W [1 4 2] /Length 14 >>\nstream\n" +
                  row(0, 0, 65535) + row(1, 15, 0) + "\nendstream\nendobj\nstartxref\n15\n%%EOF\n");
    EXPECT_TRUE(manifest->object_hashes.empty());
    // No stream digests, so the signature is the SHA-256 of nothing.
    EXPECT_EQ(manifest->global_signature, one_shot_sha256(""));
}

TEST_F(SaveTest, RowsFollowObjectNumbers) {
    // Objects 8 0 and 12 3 are added in one update. A second update adds 8 2 and object number 0.
    PdfDocument document = scan_fixture("doc.pdf", testing::base_document()
                                                       .object(8, 0, "(old)")
                                                       .object(12, 3, "(twelve)")
                                                       .end_section()
                                                       .object(8, 2, "(new)")
                                                       .object(0, 0, "(zero)")
                                                       .end_section()
                                                       .bytes());
    struct Case {
        const char* name;
        std::vector<ObjectRef> removed;
        std::map<std::uint64_t, unsigned> written;  // number -> generation
    };
    // The last case removes an older generation, an unknown number and a duplicate; none of them
    // is the newest definition, so the output is unchanged.
    const Case cases[] = {
        {"nothing_removed", {}, {{1, 0}, {2, 0}, {3, 0}, {4, 0}, {8, 2}, {12, 3}}},
        {"highest_number_removed_keeps_the_stream_number",
         {{12, 3}},
         {{1, 0}, {2, 0}, {3, 0}, {4, 0}, {8, 2}}},
        {"newest_generation_removed_leaves_the_number_out",
         {{8, 2}},
         {{1, 0}, {2, 0}, {3, 0}, {4, 0}, {12, 3}}},
        {"older_generation_removed_changes_nothing",
         {{8, 0}, {99, 0}, {8, 0}},
         {{1, 0}, {2, 0}, {3, 0}, {4, 0}, {8, 2}, {12, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        document.removed_objects = c.removed;
        const std::string out = dir.path(std::string(c.name) + ".pdf");
        Result<IntegrityManifest> manifest = save(document, out, true);
        ASSERT_TRUE(manifest) << manifest.error().message();
        const std::string bytes = testing::read_file(out);
        const ParsedOutput parsed = parse_output(bytes);

        // The stream is number 13 in every case, one past 12, even when 12 is removed: numbering
        // follows the source's numbers, not the ones written.
        EXPECT_EQ(parsed.stream_number, 13u);
        EXPECT_EQ(number_after(parsed.dictionary, "/Size"), 14u);
        EXPECT_NE(parsed.dictionary.find("/Root 1 0 R"), std::string::npos);
        ASSERT_EQ(parsed.rows.size(), 14u);
        EXPECT_EQ(parsed.rows[0].type, 0);
        EXPECT_EQ(parsed.rows[0].generation, 65535u);
        std::map<std::uint64_t, unsigned> written;
        // Rows 1 to 12 only; row 13 is the stream itself.
        for (std::uint64_t n = 1; n < 13; ++n) {
            if (parsed.rows[n].type == 1) written[n] = parsed.rows[n].generation;
        }
        EXPECT_EQ(written, c.written);
        // at() throws for a number the case does not expect, which fails the test.
        for (const auto& [number, definition] : objects_of(bytes, parsed)) {
            EXPECT_TRUE(definition.starts_with(std::to_string(number) + " " +
                                               std::to_string(c.written.at(number)) + " obj"));
        }
        // Object 0 is never written, and 8's older generation is superseded.
        EXPECT_EQ(bytes.find("(zero)"), std::string::npos);
        EXPECT_EQ(bytes.find("(old)"), std::string::npos);
        expect_manifest_matches(bytes, *manifest);
        EXPECT_EQ(testing::qpdf_check(out).exit_code, 0) << testing::qpdf_check(out).output;
    }
}

TEST_F(SaveTest, SameDocumentSavedTwiceIsIdentical) {
    const PdfDocument document =
        scan_fixture("sample.pdf", testing::read_file("samples/incremental.pdf"));
    ASSERT_TRUE(save(document, dir.path("a.pdf"), true));
    ASSERT_TRUE(save(document, dir.path("b.pdf"), true));
    // Saving one document twice must give identical bytes.
    EXPECT_EQ(testing::read_file(dir.path("a.pdf")), testing::read_file(dir.path("b.pdf")));
}

TEST_F(SaveTest, SurgicalSaveOntoItsOwnSource) {
    const std::string source =
        dir.write("sample.pdf", testing::read_file("samples/incremental.pdf"));
    const PdfDocument document = testing::scanned(source);
    ASSERT_TRUE(save(document, dir.path("elsewhere.pdf"), true));
    Result<IntegrityManifest> manifest = save(document, source, true);
    ASSERT_TRUE(manifest) << manifest.error().message();
    // Overwriting the source gives the same bytes as saving elsewhere, and the folder holds no
    // file beyond the two.
    EXPECT_EQ(testing::read_file(source), testing::read_file(dir.path("elsewhere.pdf")));
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"elsewhere.pdf", "sample.pdf"}));
}

TEST_F(SaveTest, TruncationCopiesUpToTheLastRevision) {
    const std::string pdf = annotated_builder().bytes();
    struct Case {
        const char* name;
        std::string source;
        std::string expected;
    };
    const Case cases[] = {
        {"trailing_bytes_are_cut", pdf + "% stray comment\n", pdf},
        {"exact_copy_otherwise", pdf, pdf},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PdfDocument document = scan_fixture("source.pdf", c.source);
        Result<IntegrityManifest> manifest = save(document, dir.path("out.pdf"), false);
        ASSERT_TRUE(manifest) << manifest.error().message();
        EXPECT_EQ(testing::read_file(dir.path("out.pdf")), c.expected);
        // A truncation save returns this fixed signature and no object hashes.
        EXPECT_EQ(manifest->global_signature, "truncation-only-no-audit");
        EXPECT_TRUE(manifest->object_hashes.empty());
    }
    // Onto its own path: the source is cut back.
    const std::string source = dir.write("source.pdf", pdf + "junk after the end");
    ASSERT_TRUE(save(testing::scanned(source), source, false));
    EXPECT_EQ(testing::read_file(source), pdf);
}

TEST_F(SaveTest, NewFilesGetTheUsualMode) {
    const PdfDocument document = scan_fixture("source.pdf", testing::base_document().bytes());
    // With umask 022, new files get 0666 & ~022 = 0644. The old mask is restored right after.
    const mode_t old_mask = ::umask(022);
    ASSERT_TRUE(save(document, dir.path("surgical.pdf"), true));
    ASSERT_TRUE(save(document, dir.path("truncated.pdf"), false));
    ::umask(old_mask);
    for (const char* name : {"surgical.pdf", "truncated.pdf"}) {
        struct stat info {};
        ASSERT_EQ(::stat(dir.path(name).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0644u) << name;
    }
}

// Both modes write by the one output policy (tested in full in output_file_test).
TEST_F(SaveTest, OutputsFollowLinksKeepBitsAndSpareDevices) {
    const PdfDocument document = scan_fixture("source.pdf", annotated_builder().bytes());
    // mknod usually needs privileges; when it fails, the device part of the loop is skipped.
    const bool nodes = ::mknod(dir.path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    for (bool surgical : {true, false}) {
        SCOPED_TRACE(surgical ? "surgical" : "truncation");
        const std::string real = dir.write("real.pdf", "old");
        ::chmod(real.c_str(), 0600);
        const std::string link = dir.path("link.pdf");
        std::filesystem::remove(link);
        // A relative link; the save goes through it to real.pdf.
        std::filesystem::create_symlink("real.pdf", link);
        Result<IntegrityManifest> linked = save(document, link, surgical);
        ASSERT_TRUE(linked) << linked.error().message();
        // The link stays a link, and the content lands in the file it names.
        EXPECT_TRUE(std::filesystem::is_symlink(link));
        EXPECT_TRUE(testing::read_file(real).starts_with("%PDF-1."));
        struct stat info {};
        ASSERT_EQ(::stat(real.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);

        // 251 + 4 = 255 bytes, the longest name most Linux file systems allow; saving must still
        // succeed at that length.
        const std::string long_name = dir.path(std::string(251, 'n') + ".pdf");
        Result<IntegrityManifest> named = save(document, long_name, surgical);
        ASSERT_TRUE(named) << named.error().message();

        if (nodes) {
            // Saving through the device must write through it, leaving the node a character device
            // with the same numbers.
            Result<IntegrityManifest> through = save(document, dir.path("null"), surgical);
            ASSERT_TRUE(through) << through.error().message();
            ASSERT_EQ(::lstat(dir.path("null").c_str(), &info), 0);
            EXPECT_TRUE(S_ISCHR(info.st_mode));
            EXPECT_EQ(info.st_rdev, makedev(1, 3));
        }
    }
}

// Writes 4 GiB and more (a sparse source, a dense output): run it by hand with
// --gtest_also_run_disabled_tests --gtest_filter='*FourGib*'.
TEST_F(SaveTest, DISABLED_OffsetsPastFourGibWidenTheRowField) {
    // 2^32 + 12345 bytes of stream data, so stream 4's data, object 5 and the classic
    // cross-reference all lie past 4 GiB.
    const std::uint64_t hole = (std::uint64_t{1} << 32) + 12345;
    std::string head = kHeader;
    std::vector<std::uint64_t> offsets;
    // Records the definition's absolute offset, base plus its place in `text`, then appends it and
    // a line feed.
    auto add = [&](std::string& text, std::uint64_t base, const std::string& definition) {
        offsets.push_back(base + text.size());
        text += definition + "\n";
    };
    add(head, 0, "1 0 obj\n" + testing::catalog(2) + "\nendobj");
    add(head, 0, "2 0 obj\n" + testing::pages_tree({3}) + "\nendobj");
    add(head, 0, "3 0 obj\n" + testing::page(2, "/Contents 4 0 R") + "\nendobj");
    // Stream 4's offset is recorded by hand, since its data is the hole rather than text.
    offsets.push_back(head.size());
    head += "4 0 obj\n<< /Length " + std::to_string(hole) + " >>\nstream\n";
    const std::uint64_t after_hole = head.size() + hole;
    std::string tail = "\nendstream\nendobj\n";
    add(tail, after_hole, "5 0 obj\n(after the hole)\nendobj");
    // A classic table of six rows; each entry is a 10-digit offset, a 5-digit generation and a
    // type letter.
    std::string xref = "xref\n0 6\n0000000000 65535 f \n";
    for (std::uint64_t offset : offsets) {
        char entry[32];
        std::snprintf(entry, sizeof entry, "%010llu 00000 n \n",
                      static_cast<unsigned long long>(offset));
        xref += entry;
    }
    // The table starts where the tail ends so far: after_hole plus the tail's length before the
    // table is added.
    const std::uint64_t xref_offset = after_hole + tail.size();
    tail += xref + "trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref_offset) +
            "\n%%EOF\n";
    const std::string source = dir.path("sparse.pdf");
    {
        std::ofstream out(source, std::ios::binary);
        out << head;
        // Seeking past the end and writing leaves a gap that reads as zeros; the existing comment
        // calls the source sparse.
        out.seekp(static_cast<std::streamoff>(after_hole));
        out << tail;
    }
    const PdfDocument document = testing::scanned(source);
    const std::string target = dir.path("wide.pdf");
    Result<IntegrityManifest> manifest = save(document, target, true);
    ASSERT_TRUE(manifest) << manifest.error().message();

    // The tail names the stream; its rows are 1 + 5 + 2 bytes wide.
    std::ifstream in(target, std::ios::binary);
    // The last 200 bytes hold startxref; its offset points at the cross-reference stream.
    in.seekg(-200, std::ios::end);
    std::string end(200, '\0');
    in.read(end.data(), 200);
    const std::uint64_t stream_offset = std::stoull(end.substr(end.rfind("startxref\n") + 10));
    // Past 2^32, a 4-byte offset field cannot hold the stream's offset.
    ASSERT_GT(stream_offset, std::uint64_t{1} << 32);
    in.seekg(static_cast<std::streamoff>(stream_offset));
    std::string stream(200, '\0');
    in.read(stream.data(), 200);
    // Number 6 is one past 5, and /Size 7 counts row 0. Rows of 1 + 5 + 2 bytes give 7 × 8 = 56.
    EXPECT_TRUE(stream.starts_with(
        "6 0 obj\n<< /Type /XRef /Size 7 /W [1 5 2] /Length 56 /Root 1 0 R >>\nstream\n"))
        << stream;
    EXPECT_EQ(testing::qpdf_check(target).exit_code, 0) << testing::qpdf_check(target).output;
    EXPECT_EQ(testing::run_command("qpdf --show-object=5 " + testing::quoted(target)).output,
              "(after the hole)\n");
}

// ---- Files a reader accepts although their lines, streams or boundaries mislead ----

// The data of an object stream packing `objects` (number, body), and its /First.
std::pair<std::string, std::size_t> object_stream_data(
    const std::vector<std::pair<std::uint64_t, std::string>>& objects) {
    // The index lists "number offset" pairs, with offsets relative to the first body, and /First
    // is the index length. {{6, "(old six)"}} gives "6 0 (old six) " with /First 4.
    std::string index, bodies;
    for (const auto& [number, body] : objects) {
        index += std::to_string(number) + " " + std::to_string(bodies.size()) + " ";
        bodies += body + " ";
    }
    return {index + bodies, index.size()};
}

std::string packed_stream_entries(const char* type, std::size_t count, std::size_t first) {
    return std::string("/Type /") + type + " /N " + std::to_string(count) + " /First " +
           std::to_string(first);
}

// An object stream packing object 6 whose data decodes up to its last bytes:
// its checksum is wrong, so only a decoding to the end fails.
PdfBuilder with_broken_tail_stream(PdfBuilder builder, std::uint64_t number) {
    const auto [packed, first] = object_stream_data({{6, "(old six)"}});
    std::string data = testing::zlib_compress(packed);
    // The XOR changes a byte of the trailing checksum. The deflate data still yields every packed
    // byte, and only a check at the very end fails.
    data.back() = static_cast<char>(data.back() ^ 0x55);
    builder.stream(number, 0, packed_stream_entries("ObjStm", 1, first) + " /Filter /FlateDecode",
                   data, false);
    return builder;
}

std::string with_replaced(std::string bytes, const std::string& from, const std::string& to) {
    // Throws unless `from` is found and `to` has the same length, so every byte offset in the
    // fixture's cross-reference stays valid.
    const std::size_t at = bytes.find(from);
    if (at == std::string::npos || from.size() != to.size())
        throw std::runtime_error("fixture edit does not apply: " + from);
    return bytes.replace(at, from.size(), to);
}

struct ShapeCase {
    const char* name;
    std::string source;
    std::vector<ObjectRef> removed;
    std::vector<std::string> kept;     // bytes the output holds
    std::vector<std::string> dropped;  // bytes it must not hold
    // The number the output's cross-reference stream must have.
    std::uint64_t stream_number;
};

std::vector<ShapeCase> shape_cases() {
    // Content stream data that looks like an object boundary and a whole definition of object 5;
    // it must stay inside stream 4.
    const std::string content =
        "BT (before) Tj ET\nendobj\n5 0 obj\n(inner five)\nendobj\nBT (tail) Tj ET\n";
    // A complete PDF, stored unfiltered as an embedded file; its objects must not be taken as the
    // outer file's.
    const std::string inner_pdf = PdfBuilder()
                                      .object(1, 0, testing::catalog(2))
                                      .object(2, 0, testing::pages_tree({}))
                                      .end_section()
                                      .bytes();
    // Stream 10 packs objects 1, 2 and 6. A later section adds stream 11, typed /ObjStn with
    // /Extends 10 0 R, holding a new object 6.
    const auto [packed, first] = object_stream_data(
        {{1, testing::catalog(2)}, {2, testing::pages_tree({3})}, {6, "(old six)"}});
    const auto [repacked, refirst] = object_stream_data({{6, "(new six)"}});
    const std::string packed_file =
        PdfBuilder()
            .stream(10, 0, packed_stream_entries("ObjStm", 3, first), packed, true)
            .object(3, 0, testing::page(2, "/Contents 4 0 R"))
            .stream(4, 0, "", testing::page_content_text(), true)
            .end_section()
            .stream(11, 0, packed_stream_entries("ObjStn", 1, refirst) + " /Extends 10 0 R",
                    repacked, true)
            .end_section()
            .bytes();
    // The note's string holds a line with %%EOF, which must not be read as an end of file.
    const std::string note =
        "<< /Type /Annot /Subtype /Text /Rect [0 0 10 10] /Contents (see\n%%EOF\nbelow) >>";
    // Expected stream numbers run one past the highest object number (6 after 5, 11 after 10, 12
    // after 11). Where the trailer's /Size is 40, the stream takes 40.
    return {
        {"content_stream_showing_endobj_and_a_header",
         PdfBuilder()
             .object(1, 0, testing::catalog(2))
             .object(2, 0, testing::pages_tree({3}))
             .object(3, 0, testing::page(2, "/Contents 4 0 R"))
             .stream(4, 0, "", content, false)
             .end_section()
             .bytes(),
         {},
         {content},
         {"5 0 obj\n(inner five)\nendobj\n5 0 obj"},
         6},
        {"carriage_returns_only",
         testing::base_document(testing::LineEnd::cr).bytes(),
         {},
         {"1 0 obj\r<< /Type /Catalog", "2 0 obj\r<< /Type /Pages"},
         {},
         5},
        {"page_tree_after_a_lone_carriage_return",
         with_replaced(testing::base_document().bytes(), "endobj\n2 0 obj", "endobj\r2 0 obj"),
         {},
         {"2 0 obj\n<< /Type /Pages"},
         {},
         5},
        {"catalog_on_the_binary_comment_line",
         with_replaced(testing::base_document().bytes(), "\xD3\n1 0 obj", "\xD3 1 0 obj"),
         {},
         {"1 0 obj\n<< /Type /Catalog"},
         {},
         5},
        {"uncompressed_pdf_attached",
         testing::base_document()
             .stream(5, 0, "/Type /EmbeddedFile", inner_pdf, false)
             .end_section()
             .bytes(),
         {},
         {inner_pdf, "2 0 obj\n<< /Type /Pages /Kids [3 0 R]"},
         {},
         6},
        {"note_whose_text_holds_a_marker",
         testing::base_document()
             .object(5, 0, note)
             .object(3, 0, testing::page(2, "/Contents 4 0 R /Annots [5 0 R]"))
             .end_section()
             .bytes(),
         {},
         {note},
         {},
         6},
        {"trailer_size_past_every_number",
         testing::base_document()
             .object(5, 0, "(five)")
             .end_section(testing::XrefStyle::table, 1, "/Size 40")
             .bytes(),
         {},
         {"(five)"},
         {},
         40},
        {"packed_objects_unpacked",
         packed_file,
         {},
         {"1 0 obj\n<< /Type /Catalog", "6 0 obj\n(new six)\nendobj"},
         {"(old six)", "/ObjStm", "/ObjStn"},
         12},
        {"packed_object_removed",
         packed_file,
         {{6, 0}},
         {"1 0 obj\n<< /Type /Catalog"},
         {"(old six)", "(new six)"},
         12},
        // Its objects are not written, so the stream is never decoded to the end.
        {"stream_with_a_broken_tail_superseded",
         with_broken_tail_stream(testing::base_document(), 10)
             .end_section()
             .object(6, 0, "(new six)")
             .end_section()
             .bytes(),
         {},
         {"6 0 obj\n(new six)\nendobj"},
         {"(old six)"},
         11},
    };
}

TEST_F(SaveTest, MisleadingShapesStillGiveWholeFiles) {
    for (const ShapeCase& c : shape_cases()) {
        SCOPED_TRACE(c.name);
        PdfDocument document = scan_fixture(std::string(c.name) + ".pdf", c.source);
        document.removed_objects = c.removed;
        const std::string out = dir.path(std::string(c.name) + ".out.pdf");
        Result<IntegrityManifest> manifest = save(document, out, true);
        ASSERT_TRUE(manifest) << manifest.error().message();

        const testing::CommandOutcome check = testing::qpdf_check(out);
        // 3 is accepted alongside 0: qpdf's exit code when it finds only warnings.
        EXPECT_TRUE(check.exit_code == 0 || check.exit_code == 3) << check.output;
        // Every fixture here has one page.
        EXPECT_EQ(testing::qpdf_page_count(out), "1\n");
        const std::string bytes = testing::read_file(out);
        for (const std::string& kept : c.kept)
            EXPECT_NE(bytes.find(kept), std::string::npos) << kept;
        for (const std::string& dropped : c.dropped)
            EXPECT_EQ(bytes.find(dropped), std::string::npos) << dropped;
        EXPECT_EQ(parse_output(bytes).stream_number, c.stream_number);
        expect_manifest_matches(bytes, *manifest);
    }
}

// The plan keeps decoded object streams for the writing up to a bound; a
// stream past it, and every stream after that one, is decoded while writing.
TEST_F(SaveTest, ObjectStreamsPastWhatThePlanKeepsAreDecodedWhileWriting) {
    // A body of 17 MiB of x in parentheses, for object 7; the existing comment describes how the
    // plan bounds kept streams.
    const std::string large = "(" + std::string(std::size_t{17} << 20, 'x') + ")";
    PdfBuilder builder = testing::base_document();
    // Objects 6 to 9 are each packed alone in streams 10 to 13.
    std::uint64_t stream_number = 10;
    for (const auto& [number, body] : std::vector<std::pair<std::uint64_t, std::string>>{
             {6, "(six)"}, {7, large}, {8, "(eight)"}, {9, "(nine)"}}) {
        const auto [packed, first] = object_stream_data({{number, body}});
        builder.stream(stream_number++, 0, packed_stream_entries("ObjStm", 1, first), packed, true);
    }
    PdfDocument document = scan_fixture("past_the_bound.pdf", builder.end_section().bytes());
    const std::string out = dir.path("past_the_bound.out.pdf");
    Result<IntegrityManifest> manifest = save(document, out, true);
    ASSERT_TRUE(manifest) << manifest.error().message();

    const std::string bytes = testing::read_file(out);
    // The start and end of object 7 show that 6 to 9 come out contiguous and in number order.
    for (const std::string kept :
         {"6 0 obj\n(six)\nendobj\n7 0 obj\n(xxx",
          "x)\nendobj\n8 0 obj\n(eight)\nendobj\n9 0 obj\n(nine)\nendobj\n"})
        EXPECT_NE(bytes.find(kept), std::string::npos) << kept;
    // 15 extra bytes: "7 0 obj\n" is 8 and "\nendobj" is 7.
    EXPECT_EQ(objects_of(bytes, parse_output(bytes)).at(7).size(), large.size() + 15);
    expect_manifest_matches(bytes, *manifest);
}

TEST_F(SaveTest, TrailerFactsAndVersionCarriedOver) {
    // A hex string and a literal string with an escaped parenthesis, which must survive unchanged.
    const std::string id = "[<0123456789ABCDEF0123456789abcdef> (second\\) id)]";
    const std::string with_info =
        testing::base_document()
            .object(10, 0, "<< /Title (Figures) >>")
            .end_section(testing::XrefStyle::table, 1, "/Info 10 0 R /ID " + id)
            .bytes();
    struct Case {
        const char* name;
        std::string source;
        std::vector<ObjectRef> removed;
        std::string header;
        std::vector<std::string> in_dictionary;
        std::vector<std::string> not_in_dictionary;
    };
    // Removing /Info's object drops /Info but keeps /ID. Trailer entries from an earlier section
    // survive a later one that lacks them. A 2.0 header is kept, while 1.4 is raised to the 1.7 of
    // kHeader.
    const Case cases[] = {
        {"classic_trailer", with_info, {}, kHeader, {"/Info 10 0 R", "/ID " + id}, {}},
        {"info_object_removed", with_info, {{10, 0}}, kHeader, {"/ID " + id}, {"/Info"}},
        {"cross_reference_stream_trailer",
         testing::base_document()
             .object(10, 0, "<< /Title (Figures) >>")
             .end_section(testing::XrefStyle::stream, 1, "/Info 10 0 R /ID [<AA><BB>]")
             .bytes(),
         {},
         kHeader,
         {"/Info 10 0 R", "/ID [<AA><BB>]"},
         {}},
        {"later_trailer_without_them_keeps_earlier_ones",
         testing::base_document()
             .object(10, 0, "<< /Title (Figures) >>")
             .end_section(testing::XrefStyle::table, 1, "/Info 10 0 R /ID " + id)
             .object(11, 0, "(later)")
             .end_section()
             .bytes(),
         {},
         kHeader,
         {"/Info 10 0 R", "/ID " + id},
         {}},
        {"higher_version_kept",
         with_replaced(with_info, "%PDF-1.7", "%PDF-2.0"),
         {},
         "%PDF-2.0\n",
         {},
         {}},
        {"lower_version_raised",
         with_replaced(with_info, "%PDF-1.7", "%PDF-1.4"),
         {},
         kHeader,
         {},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PdfDocument document = scan_fixture(std::string(c.name) + ".pdf", c.source);
        document.removed_objects = c.removed;
        const std::string out = dir.path(std::string(c.name) + ".out.pdf");
        Result<IntegrityManifest> manifest = save(document, out, true);
        ASSERT_TRUE(manifest) << manifest.error().message();
        const std::string bytes = testing::read_file(out);
        // The header line shows the version the output declares.
        EXPECT_TRUE(bytes.starts_with(c.header));
        const ParsedOutput parsed = parse_output(bytes);
        for (const std::string& entry : c.in_dictionary)
            EXPECT_NE(parsed.dictionary.find(entry), std::string::npos) << parsed.dictionary;
        for (const std::string& entry : c.not_in_dictionary)
            EXPECT_EQ(parsed.dictionary.find(entry), std::string::npos) << parsed.dictionary;
        const testing::CommandOutcome check = testing::qpdf_check(out);
        // 0 or 3, where 3 is qpdf's warnings-only exit code.
        EXPECT_TRUE(check.exit_code == 0 || check.exit_code == 3) << check.output;
    }
}

// ---- Failures leave the target as it was ----

struct FailureCase {
    const char* name;
    bool surgical;
    std::string source;                                                // file content at scan time
    std::function<std::string(TempDir&, const std::string&)> arrange;  // returns the target
    std::string message;  // the expected outermost message (see message_matches)
    // The objects removed before this case's save.
    std::vector<ObjectRef> removed = {};
};

// `expected` may hold one '*', which matches any text.
bool message_matches(const std::string& actual, const std::string& expected) {
    // The size check stops before and after from overlapping. "ab*ba" does not match "aba", though
    // it starts with "ab" and ends with "ba".
    const std::size_t star = expected.find('*');
    if (star == std::string::npos) return actual == expected;
    const std::string before = expected.substr(0, star);
    const std::string after = expected.substr(star + 1);
    return actual.size() >= before.size() + after.size() && actual.starts_with(before) &&
           actual.ends_with(after);
}

// Object 2 has no endobj before the cross-reference that follows it.
std::string missing_endobj_pdf() {
    return PdfBuilder()
        .object(1, 0, testing::catalog(2))
        .object_without_endobj(2, 0, "<< /Type /Pages >>")
        .end_section()
        .bytes();
}

// Object 1 has no endobj, so its text runs straight into object 2's definition.
std::string runs_into_pdf() {
    return PdfBuilder()
        .object_without_endobj(1, 0, testing::catalog(2))
        .object(2, 0, "<< /Type /Pages >>")
        .end_section()
        .bytes();
}

std::vector<FailureCase> failure_cases() {
    const std::string pdf = annotated_builder().bytes();
    // Each arrange step returns the target path. keep and remove_source write "previous" there so
    // the test can see it untouched; remove_source also deletes the scanned source.
    auto keep = [](TempDir& dir, const std::string&) {
        return dir.write("target.pdf", "previous");
    };
    auto remove_source = [](TempDir& dir, const std::string& source) {
        std::filesystem::remove(source);
        return dir.write("target.pdf", "previous");
    };
    auto missing_folder = [](TempDir& dir, const std::string&) {
        return dir.path("missing/out.pdf");
    };
    auto under_a_file = [](TempDir& dir, const std::string&) {
        // A path that runs through a plain file as if it were a folder.
        return dir.write("plain.pdf", "a file") + "/out.pdf";
    };
    auto a_directory = [](TempDir& dir, const std::string&) {
        std::filesystem::create_directory(dir.path("folder.pdf"));
        return dir.path("folder.pdf");
    };
    // Filesystem cases expect the system's error text. The rest expect the writer's own messages,
    // and one '*' stands for the decoder's detail.
    return {
        {"surgical_source_deleted", true, pdf, remove_source, "No such file or directory"},
        {"truncation_source_deleted", false, pdf, remove_source, "No such file or directory"},
        {"surgical_missing_folder", true, pdf, missing_folder, "No such file or directory"},
        {"truncation_missing_folder", false, pdf, missing_folder, "No such file or directory"},
        {"surgical_folder_is_a_file", true, pdf, under_a_file, "Not a directory"},
        {"truncation_folder_is_a_file", false, pdf, under_a_file, "Not a directory"},
        {"surgical_target_is_a_directory", true, pdf, a_directory, "Is a directory"},
        {"truncation_target_is_a_directory", false, pdf, a_directory, "Is a directory"},
        {"object_without_endobj", true, missing_endobj_pdf(), keep, "Object 2 0 has no endobj"},
        {"object_running_into_the_next", true, runs_into_pdf(), keep,
         "Object 1 0 runs into object 2 0: it has no endobj of its own"},
        {"object_stream_with_another_filter", true,
         testing::base_document()
             .stream(5, 0, "/Type /ObjStm /N 1 /First 4 /Filter /LZWDecode",
                     "6 0 << /Packed true >>", false)
             .end_section()
             .bytes(),
         keep,
         "Object stream 5 0 uses a filter other than FlateDecode: a surgical save cannot unpack "
         "it"},
        {"object_stream_that_does_not_decode", true,
         testing::base_document()
             .stream(5, 0, "/Type /ObjStm /N 1 /First 4 /Filter /FlateDecode",
                     "not deflate data at all", false)
             .end_section()
             .bytes(),
         keep, "Object stream 5 0 does not decode: *"},
        {"object_stream_with_a_broken_tail", true,
         with_broken_tail_stream(testing::base_document(), 10).end_section().bytes(), keep,
         "Object stream 10 0 does not decode: *"},
        {"object_stream_index_not_numbers", true,
         testing::base_document()
             .stream(5, 0, "/Type /ObjStm /N 2 /First 6", "6 0 7 << /Packed true >>", true)
             .end_section()
             .bytes(),
         keep, "Object stream 5 0 has an index that is not number pairs"},
        {"root_removed",
         true,
         testing::base_document().bytes(),
         keep,
         "Object 1 0 is the document's /Root: a surgical save cannot remove it",
         {{1, 0}}},
        {"page_tree_removed",
         true,
         testing::base_document().bytes(),
         keep,
         "Object 2 0, the page tree the document's /Root names, is not in the output",
         {{2, 0}}},
        {"root_not_in_the_file", true,
         PdfBuilder().object(2, 0, testing::pages_tree({})).end_section().bytes(), keep,
         "Object 1 0, the document's /Root, is not in the file: the output would have no "
         "catalog"},
        {"generation_too_large", true,
         testing::base_document().object(9, 70000, "(g)").end_section().bytes(), keep,
         "Object 9 has generation 70000, above the 65535 a cross-reference row can hold"},
        {"object_number_too_large", true,
         testing::base_document().object(9'000'000, 0, "(n)").end_section().bytes(), keep,
         "Object number 9000000 is too large to rewrite"},
    };
}

// What lies at a path, in a form that compares before and after.
std::string state_of(const std::string& path) {
    // The error_code overloads do not throw. A path under a plain file is neither a directory nor
    // existing, so it reads as "<absent>".
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) return "<directory>";
    if (!std::filesystem::exists(path, error)) return "<absent>";
    return testing::read_file(path);
}

TEST(SaveFailures, ClearMessageAndTargetUntouched) {
    for (const FailureCase& c : failure_cases()) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string source = dir.write("source.pdf", c.source);
        PdfDocument document = testing::scanned(source);
        document.removed_objects = c.removed;
        const std::string target = c.arrange(dir, source);
        // Taken after arrange, so any file the failed save leaves behind, or removes, shows up.
        const std::vector<std::string> before = dir.names();
        const std::string target_before = state_of(target);

        Result<IntegrityManifest> manifest = save(document, target, c.surgical);
        ASSERT_FALSE(manifest);
        EXPECT_TRUE(message_matches(manifest.error().message(), c.message))
            << manifest.error().message();
        EXPECT_EQ(dir.names(), before);
        // The target must read exactly as before: absent, a directory, or "previous".
        EXPECT_EQ(state_of(target), target_before);
    }
}

// Another program changes the source between the scan and the save.
TEST(SaveFailures, SourceChangedSinceTheScan) {
    const std::string pdf = annotated_builder().bytes();
    const std::string other = testing::base_document(testing::LineEnd::crlf).bytes();
    // Opening for both input and output does not truncate, so only the given bytes change and the
    // size stays.
    auto overwrite_in_place = [](const std::string& path, std::uint64_t offset,
                                 const std::string& bytes) {
        std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
        file.seekp(static_cast<std::streamoff>(offset));
        file << bytes;
    };
    struct Case {
        const char* name;
        std::function<void(TempDir&, const std::string&)> change;
    };
    // Some changes keep the size, content or times of the scan. A same-size rewrite, a file with
    // equal bytes moved in, a restored timestamp and a mere touch must still all be caught.
    const Case cases[] = {
        {"rewritten_larger",  // a truncation save would copy a prefix of the new file
         [&](TempDir& dir, const std::string&) { dir.write("source.pdf", other + pdf); }},
        {"rewritten_same_size_in_place",
         [&](TempDir&, const std::string& source) {
             // The other document is padded with spaces to the scanned size, so only the content
             // differs.
             overwrite_in_place(source, 0, other + std::string(pdf.size() - other.size(), ' '));
         }},
        {"shortened",
         [&](TempDir& dir, const std::string&) {
             dir.write("source.pdf", pdf.substr(0, pdf.size() / 2));
         }},
        {"appended_to",
         [&](TempDir&, const std::string& source) {
             std::ofstream(source, std::ios::binary | std::ios::app) << "% more\n%%EOF\n";
         }},
        {"same_bytes_in_another_file_moved_in",
         [&](TempDir& dir, const std::string& source) {
             std::filesystem::rename(dir.write("copy.pdf", pdf), source);
         }},
        {"last_marker_changed_and_old_time_set_again",
         [&](TempDir&, const std::string& source) {
             struct stat before {};
             ::stat(source.c_str(), &before);
             // "%%EOX" replaces the last "%%EOF" at the same length, and the scan-time access and
             // change times are then set back.
             overwrite_in_place(source, pdf.rfind("%%EOF"), "%%EOX");
             const timespec times[2] = {before.st_atim, before.st_mtim};
             ::utimensat(AT_FDCWD, source.c_str(), times, 0);
         }},
        {"only_touched",
         [&](TempDir&, const std::string& source) {
             // UTIME_OMIT keeps the access time; only the modification time changes, to 12345
             // seconds, while the bytes stay as scanned.
             const timespec times[2] = {{0, UTIME_OMIT}, {12345, 0}};
             ::utimensat(AT_FDCWD, source.c_str(), times, 0);
         }},
    };
    for (const Case& c : cases) {
        for (bool surgical : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (surgical ? " surgical" : " truncation"));
            TempDir dir;
            const std::string source = dir.write("source.pdf", pdf);
            const PdfDocument document = testing::scanned(source);
            c.change(dir, source);
            const std::string target = dir.write("target.pdf", "previous");
            const std::vector<std::string> names = dir.names();
            Result<IntegrityManifest> manifest = save(document, target, surgical);
            ASSERT_FALSE(manifest);
            // Both modes must report the same message for every kind of change.
            EXPECT_EQ(manifest.error().message(), kSourceChangedMessage);
            EXPECT_EQ(testing::read_file(target), "previous");
            EXPECT_EQ(dir.names(), names);
        }
    }
}

// Bytes scanned without a file record no identity: the reads themselves still
// notice a source that no longer holds what the scan found.
TEST(SaveFailures, WithoutAnIdentityTheReadsStillCatchAChange) {
    TempDir dir;
    const std::string pdf = annotated_builder().bytes();
    const std::string source = dir.write("source.pdf", pdf.substr(0, pdf.size() / 2));
    // The disk holds only the first half, while the scan sees the whole document from memory and
    // records no file identity.
    Result<PdfDocument> document = scan_bytes(pdf, source);
    ASSERT_TRUE(document);
    EXPECT_FALSE(document->source);
    Result<IntegrityManifest> surgical = save(*document, dir.path("a.pdf"), true);
    ASSERT_FALSE(surgical);
    // The surgical save fails when an object's bytes are not at the scanned offset.
    EXPECT_TRUE(message_matches(
        surgical.error().message(),
        "Object * is not where the scan found it: the source changed since it was scanned"))
        << surgical.error().message();
    Result<IntegrityManifest> truncated = save(*document, dir.path("b.pdf"), false);
    ASSERT_FALSE(truncated);
    // The truncation save fails because the file is shorter than the scanned last revision.
    EXPECT_EQ(truncated.error().message(),
              "The source is shorter than its last revision: it changed since it was scanned");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"source.pdf"});
}

TEST(SaveFailures, ReadOnlyFolder) {
    // Root is not bound by folder permissions, so the test would not fail as expected.
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
    TempDir dir;
    const PdfDocument document =
        testing::scanned(dir.write("source.pdf", testing::base_document().bytes()));
    std::filesystem::create_directory(dir.path("locked"));
    ::chmod(dir.path("locked").c_str(), 0500);
    for (bool surgical : {true, false}) {
        Result<IntegrityManifest> manifest = save(document, dir.path("locked/out.pdf"), surgical);
        ASSERT_FALSE(manifest);
        EXPECT_EQ(manifest.error().message(), "Permission denied");
    }
    ::chmod(dir.path("locked").c_str(), 0700);
}

// ---- Cancellation ----

TEST(SaveCancellation, StoppedSaveLeavesNothingBehind) {
    TempDir dir;
    const PdfDocument document =
        testing::scanned(dir.write("source.pdf", annotated_builder().bytes()));
    const std::string target = dir.write("target.pdf", "previous");
    std::stop_source stop;
    // The stop is requested before either save begins.
    stop.request_stop();
    for (bool surgical : {true, false}) {
        Result<IntegrityManifest> manifest = save(document, target, surgical, stop.get_token());
        ASSERT_FALSE(manifest);
        EXPECT_TRUE(manifest.error().is_cancelled());
    }
    // Neither mode created a file, and the target still holds "previous".
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"source.pdf", "target.pdf"}));
    EXPECT_EQ(testing::read_file(target), "previous");
}

TEST(SaveCancellation, RunsAndStopsOnTheWorkerPool) {
    TempDir dir;
    const PdfDocument document =
        testing::scanned(dir.write("source.pdf", annotated_builder().bytes()));
    const std::string target = dir.path("out.pdf");
    // A pool of one worker, so tasks run one after another.
    Runtime runtime(1);

    // The only worker is busy until released, so the stop arrives before the save starts.
    std::promise<void> release;
    // This task holds the only worker until the promise is set.
    auto busy = submit<int>(runtime, [gate = release.get_future().share()](std::stop_token) {
        gate.wait();
        return Result<int>(0);
    });
    std::stop_source stop;
    // The save is queued behind the busy task and given `stop`. Its request below must reach the
    // save's token before the save runs.
    auto stopped = submit<IntegrityManifest>(
        runtime, [&](std::stop_token token) { return save(document, target, true, token); }, &stop);
    // The stop comes before the release, so the queued save sees it as soon as it is picked up.
    stop.request_stop();
    release.set_value();
    ASSERT_TRUE(busy.get());
    Result<IntegrityManifest> cancelled = stopped.get();
    ASSERT_FALSE(cancelled);
    EXPECT_TRUE(cancelled.error().is_cancelled());
    // The cancelled save created nothing.
    EXPECT_FALSE(std::filesystem::exists(target));

    // A second save without a stop source then succeeds on the same worker.
    auto saved = submit<IntegrityManifest>(
        runtime, [&](std::stop_token token) { return save(document, target, true, token); });
    Result<IntegrityManifest> manifest = saved.get();
    ASSERT_TRUE(manifest) << manifest.error().message();
    EXPECT_EQ(testing::qpdf_check(target).exit_code, 0);
}

}  // namespace
}  // namespace ostrel
