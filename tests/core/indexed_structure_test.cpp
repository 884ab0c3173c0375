// The structural view made from the scan's index against the one read from
// the bytes: the same on every file, whichever way the bytes are read and
// wherever the index's windows cut them; and a save from the view a scan
// kept writes what a save from a view read afresh writes.
#include "core/rewrite/indexed_structure.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "core/platform/file_io.hpp"
#include "core/rewrite/file_structure.hpp"
#include "core/rewrite/writer.hpp"
#include "core/scan/file_index.hpp"
#include "core/scan/scanner.hpp"
#include "rewrite_test_support.hpp"

namespace ostrel {
namespace {

using testing::TempDir;

std::string describe(const FileStructure& s) {
    std::ostringstream out;
    out << "version " << s.version << "\n";
    for (const Definition& d : s.definitions) {
        out << d.number << " " << d.generation << " at " << d.offset << " +" << d.length
            << " shape " << int(d.shape) << " role " << int(d.role) << " stream " << d.object_stream
            << "\n";
    }
    for (const ObjectStreamSource& o : s.object_streams) {
        out << "object stream of " << o.definition << " data " << o.data_offset << " +"
            << o.data_length << " N " << o.count.value_or(-1) << " First " << o.first.value_or(-1)
            << " flate " << o.compressed << " other " << o.other_filter << "\n";
    }
    const TrailerFacts& t = s.trailer;
    out << "root " << (t.root ? std::to_string(t.root->obj_num) : "-") << " info "
        << (t.info ? std::to_string(t.info->obj_num) : "-") << " encrypt "
        << (t.encrypt ? std::to_string(t.encrypt->obj_num) : "-") << " id " << t.id.value_or("-")
        << " size " << t.largest_size << "\n";
    return out.str();
}

// Both views of `bytes`: from the bytes, and from the index built from the
// file (through windows of `window` bytes) and from memory.
void expect_same_views(const TempDir& dir, const std::string& bytes, const IndexReading& reading) {
    const std::string path = dir.write("in.pdf", bytes);
    Result<FileStructure> read = read_file_structure(path);
    ASSERT_TRUE(read) << read.error().message();
    const std::string expected = describe(*read);

    FileIndex in_memory = FileIndex::build(bytes);
    Result<FileStructure> from_memory =
        structure_from_index(in_memory, ByteSource::of_memory(bytes));
    ASSERT_TRUE(from_memory) << from_memory.error().message();
    EXPECT_EQ(describe(*from_memory), expected);
    EXPECT_TRUE(*from_memory == *read);

    Result<FileHandle> file = open_for_reading(path);
    ASSERT_TRUE(file);
    const ByteSource source = ByteSource::of_file(*file);
    Result<FileIndex> windowed = FileIndex::build(source, {}, reading);
    ASSERT_TRUE(windowed);
    Result<FileStructure> from_file = structure_from_index(*windowed, source);
    ASSERT_TRUE(from_file) << from_file.error().message();
    EXPECT_EQ(describe(*from_file), expected);
}

// A save of the scanned document from the view its scan kept, and from one
// read afresh: both fail alike or write the same bytes with the same manifest.
void expect_same_saves(const TempDir& dir, const std::string& path) {
    Result<PdfDocument> document = scan_for_save(path);
    if (!document) return;
    ASSERT_NE(document->structure, nullptr);
    PdfDocument reading = *document;
    reading.structure.reset();
    Result<IntegrityManifest> kept = save(*document, dir.path("kept.pdf"), true);
    Result<IntegrityManifest> afresh = save(reading, dir.path("afresh.pdf"), true);
    ASSERT_EQ(kept.ok(), afresh.ok());
    if (!kept) {
        EXPECT_EQ(kept.error().message(), afresh.error().message());
        return;
    }
    EXPECT_EQ(kept->global_signature, afresh->global_signature);
    EXPECT_TRUE(testing::read_file(dir.path("kept.pdf")) ==
                testing::read_file(dir.path("afresh.pdf")));
}

std::string header_of_length(std::size_t length, std::string_view after) {
    const std::string tail = "1 0 obj";
    return std::string(length - tail.size(), '0') + tail + std::string(after);
}

// Shapes where the two ways could part: line ends, the binary comment's
// line, "trailer" keywords, headers at their limits, stream data.
const std::vector<std::string>& shapes() {
    static const std::vector<std::string> cases = {
        // Carriage returns alone end lines; a header after one starts a definition.
        "%PDF-1.4\r1 0 obj\r<< /Type /Catalog /Pages 2 0 R >>\rendobj\r2 0 obj\r<< /Length 5 >>"
        "\rstream\r12345\rendstream\rendobj\rtrailer\r<< /Root 1 0 R /Size 3 >>\r%%EOF\r",
        "%PDF-1.7\r\n3 0 obj\r\n<< /Length 3 >>\r\nstream\r\nabc\r\nendstream\r\nendobj\r\n"
        "%%EOF\r\n",
        // A header on the binary comment's line, after blanks or right after its bytes.
        "%PDF-1.7\n%\xE2\xE3\xCF\xD3 1 0 obj\n<< >>\nendobj\ntrailer << /Root 1 0 R >>\n%%EOF\n",
        "%PDF-1.7\n\n%\xE2\xE3\xCF\xD3\t\t4 0 obj<<>>endobj\n%%EOF\n",
        "%PDF-1.7\n%\xE2\xE3\xCF\xD3"
        "5 0 obj\n<< /Length 2 >>\nstream\nxy\nendstream\nendobj\n",
        "1 0 obj\n<< >>\nendobj\n%%EOF",
        // "trailer" starts an item only on its own, at a line's start.
        "1 0 obj\n<< /A 1 >>\ntrailers\nendobj\n2 0 obj\n<< >>\nendobj\n%%EOF\n",
        "1 0 obj\n<< /A 1 >>\ntrailer<< /Size 9 /Root 1 0 R >>\nendobj\n%%EOF\n",
        "1 0 obj\n<< /A 1 >> trailer\nendobj\n\rtrailer\n<< /Info 1 0 R /ID [<01><02>] >>\n",
        "trailer\n<< /Size 4 >>\n1 0 obj\n<< >>\nendobj\ntrailer",
        // Headers at their length limit, and numbers at the edge of 64 bits.
        "\n" + header_of_length(256, "\n<< >>\nendobj\n%%EOF\n"),
        "\n" + header_of_length(257, "\n<< >>\nendobj\n%%EOF\n"),
        "\n" + header_of_length(256, "x\n<< >>\nendobj\n%%EOF\n"),
        "\n" + header_of_length(255, "_ 2 0 obj\n<< >>\nendobj\n%%EOF\n"),
        "\n18446744073709551615 0 obj\n<< >>\nendobj\n%%EOF\n",
        "\n18446744073709551610 18446744073709551615 obj\n<< >>\nendobj\n%%EOF\n",
        "\n18446744073709551616 0 obj\n<< >>\nendobj\n2 0 obj<<>>endobj\n%%EOF\n",
        "\n1 0 obj",
        "\n1\n0\nobj\n<< >>\nendobj\n 2 0 obj\n3 0 obj 4 0 obj\nendobj\n",
        // Stream data: a /Length that points at "endstream", one that does
        // not, headers inside the data, no "endstream", no "endobj".
        "1 0 obj\n<< /Length 20 >>\nstream\n2 0 obj\n<< >>\nendobj\n\nendstream\nendobj\n%%EOF\n",
        "1 0 obj\n<< /Length 7 >>\nstream\n2 0 obj\n<< >>\nendobj\n\nendstream\nendobj\n%%EOF\n",
        "1 0 obj\n<< /Length 99 >>\nstream\nabc\nendobj\n2 0 obj\n<< >>\nendobj\n%%EOF\n",
        "1 0 obj\n<< /Length 3 >>\nstream\nabc\nendstream\n2 0 obj\n<< >>\n%%EOF\n",
        "1 0 obj\n<< /Length 3 >>stream abc endstream endobj\n%%EOF\n",
        "1 0 obj\n<< /Length 3 >>\nstream\nabc\nendstream",
        "1 0 obj\n(stream) endobj\n2 0 obj\n[ (endstream) ] stream\nendobj\n%%EOF\n",
        // A false "%%EOF" inside a definition, which runs on to its "endobj".
        "1 0 obj\n<< /A (\n%%EOF\n) >>\nendobj\n%%EOF\n",
        // A definition that runs into the next, one cut by a trailer.
        "1 0 obj\n<< /A 1 >>\n2 0 obj\n<< >>\nendobj\n3 0 obj\n<< >>\ntrailer\n<< >>\nendobj\n",
        // Object streams, a misspelt one, and a cross-reference stream's trailer facts.
        "1 0 obj\n<< /Type /ObjStm /N 2 /First 8 /Filter /FlateDecode /Length 4 >>\nstream\n"
        "abcd\nendstream\nendobj\n2 0 obj\n<< /Type /ObjStn /N 1 /First 4 /Filter [ /LZWDecode ] "
        "/Length 2 >>\nstream\nxy\nendstream\nendobj\n3 0 obj\n<< /Type /XRef /Root 7 0 R "
        "/Encrypt 8 0 R /Size 12 /ID [<aa> <bb>] /Length 1 >>\nstream\nz\nendstream\nendobj\n"
        "4 0 obj\n<< /N 1 /First 2 /DecodeParms << /Predictor 12 >> /Length 1 >>\nstream\nq\n"
        "endstream\nendobj\n%%EOF\n",
    };
    return cases;
}

// Dictionaries longer than the short read: unterminated ones followed by a
// header, and a long one that does close.
std::vector<std::string> long_dictionaries() {
    const std::string filler(5000, 'a');
    return {
        "1 0 obj\n<< /A (" + filler + ") >>\nstream\nabc\nendstream\nendobj\n%%EOF\n",
        "1 0 obj\n<< /A /" + filler + "\n2 0 obj\n<< /Length 1 >>\nstream\nb\nendstream\nendobj\n",
        "1 0 obj\n<< /A [" + filler + "\ntrailer\n<< /Root 2 0 R >>\nstream\nendobj\n",
    };
}

std::vector<std::string> files_under(const std::string& folder) {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) files.push_back(entry.path().string());
    }
    return files;
}

