/*
 * Checks AheadDigests, which starts from an open file and a shared FileStructure, makes object
 * digests for the latest definitions on a worker, and looks them up by position in latest. Only a
 * plain, whole definition of at most kLongestDefinition bytes gets one, and it must equal what
 * object_digest makes of the same bytes. stop() ends the worker and reports success, with find
 * still answering afterwards; a file of zero bytes yields no digests.
 */
#include "core/rewrite/ahead_digests.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "core/platform/file_io.hpp"
#include "core/rewrite/file_structure.hpp"
#include "rewrite_test_support.hpp"
#include "support/pdf_builder.hpp"

namespace ostrel {
namespace {

using testing::PdfBuilder;
using testing::TempDir;

// What is made ahead is what the writing would make of the same bytes, for
// each latest definition it could copy; the others are left to it.
TEST(AheadDigests, MakesTheWritingsDigestOfEachLatestPlainDefinition) {
    // Stream data alone of kLongestDefinition bytes makes object 4's whole definition longer than
    // the limit.
    const std::string too_long(AheadDigests::kLongestDefinition, 'x');
    PdfBuilder builder;
    // Object 3 is defined again in the second section, so only that later definition counts;
    // object 6 lacks endobj, and object 5's string holds the word stream without being a stream.
    builder.object(1, 0, "<< /Type /Catalog /Pages 2 0 R >>")
        .object(2, 0, "<< /Type /Pages /Kids [] /Count 0 >>")
        .stream(3, 0, "", "first", false)
        .stream(4, 0, "", too_long, false)
        .object_without_endobj(6, 0, "(cut short)")
        .object(7, 0, "(the next one)")
        .end_section()
        .stream(3, 0, "", "second", false)
        .object(5, 0, "(a string that says stream)")
        .end_section();
    TempDir dir;
    const std::string path = dir.write("in.pdf", builder.bytes());
    Result<FileStructure> read = read_file_structure(path);
    ASSERT_TRUE(read) << read.error().message();
    const auto structure = std::make_shared<const FileStructure>(std::move(read).value());

    // Mirrors the selection rule so the test can tell which positions should get a digest.
    const auto copied = [&](std::size_t position) {
        const Definition& d = structure->definitions[structure->latest[position]];
        return d.role == DefinitionRole::plain && d.shape == DefinitionShape::whole &&
               d.length <= AheadDigests::kLongestDefinition;
    };
    Result<FileHandle> file = open_for_reading(path);
    ASSERT_TRUE(file);
    AheadDigests ahead = AheadDigests::start(*file, structure);
    // The worker runs on its own: wait for it, within reason.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (std::size_t i = 0; i < structure->latest.size(); ++i) {
        while (copied(i) && ahead.find(i) == nullptr && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(ahead.stop());

    const std::string bytes = testing::read_file(path);
    std::size_t made = 0;
    for (std::size_t i = 0; i < structure->latest.size(); ++i) {
        const Definition& d = structure->definitions[structure->latest[i]];
        SCOPED_TRACE("object " + std::to_string(d.number));
        const ObjectDigest* digest = ahead.find(i);
        if (!copied(i)) {
            EXPECT_EQ(digest, nullptr);
            continue;
        }
        ASSERT_NE(digest, nullptr);
        // The expected digest is made directly from the definition's offset and length in the
        // file's bytes.
        Result<ObjectDigest> expected = object_digest(std::string_view(bytes).substr(
            static_cast<std::size_t>(d.offset), static_cast<std::size_t>(d.length)));
        ASSERT_TRUE(expected);
        EXPECT_EQ(digest->text, expected->text);
        EXPECT_EQ(digest->has_stream, expected->has_stream);
        ++made;
    }
    EXPECT_EQ(made, 5u);  // 1, 2, 3 (its second definition), 5 and 7
    // A position one past the end of latest finds nothing.
    EXPECT_EQ(ahead.find(structure->latest.size()), nullptr);
}

TEST(AheadDigests, MakesNoneOfAFileThatCannotBeMapped) {
    TempDir dir;
    auto structure = std::make_shared<FileStructure>();
    structure->definitions.push_back({1, 0, 0, 10});
    structure->latest.push_back(0);
    Result<FileHandle> empty = open_for_reading(dir.write("empty.pdf", ""));
    ASSERT_TRUE(empty);
    // A zero-byte file cannot be mapped, so no digest is made, yet stop still succeeds.
    AheadDigests ahead = AheadDigests::start(*empty, structure);
    EXPECT_TRUE(ahead.stop());
    EXPECT_EQ(ahead.find(0), nullptr);
}

}  // namespace
}  // namespace ostrel
