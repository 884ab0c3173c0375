#include "core/rewrite/strategy.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/platform/runtime.hpp"
#include "rewrite_test_support.hpp"
#include "support/pdf_builder.hpp"

namespace ostrel {
namespace {

using testing::TempDir;

std::vector<std::pair<std::uint64_t, std::uint64_t>> sorted_refs(
    const std::vector<ObjectRef>& refs) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
    for (const ObjectRef& ref : refs) out.emplace_back(ref.obj_num, ref.gen_num);
    std::sort(out.begin(), out.end());
    return out;
}

// Base document, then an update with an ink annotation (5) and a stamp (6) on
// page 3, then one with a second ink annotation (7) whose /InkList lies past
// its first endobj.
std::string annotated_pdf() {
    testing::PdfBuilder builder = testing::base_document();
    builder.object(5, 0, testing::ink_annotation(3))
        .object(6, 0, testing::stamp_annotation(3))
        .object(3, 0, testing::page(2, "/Contents 4 0 R /Annots [5 0 R 6 0 R]"))
        .end_section()
        .raw("7 0 obj\n<< /Type /Annot /Subtype /Ink >>\nendobj\n% /InkList [[1 2 3 4]]\n")
        .end_section(testing::XrefStyle::stream);
    return builder.bytes();
}

class StrategyTest : public ::testing::Test {
  protected:
    TempDir dir;
    std::string path = dir.write("annotated.pdf", annotated_pdf());
    PdfDocument document = testing::scanned(path);

    std::vector<std::pair<std::uint64_t, std::uint64_t>> selected(
        const std::vector<std::string>& names) {
        Result<std::vector<ObjectRef>> refs = apply_strategy(document, names);
        if (!refs) ADD_FAILURE() << refs.error().message();
        return refs ? sorted_refs(*refs) : decltype(sorted_refs({})){};
    }
};

TEST_F(StrategyTest, SelectionsByName) {
    using Refs = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
    EXPECT_EQ(selected({"samsung"}), (Refs{{5, 0}}));
    EXPECT_EQ(selected({"acrobat"}), Refs{});
    EXPECT_EQ(selected({"acrobat", "samsung"}), (Refs{{5, 0}}));
    EXPECT_EQ(selected({"samsung", "samsung"}), (Refs{{5, 0}}));
    EXPECT_EQ(selected({}), Refs{});
    EXPECT_TRUE(document.removed_objects.empty());
}

TEST_F(StrategyTest, UnknownNamesFailBeforeAnythingIsRead) {
    // With the source gone, a run that read objects before checking every name
    // would select nothing and report no failure.
    std::filesystem::remove(path);
    for (const std::string name : {"nope", "Samsung", "", " samsung", "samsung "}) {
        Result<std::vector<ObjectRef>> refs =
            apply_strategy(document, {"samsung", name, "acrobat"});
        ASSERT_FALSE(refs) << "'" << name << "'";
        EXPECT_EQ(refs.error().message(), "Unknown strategy: " + name);
    }
}

TEST_F(StrategyTest, UnreadableSourceSelectsNothing) {
    std::filesystem::remove(path);
    EXPECT_TRUE(selected({"samsung"}).empty());
    // Replaced by something else entirely: whatever lies at the offsets is judged.
    dir.write("annotated.pdf", "short");
    EXPECT_TRUE(selected({"samsung"}).empty());
}

TEST_F(StrategyTest, CancelledRunReturnsCancelled) {
    std::stop_source stop;
    stop.request_stop();
    Result<std::vector<ObjectRef>> refs = apply_strategy(document, {"samsung"}, stop.get_token());
    ASSERT_FALSE(refs);
    EXPECT_TRUE(refs.error().is_cancelled());
}

TEST_F(StrategyTest, RunsOnTheWorkerPool) {
    Runtime runtime(1);
    std::stop_source stop;
    auto future = submit<std::vector<ObjectRef>>(
        runtime,
        [this](std::stop_token token) { return apply_strategy(document, {"samsung"}, token); },
        &stop);
    Result<std::vector<ObjectRef>> refs = future.get();
    ASSERT_TRUE(refs);
    EXPECT_EQ(sorted_refs(*refs), (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{5, 0}}));
}

// Definitions without endobj overlap one another: each runs to the end of the
// file. The run must still judge each one by all the bytes it reads.
TEST(Strategy, OverlappingDefinitionsWithoutEndobj) {
    std::string pdf = "%PDF-1.7\n";
    for (int i = 1; i <= 400; ++i) {
        pdf += std::to_string(i) + " 0 obj\n<< /Type /Annot /N " + std::to_string(i) + " >>\n";
        if (i == 390) pdf += "/InkList\n";
    }
    pdf += "%%EOF\n";
    TempDir dir;
    const PdfDocument document = testing::scanned(dir.write("noendobj.pdf", pdf));
    Result<std::vector<ObjectRef>> refs = apply_strategy(document, {"samsung"});
    ASSERT_TRUE(refs);
    // Objects 1 to 390 run past the /InkList; the last ten start after it.
    EXPECT_EQ(refs->size(), 390u);
    for (const ObjectRef& ref : *refs) EXPECT_LE(ref.obj_num, 390u);
}

}  // namespace
}  // namespace ostrel