// The repository's fixture and fuzz seeds, and the files that
// OSTREL_STRUCTURE_FILES names (colon-separated: the bench data, say).
std::vector<std::string> fixture_files() {
    std::vector<std::string> files = files_under("fuzz/corpus");
    files.push_back("samples/incremental.pdf");
    if (const char* extra = std::getenv("OSTREL_STRUCTURE_FILES")) {
        std::stringstream list(extra);
        for (std::string file; std::getline(list, file, ':');) {
            if (!file.empty()) files.push_back(file);
        }
    }
    return files;
}

TEST(IndexedStructure, MatchesTheBytePassOnHostileShapes) {
    TempDir dir;
    std::vector<std::string> inputs = shapes();
    for (const std::string& input : long_dictionaries()) inputs.push_back(input);
    for (const std::string& input : inputs) {
        SCOPED_TRACE(input.substr(0, 120));
        // Windows of 64 bytes cut headers, keywords and runs of digits; the
        // default reading maps the file.
        expect_same_views(dir, input, {.window = 64, .map_chunk = 0});
        expect_same_views(dir, input, {});
    }
}

TEST(IndexedStructure, MatchesTheBytePassOnFixtureFiles) {
    TempDir dir;
    for (const std::string& file : fixture_files()) {
        SCOPED_TRACE(file);
        const std::string bytes = testing::read_file(file);
        ASSERT_FALSE(bytes.empty());
        expect_same_views(dir, bytes, {});
        expect_same_saves(dir, file);
    }
}

