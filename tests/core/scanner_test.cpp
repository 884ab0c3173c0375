/*
 * Tests the scanner that turns PDF bytes, from memory through scan_bytes or from a file through
 * scan_document, into a PdfDocument split into revisions at %%EOF markers. Each revision is
 * checked as a one-line description of its byte range, object actions, object kinds, assessment
 * label and counts, and trailer facts. Other tests check the per-object records and offsets, the
 * error chain when opening or reading a file fails, and cancellation. They also check that a file
 * read in windows gives the same document as the bytes in memory, that a file changed during a
 * scan gives an error rather than a crash, and that peak memory does not grow with the file's
 * size.
 */
#include "core/scan/scanner.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "core/platform/runtime.hpp"
#include "scan_helpers.hpp"
#include "support/child_process.hpp"
#include "support/pdf_builder.hpp"
#include "support/temp_dir.hpp"

namespace ostrel {
namespace {

using testing::describe;

// Folds a failed scan into a single "error: " entry, so that inputs that must fail sit in the same
// table as those that succeed and are compared the same way.
std::vector<std::string> revisions_of(std::string_view bytes) {
    auto document = scan_bytes(bytes, "test.pdf");
    if (!document) return {"error: " + document.error().message()};
    std::vector<std::string> out;
    for (const auto& revision : document->revisions) out.push_back(describe(revision));
    return out;
}

// The name becomes the parameterized test's name through the lambda at the end of the
// instantiation, so each name must be a valid, unique test identifier.
struct RevisionCase {
    const char* name;
    std::string input;
    std::vector<std::string> expected;
};

class RevisionTable : public ::testing::TestWithParam<RevisionCase> {};

TEST_P(RevisionTable, Scans) { EXPECT_EQ(revisions_of(GetParam().input), GetParam().expected); }

// It is 36 bytes: 8 for the header, 21 for the dictionary line and 7 for "endobj\n". With
// "%%EOF\n" added, the first case's revision ends at 42.
const std::string kTypeCatalog = "1 0 obj\n<< /Type /Catalog >>\nendobj\n";

// Each description reads "start..end | actions | kinds | label a/b/c | trailer". A revision runs
// to the end of its marker plus any CR and LF bytes after it: "%%EOF\r\n\r\nx" gives 0..9, and the
// trailing "x" belongs to no revision, while a space after the marker ends the run at 5. A header
// counts only at a line start or at a revision's start. The trailer column carries over from the
// previous revision when an update has no trailer.
INSTANTIATE_TEST_SUITE_P(
    Scanner, RevisionTable,
    ::testing::Values(
        RevisionCase{"one_marker",
                     kTypeCatalog + "%%EOF\n",
                     {"0..42 | added=1 | catalog=1 | structural_or_metadata_only 0/0/1 | "}},
        RevisionCase{"marker_is_last_bytes", "%%EOF", {"0..5 |  |  | generic 0/0/0 | "}},
        RevisionCase{
            "crlf_run_belongs_to_revision", "%%EOF\r\n\r\nx", {"0..9 |  |  | generic 0/0/0 | "}},
        RevisionCase{"space_stops_line_end_run", "%%EOF \n", {"0..5 |  |  | generic 0/0/0 | "}},
        RevisionCase{"markers_in_a_row",
                     "%%EOF%%EOF\n",
                     {"0..5 |  |  | generic 0/0/0 | ", "5..11 |  |  | generic 0/0/0 | "}},
        RevisionCase{"marker_inside_stream_data",
                     "1 0 obj\n<< >>\nstream\nab%%EOF\ncd\nendstream\nendobj\n%%EOF\n",
                     {"0..29 | added=1 | stream_object=1 | content_affecting_or_mixed 0/1/0 | ",
                      "29..55 |  |  | generic 0/0/0 | "}},
        RevisionCase{"header_after_lone_cr_is_not_at_line_start",
                     "x\r1 0 obj\nendobj\n%%EOF",
                     {"0..22 |  |  | generic 0/0/0 | "}},
        RevisionCase{
            "header_at_revision_start_after_cr",
            "%%EOF\r1 0 obj\n<<>>\nendobj\n%%EOF",
            {"0..6 |  |  | generic 0/0/0 | ", "6..31 | added=1 | generic=1 | generic 0/0/0 | "}},
        RevisionCase{"obj_followed_by_word_character",
                     "12 0 objx\n12 0 obj<</Type/Page>>endobj\n%%EOF",
                     {"0..44 | added=1 | page=1 | structural_or_metadata_only 0/0/1 | "}},
        RevisionCase{"header_number_too_large",
                     "99999999999999999999 0 obj\nendobj\n%%EOF",
                     {"error: number too large to fit in target type"}},
        RevisionCase{"trailer_number_too_large",
                     "trailer\n<< /Size 9223372036854775808 >>\n%%EOF",
                     {"error: number too large to fit in target type"}},
        RevisionCase{"added_repeated_redefined",
                     "5 0 obj\n<< /A 1 >>\nendobj\n%%EOF\n5 0 obj\n<< /A 1 >>\nendobj\n%%EOF\n"
                     "5 0 obj\n<< /A 2 >>\nendobj\n%%EOF\n",
                     {"0..32 | added=1 | generic=1 | generic 0/0/0 | ",
                      "32..64 | repeated=1 | generic=1 | generic 0/0/0 | ",
                      "64..96 | redefined=1 | generic=1 | generic 0/0/0 | "}},
        RevisionCase{"redefined_within_one_revision",
                     "5 0 obj\n<< /A 1 >>\nendobj\n5 0 obj\n<< /A 2 >>\nendobj\n%%EOF",
                     {"0..57 | added=1 redefined=1 | generic=2 | generic 0/0/0 | "}},
        RevisionCase{"generations_are_distinct_objects",
                     "4 0 obj\n1\nendobj\n4 1 obj\n1\nendobj\n%%EOF",
                     {"0..39 | added=2 | generic=2 | generic 0/0/0 | "}},
        RevisionCase{"missing_endobj_runs_to_next_endobj",
                     "1 0 obj\n<< /Type /Annot >>\n2 0 obj\n<< /Type /Page >>\nendobj\n%%EOF",
                     {"0..65 | added=2 | annot=1 page=1 | likely_annotation_only 1/0/1 | "}},
        RevisionCase{"trailer_facts",
                     "trailer\n<< /Size 3 /Root 1 0 R /Prev 007 /Encrypt 9 0 R >>\n%%EOF",
                     {"0..64 |  |  | generic 0/0/0 | Encrypt=true Prev=7 Root=1/0 Size=3"}},
        RevisionCase{"encrypt_inside_a_longer_name",
                     "trailer << /EncryptMetadata false >> %%EOF",
                     {"0..42 |  |  | generic 0/0/0 | Encrypt=true"}},
        RevisionCase{"update_without_trailer_reports_the_previous_one",
                     "trailer\n<< /Size 4 /Root 1 0 R >>\n%%EOF\n9 0 obj\n<<>>\nendobj\n%%EOF\n",
                     {"0..40 |  |  | generic 0/0/0 | Root=1/0 Size=4",
                      "40..66 | added=1 | generic=1 | generic 0/0/0 | Root=1/0 Size=4"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The inputs are an empty string, a document with a header but no marker, and a marker cut one
// byte short. All three must give the same not_a_pdf error.
TEST(Scanner, EmptyOrMarkerlessInputFails) {
    for (std::string_view input : {"", "%PDF-1.7\n1 0 obj\n<<>>\nendobj\n", "%%EO"}) {
        auto document = scan_bytes(input, "x.pdf");
        ASSERT_FALSE(document);
        EXPECT_EQ(document.error().message(), "No %%EOF markers found. Not a valid PDF.");
        EXPECT_EQ(document.error().kind(), ErrorKind::not_a_pdf);
    }
}

// Twenty-one leading zeros make 22 digits, yet the value is 1. The overflow error in the table
// depends on the value, not on the number of digits.
TEST(Scanner, LongRunOfZerosIsJustANumber) {
    auto document = scan_bytes("0000000000000000000001 0 obj\nendobj\n%%EOF", "x.pdf");
    ASSERT_TRUE(document);
    EXPECT_NE(document->find({1, 0}), nullptr);
}

// The first revision is 32 bytes, so the second definition starts at 32. Its body starts 7 bytes
// later, at 39, right after "obj", and ends before "endobj". Since /A changed from 1 to 22, the
// surviving record is marked redefined.
TEST(Scanner, ObjectsHoldTheLastDefinition) {
    std::string input = "5 0 obj\n<< /A 1 >>\nendobj\n%%EOF\n5 0 obj\n<< /A 22 >>\nendobj\n%%EOF\n";
    auto document = scan_bytes(input, "given/path.pdf");
    ASSERT_TRUE(document);
    EXPECT_EQ(document->path, "given/path.pdf");
    EXPECT_TRUE(document->removed_objects.empty());
    ASSERT_EQ(document->objects.size(), 1u);
    const ObjectOccurrence* five = document->find({5, 0});
    ASSERT_NE(five, nullptr);
    EXPECT_EQ(five->offset, 32u);
    EXPECT_EQ(five->body_offset, 39u);
    EXPECT_EQ(input.substr(five->body_offset, five->body_size), "\n<< /A 22 >>\n");
    EXPECT_EQ(five->action, ChangeAction::redefined);
}

// Offsets: the first definition of 5 starts at 0, object 6 at 26, the first marker ends at 52, and
// the bare second marker makes an empty revision 52..58. The last definition of 5 starts at 58
// with the same body, so it counts as repeated.
TEST(Scanner, EveryDefinitionIsListedInItsRevision) {
    std::string input =
        "5 0 obj\n<< /A 1 >>\nendobj\n6 0 obj\n<<>>\nendobj\n%%EOF\n%%EOF\n"
        "5 0 obj\n<< /A 1 >>\nendobj\n%%EOF\n";
    auto document = scan_bytes(input, "x.pdf");
    ASSERT_TRUE(document);
    ASSERT_EQ(document->revisions.size(), 3u);
    auto listed = [&](std::size_t revision) {
        std::vector<std::pair<std::uint64_t, ChangeAction>> out;
        for (const ObjectOccurrence& occurrence :
             document->definitions_in(document->revisions[revision])) {
            out.emplace_back(occurrence.offset, occurrence.action);
        }
        return out;
    };
    using Listed = std::vector<std::pair<std::uint64_t, ChangeAction>>;
    EXPECT_EQ(listed(0), (Listed{{0, ChangeAction::added}, {26, ChangeAction::added}}));
    EXPECT_EQ(listed(1), Listed{});
    EXPECT_EQ(listed(2), (Listed{{58, ChangeAction::repeated}}));
    // The last definitions are the listed records themselves, not copies.
    EXPECT_EQ(document->find({5, 0}), &document->definitions_in(document->revisions[2])[0]);
    // A default document has no definitions, so asking it about another document's revision must
    // give an empty list rather than read out of range.
    EXPECT_TRUE(PdfDocument{}.definitions_in(document->revisions[0]).empty());
}

// This runs once for each combination of LF or CRLF line ends with a table or stream
// cross-reference. The update adds annotation 10 and redefines page 3 to list it. The update must
// begin exactly where the base ends and must end at the last byte.
TEST(Scanner, BuilderDocumentsInEveryStyle) {
    for (auto line_end : {testing::LineEnd::lf, testing::LineEnd::crlf}) {
        for (auto style : {testing::XrefStyle::table, testing::XrefStyle::stream}) {
            testing::PdfBuilder builder = testing::base_document(line_end, style);
            builder.object(10, 0, testing::ink_annotation(3))
                .object(3, 0, testing::page(2, "/Annots [10 0 R]"))
                .end_section(style);
            auto document = scan_bytes(builder.bytes(), "x.pdf");
            ASSERT_TRUE(document);
            ASSERT_EQ(document->revisions.size(), 2u);
            const Revision& base = document->revisions[0];
            const Revision& update = document->revisions[1];
            EXPECT_EQ(base.start_offset, 0u);
            EXPECT_EQ(update.start_offset, base.end_offset);
            EXPECT_EQ(update.end_offset, builder.bytes().size());
            EXPECT_EQ(to_text(base.assessment().label), "content_affecting_or_mixed");
            EXPECT_EQ(to_text(update.assessment().label), "likely_annotation_only");
            // A cross-reference stream is an object of its own.
            bool xref_stream = style == testing::XrefStyle::stream;
            EXPECT_EQ(update.action_counts().get("added"), xref_stream ? 2u : 1u);
            EXPECT_EQ(update.kind_counts().get("xref_stream"), xref_stream ? 1u : 0u);
            EXPECT_EQ(update.action_counts().get("redefined"), 1u);
            EXPECT_EQ(update.trailer().size(), 3u);  // Root, Size, Prev
            EXPECT_EQ(describe(*document->find({10, 0})),
                      "annot [type_annot subtype_ink ink_list subtype=Ink type=Annot] added");
        }
    }
}

// Files on disk: the messages of opening and reading, and cancellation.
class ScanFile : public ::testing::Test {
  protected:
    // Returns the full path of the written file, for passing straight to scan_document.
    std::string write(const std::string& name, const std::string& bytes) {
        return scratch_.write(name, bytes);
    }
    // This member must be declared before folder_, because members are initialized in declaration
    // order and folder_ is computed from scratch_.
    testing::TempDir scratch_;
    std::string folder_ = scratch_.path("");
};

// The base document the builder makes defines four objects, so a whole-file read must find exactly
// those.
TEST_F(ScanFile, ReadsAFile) {
    std::string path = write("a.pdf", testing::base_document().bytes());
    auto document = scan_document(path);
    ASSERT_TRUE(document) << document.error().message();
    EXPECT_EQ(document->path, path);
    EXPECT_EQ(document->objects.size(), 4u);
}

// The error nests three layers: the top message names the path, the cause carries the system's
// text for the error, and the OS error keeps both the errno value and the path.
TEST_F(ScanFile, MissingFileNamesThePath) {
    auto document = scan_document(scratch_.path("missing.pdf"));
    ASSERT_FALSE(document);
    EXPECT_EQ(document.error().message(), "Failed to open " + scratch_.path("missing.pdf"));
    ASSERT_NE(document.error().cause(), nullptr);
    EXPECT_EQ(document.error().cause()->message(), "No such file or directory");
    ASSERT_NE(document.error().os_error(), nullptr);
    EXPECT_EQ(document.error().os_error()->os_code(), ENOENT);
    EXPECT_EQ(document.error().os_error()->path(), scratch_.path("missing.pdf"));
}

// Opening a directory is not what fails here; the read does. So the top-level message is the
// system's text alone, with no "Failed to open" prefix.
TEST_F(ScanFile, DirectoryGivesTheReadError) {
    auto document = scan_document(folder_);
    ASSERT_FALSE(document);
    EXPECT_EQ(document.error().message(), "Is a directory");
}

TEST_F(ScanFile, EmptyFileHasNoMarkers) {
    auto document = scan_document(write("empty.pdf", ""));
    ASSERT_FALSE(document);
    EXPECT_EQ(document.error().message(), "No %%EOF markers found. Not a valid PDF.");
}

// The stop is requested before the call, so the scan must notice it and return a cancelled error
// instead of a document.
TEST_F(ScanFile, StoppedScanEndsCancelled) {
    std::stop_source stop;
    stop.request_stop();
    auto document =
        scan_document(write("a.pdf", testing::base_document().bytes()), stop.get_token());
    ASSERT_FALSE(document);
    EXPECT_TRUE(document.error().is_cancelled());
}

// submit hands the lambda a stop token and returns a future whose get yields the Result. So this
// test checks that the scan runs through the runtime's task path as it does when called directly.
TEST_F(ScanFile, RunsAsATaskOnTheRuntime) {
    std::string path = write("a.pdf", testing::base_document().bytes());
    Runtime runtime(2);
    auto result = submit<PdfDocument>(
        runtime, [path](std::stop_token stop) { return scan_document(path, stop); });
    auto document = result.get();
    ASSERT_TRUE(document);
    EXPECT_EQ(document->revisions.size(), 1u);
}

// A file larger than the scan's window, with objects, names, numbers and
// stream data cut by the windows' edges: the same document as from memory.
std::string larger_than_a_window() {
    // Batches of 200 are added until the file reaches 9 MiB (9 << 20 bytes), and each batch closes
    // a section, which makes a new revision. The runs of number % 97 spaces shift later objects to
    // varying offsets so that window edges fall at many points. The annotations reuse numbers 5 to
    // 54 and are redefined across batches.
    const std::string content = testing::page_content_text();
    testing::PdfBuilder builder = testing::base_document();
    std::uint64_t number = 10;
    while (builder.bytes().size() < (std::size_t{9} << 20)) {
        for (int i = 0; i < 200; ++i, ++number) {
            builder.stream(number, 0, "/Type /XObject /Subtype /Form", content, i % 2 == 0);
            builder.raw(std::string(number % 97, ' '));
            builder.object(number % 50 + 5, 0, "<< /Type /Annot /Subtype /Ink /InkList [] >>");
        }
        builder.end_section();
    }
    return builder.bytes();
}

// Revisions come first, then every object with its number, so that two documents compare equal
// only if their revision ranges and their last definitions all match.
std::vector<std::string> described(const PdfDocument& document) {
    std::vector<std::string> out;
    for (const auto& revision : document.revisions) out.push_back(describe(revision));
    for (const auto& [ref, occurrence] : document.objects)
        out.push_back(std::to_string(ref.obj_num) + ": " + describe(*occurrence));
    return out;
}

// The same bytes are scanned from disk and from memory. More than two revisions shows that the
// builder's loop really produced a multi-section file.
TEST_F(ScanFile, ThroughWindowsAsFromMemory) {
    const std::string bytes = larger_than_a_window();
    auto from_file = scan_document(write("large.pdf", bytes));
    auto from_memory = scan_bytes(bytes, "large.pdf");
    ASSERT_TRUE(from_file) << from_file.error().message();
    ASSERT_TRUE(from_memory);
    EXPECT_GT(from_file->revisions.size(), 2u);
    EXPECT_EQ(described(*from_file), described(*from_memory));
}

// The scan reads the file again after its first pass: a file cut or rewritten
// meanwhile gives an error (or the document of what was read), never a crash.
TEST_F(ScanFile, AFileCutWhileScannedGivesAnError) {
    // The cutter loops until stopped. It truncates the file to k % 7 eighths of its size, from
    // none up to six eighths, then rewrites it whole, so scans start and run against every state.
    const std::string bytes = larger_than_a_window();
    const std::string path = write("changing.pdf", bytes);
    // Stopped by its destructor too, so that a scan that throws cannot leave it running.
    std::jthread cutter([&](std::stop_token stop) {
        for (std::uint64_t k = 1; !stop.stop_requested(); ++k) {
            std::filesystem::resize_file(path, bytes.size() * (k % 7) / 8);
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
            std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        }
    });
    // A successful scan is acceptable, since it saw a consistent file. Only the kind of a failure
    // is checked, because how many scans fail depends on timing.
    int failures = 0;
    for (int i = 0; i < 20; ++i) {
        auto document = scan_document(path);
        if (document) continue;
        ++failures;
        const ErrorKind kind = document.error().kind();
        EXPECT_TRUE(kind == ErrorKind::source_changed || kind == ErrorKind::not_a_pdf)
            << document.error().message();
    }
    cutter.request_stop();
    // The failure count is recorded as a property rather than asserted, so it can be seen without
    // making the test depend on timing.
    RecordProperty("failed_scans", failures);
}

// Peak memory, in bytes, of a child process that scans `path`.
std::optional<std::uint64_t> peak_memory_of_scan(const std::string& path) {
    // The scan runs in a child process so that its peak memory is measured apart from this test
    // process's own allocations.
    return testing::peak_memory_of_child([&] { return static_cast<bool>(scan_document(path)); });
}

// How much hole the memory test puts before its PDF: 5 GiB where the scan runs
// at full speed (about a second), 256 MiB in the sanitizers' Debug build.
#if defined(NDEBUG)
constexpr std::streamoff kHole = std::streamoff{5} << 30;
#else
constexpr std::streamoff kHole = std::streamoff{256} << 20;
#endif

// Both files hold the same small PDF, so any extra peak memory in scanning the large one comes
// only from the bytes before it.
TEST_F(ScanFile, MemoryDoesNotGrowWithTheFile) {
    // A hole, which costs no disk, before a small incremental PDF.
    const std::string pdf = testing::base_document()
                                .object(4, 0, "<< /Type /Annot /Subtype /Ink /InkList [] >>")
                                .end_section()
                                .bytes();
    const std::string small = write("small.pdf", pdf);
    const std::string large = scratch_.path("large.pdf");
    {
        std::ofstream out(large, std::ios::binary);
        // Seeking past the end of a new file and then writing leaves a hole that reads as zeros.
        // The PDF ends up at the file's end, where the scan finds the last marker.
        out.seekp(kHole);
        out << pdf;
    }
    const std::optional<std::uint64_t> small_peak = peak_memory_of_scan(small);
    const std::optional<std::uint64_t> large_peak = peak_memory_of_scan(large);
    ASSERT_TRUE(small_peak && large_peak) << "a scan in a child process failed";
    // A 48 MiB (48 << 20) margin above the small file's peak leaves room for noise while staying
    // far below a hole of 256 MiB or 5 GiB.
    EXPECT_LT(*large_peak, *small_peak + (std::uint64_t{48} << 20));
}

}  // namespace
}  // namespace ostrel
