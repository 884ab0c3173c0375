/*
 * Checks how a scanned revision is judged. Each case's object bodies are written as numbered
 * definitions followed by a single %%EOF, then scanned. The last revision's label and its
 * annotation, content and structural counts are compared with the expected text. A separate test
 * scans one font definition twice to show that a repeated definition weighs on the judgement as an
 * added one would.
 */
#include "core/scan/assess.hpp"

#include <gtest/gtest.h>

#include "core/scan/scanner.hpp"
#include "support/pdf_builder.hpp"

namespace ostrel {
namespace {

// The judgement of a revision holding objects with these bodies, numbered from 1.
std::string judge(const std::vector<std::string>& bodies) {
    std::string file;
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        // Objects are numbered from 1, all with generation 0. An empty list leaves a file of only
        // the %%EOF marker, which no_objects expects to be judged generic with every count zero.
        file += std::to_string(i + 1) + " 0 obj\n" + bodies[i] + "\nendobj\n";
    }
    auto document = scan_bytes(file + "%%EOF\n", "x.pdf");
    // A failed scan returns its error message in place of the judgement, so the failing case shows
    // why in its mismatch.
    if (!document) return document.error().message();
    // With a single %%EOF, the last revision is the one holding every body written above.
    const RevisionAssessment& a = document->revisions.back().assessment();
    // Gives the label, then the counts as annotation/content/structural. For example, a square
    // annotation plus a page without /Contents gives "likely_annotation_only 2/0/1".
    return std::string(to_text(a.label)) + " " + std::to_string(a.annotation_objects) + "/" +
           std::to_string(a.content_objects) + "/" + std::to_string(a.structural_objects);
}

std::string compressed_content() {
    std::string data = testing::zlib_compress(testing::page_content_text());
    // /Length is the compressed size, so the stream frame matches the zlib bytes it wraps.
    return "<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

struct Case {
    const char* name;
    std::vector<std::string> bodies;
    std::string expected;
};

class Assess : public ::testing::TestWithParam<Case> {};
// Each case's name becomes the test name, and the whole judgement line is compared as one string.
TEST_P(Assess, Revision) { EXPECT_EQ(judge(GetParam().bodies), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Revisions, Assess,
    ::testing::Values(
        Case{"no_objects", {}, "generic 0/0/0"},
        Case{"annotation_and_page_with_contents",
             {"<< /Type /Annot /Subtype /Square >>",
              "<< /Type /Page /Annots [1 0 R] /Contents 9 0 R >>"},
             "content_affecting_or_mixed 2/1/1"},
        Case{"note_with_its_text_in_contents",
             {"<< /Type /Annot /Subtype /Text /Contents (hi) >>"},
             "content_affecting_or_mixed 1/1/0"},
        Case{"annotation_and_page_without_contents",
             {"<< /Type /Annot /Subtype /Square >>", "<< /Type /Page /Annots [1 0 R] >>"},
             "likely_annotation_only 2/0/1"},
        Case{"apple_marker_alone",
             {"<< /AAPL:AKAnnotationV2 true >>"},
             "likely_annotation_only 1/0/0"},
        Case{"pages_tree_with_annots",
             {"<< /Type /Pages /Annots [] >>"},
             "likely_annotation_only 1/0/1"},
        Case{"font_with_annots_is_not_content",
             {"<< /Type /Font /Annots [] >>"},
             "likely_annotation_only 1/0/0"},
        Case{"font", {"<< /Type /Font >>"}, "content_affecting_or_mixed 0/1/0"},
        Case{"compressed_page_content", {compressed_content()}, "content_affecting_or_mixed 0/1/0"},
        Case{"structure_only",
             {"<< /Type /Catalog >>", "<< /Type /Pages >>",
              "<< /Type /XRef >>\nstream\nx\nendstream"},
             "structural_or_metadata_only 0/0/3"},
        Case{"uncompressed_metadata",
             {"<< /Type /Metadata >>\nstream\n<x/>\nendstream"},
             "generic 0/0/0"},
        Case{"unlisted_kinds", {"<< /Type /ObjStm >>", "<< /A 1 >>"}, "generic 0/0/0"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Assess, RepeatedObjectsCountLikeAddedOnes) {
    std::string font = "1 0 obj\n<< /Type /Font >>\nendobj\n";
    // Two %%EOF markers make two revisions, and the second holds a byte-identical redefinition of
    // object 1.
    auto document = scan_bytes(font + "%%EOF\n" + font + "%%EOF\n", "x.pdf");
    ASSERT_TRUE(document);
    const Revision& second = document->revisions[1];
    // The identical font is recorded as repeated, yet it still makes the revision
    // content-affecting, just as a new font does in the font case.
    EXPECT_EQ(second.action_counts().get("repeated"), 1u);
    EXPECT_EQ(to_text(second.assessment().label), "content_affecting_or_mixed");
}

}  // namespace
}  // namespace ostrel