TEST(IndexedStructure, SavesFromTheKeptViewAsFromOneReadAfresh) {
    TempDir dir;
    for (const std::string& input : shapes()) {
        SCOPED_TRACE(input.substr(0, 120));
        expect_same_saves(dir, dir.write("shape.pdf", input));
    }
}

// A file that got shorter since it was indexed is an error, wherever it was cut.
TEST(IndexedStructure, AFileCutSinceItWasIndexedIsAnError) {
    TempDir dir;
    const std::string bytes = shapes().front() + shapes().back() + long_dictionaries().back();
    const FileIndex index = FileIndex::build(bytes);
    for (std::size_t cut = 0; cut < bytes.size(); cut += 7) {
        SCOPED_TRACE(cut);
        const std::string path = dir.write("cut.pdf", bytes.substr(0, cut));
        Result<FileHandle> file = open_for_reading(path);
        ASSERT_TRUE(file);
        Result<FileStructure> structure = structure_from_index(index, ByteSource::of_file(*file));
        ASSERT_FALSE(structure);
        EXPECT_EQ(structure.error().kind(), ErrorKind::source_changed);
    }
}

TEST(IndexedStructure, OnlyAScanOfAFileThatMaySaveKeepsTheView) {
    TempDir dir;
    const std::string bytes = shapes().front();
    EXPECT_NE(testing::scanned(dir.write("a.pdf", bytes)).structure, nullptr);
    Result<PdfDocument> skipped = scan_document(dir.path("a.pdf"));
    ASSERT_TRUE(skipped);
    EXPECT_EQ(skipped->structure, nullptr);
    Result<PdfDocument> in_memory = scan_bytes(bytes, dir.path("a.pdf"));
    ASSERT_TRUE(in_memory);
    EXPECT_EQ(in_memory->structure, nullptr);
}

}  // namespace
}  // namespace ostrel
