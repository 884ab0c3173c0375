/*
 * Tests the `list` subcommand, in text and JSON form, on the shared three-revision fixture and on
 * small hand-made files. `ListReport` writes the fixture into a temporary folder. Its `block`
 * rebuilds a revision's expected text from its byte range and a fixed summary, and its `list` runs
 * the command with extra options and returns the output. Text tests check filtering and detail
 * options and line-by-line writing. JSON tests compare parsed content, key order, indentation and
 * write count. Further tests cover revisions with nothing in them, a /Prev of zero, and failures
 * that print nothing.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli_test_support.hpp"

namespace ostrel::testing {
namespace {

const std::string kInterpretation =
    "Interpretation:\n"
    "  'added' means the object number appears for the first time in that revision.\n"
    "  'redefined' means the object number existed earlier and was replaced.\n"
    "  'repeated' means the same object bytes were appended again.\n"
    "  'likely_annotation_only' means the revision mostly changes annotations/pages' /Annots.\n"
    "  'content_affecting_or_mixed' means the revision likely changes visible page content.\n"
    "  'structural_or_metadata_only' means structural or metadata changes only.\n";

const std::string kPointer = "  (Object list available in JSON mode or via SDK)\n";

class ListReport : public ::testing::Test {
  protected:
    // The block of revision k of the fixture, with or without the pointer line.
    std::string block(int k, bool pointer) const {
        // A revision starts where the previous one ends, and the first starts at 0.
        const std::uint64_t start = k == 1 ? 0 : fixture.ends[k - 2];
        const std::uint64_t end = fixture.ends[k - 1];
        // Indexed by `k - 1`, so `k` must be 1, 2 or 3.
        static const char* const kSummaries[] = {
            "  action_counts: {\"added\": 4}\n"
            "  kind_counts: {\"catalog\": 1, \"page\": 1, \"pages_tree\": 1, \"stream_object\": "
            "1}\n"
            "  assessment: content_affecting_or_mixed\n"
            "  assessment_counts: annotation=0 content=2 structural=3\n",
            "  action_counts: {\"added\": 1, \"redefined\": 1}\n"
            "  kind_counts: {\"annot\": 1, \"page\": 1}\n"
            "  assessment: content_affecting_or_mixed\n"
            "  assessment_counts: annotation=2 content=1 structural=1\n",
            "  action_counts: {\"added\": 1, \"repeated\": 1}\n"
            "  kind_counts: {\"catalog\": 1, \"xref_stream\": 1}\n"
            "  assessment: structural_or_metadata_only\n"
            "  assessment_counts: annotation=0 content=0 structural=2\n",
        };
        return "Revision " + std::to_string(k) + "\n" + "  byte_range: " + std::to_string(start) +
               ".." + std::to_string(end) + "\n" + "  length: " + std::to_string(end - start) +
               "\n" + kSummaries[k - 1] + (pointer ? kPointer : "") + "\n";
    }

    std::string list(std::vector<std::string> options) const {
        // The options vector is taken by value, so inserting the subcommand and path does not
        // change the caller's vector.
        options.insert(options.begin(), {"list", path});
        CliRun result = run(options);
        EXPECT_TRUE(result.succeeded()) << result.failure();
        return result.output();
    }

    ThreeRevisions fixture = three_revisions();
    TempDir dir;
    // Declared after `fixture` and `dir` because its initialiser uses both.
    std::string path = dir.write("three.pdf", fixture.bytes);
};

TEST_F(ListReport, TextReport) {
    // By default the baseline revision 1 gets no pointer line, while revisions 2 and 3 do.
    EXPECT_EQ(with_sorted_maps(list({})), "Revisions found: 3\n\n" + block(1, false) +
                                              block(2, true) + block(3, true) + kInterpretation);
}

TEST_F(ListReport, TextOptions) {
    struct Case {
        std::vector<std::string> options;
        std::string revisions;
    };
    // `-r 5` matches nothing, yet the header and interpretation are still printed. Repeated or
    // out-of-order `-r` options print each revision once, in file order. `--show-baseline` gives
    // revision 1 the pointer, and `--summary-only` drops all pointers, even with
    // `--show-baseline`. Here `--max-details` changes nothing.
    const Case cases[] = {
        {{"-r", "2"}, block(2, true)},
        {{"-r", "5"}, ""},
        {{"-r", "3", "-r", "1", "-r", "3"}, block(1, false) + block(3, true)},
        {{"--show-baseline"}, block(1, true) + block(2, true) + block(3, true)},
        {{"--summary-only"}, block(1, false) + block(2, false) + block(3, false)},
        {{"--summary-only", "--show-baseline"},
         block(1, false) + block(2, false) + block(3, false)},
        {{"--max-details", "0"}, block(1, false) + block(2, true) + block(3, true)},
        {{"--max-details", "1000"}, block(1, false) + block(2, true) + block(3, true)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(with_sorted_maps(list(c.options)),
                  "Revisions found: 3\n\n" + c.revisions + kInterpretation)
            << c.options.front();
    }
}

TEST_F(ListReport, TextIsWrittenLineByLine) {
    CliRun result = run({"list", path});
    ASSERT_TRUE(result.succeeded()) << result.failure();
    for (const std::string& piece : result.writes) {
        EXPECT_EQ(piece.find('\n'), piece.size() - 1) << "not one line: " << piece;
    }
}

using Json = nlohmann::json;  // objects compare whatever their member order
using OrderedJson = nlohmann::ordered_json;

TEST_F(ListReport, JsonReport) {
    // Builds the JSON shape of an indirect reference to object `obj`, generation 0.
    auto reference = [](std::uint64_t obj) {
        return Json{{"Reference", {{"id", {{"obj_num", obj}, {"gen_num", 0}}}}}};
    };
    Json expected = Json::array({
        {{"index", 1},
         {"start_offset", 0},
         {"end_offset", fixture.ends[0]},
         {"assessment",
          {{"label", "content_affecting_or_mixed"},
           {"annotation_objects", 0},
           {"content_objects", 2},
           {"structural_objects", 3}}},
         {"action_counts", {{"added", 4}}},
         {"kind_counts", {{"catalog", 1}, {"pages_tree", 1}, {"page", 1}, {"stream_object", 1}}},
         {"trailer", {{"Root", reference(1)}, {"Size", {{"Integer", 5}}}}}},
        {{"index", 2},
         {"start_offset", fixture.ends[0]},
         {"end_offset", fixture.ends[1]},
         {"assessment",
          {{"label", "content_affecting_or_mixed"},
           {"annotation_objects", 2},
           {"content_objects", 1},
           {"structural_objects", 1}}},
         {"action_counts", {{"added", 1}, {"redefined", 1}}},
         {"kind_counts", {{"page", 1}, {"annot", 1}}},
         {"trailer",
          {{"Root", reference(1)}, {"Size", {{"Integer", 6}}}, {"Prev", {{"Integer", 371}}}}}},
        // No "trailer" keyword of its own: the previous section's trailer is read.
        {{"index", 3},
         {"start_offset", fixture.ends[1]},
         {"end_offset", fixture.ends[2]},
         {"assessment",
          {{"label", "structural_or_metadata_only"},
           {"annotation_objects", 0},
           {"content_objects", 0},
           {"structural_objects", 2}}},
         {"action_counts", {{"added", 1}, {"repeated", 1}}},
         {"kind_counts", {{"catalog", 1}, {"xref_stream", 1}}},
         {"trailer",
          {{"Root", reference(1)},
           {"Size", {{"Integer", 6}}},
           {"Prev", {{"Integer", 371}}},
           {"Encrypt", {{"Boolean", true}}}}}},
    });

    CliRun result = run({"list", "--json", path});
    ASSERT_TRUE(result.succeeded()) << result.failure();
    // Written revision by revision, in complete lines, never held whole.
    EXPECT_EQ(result.writes.size(), 4U);
    for (const std::string& piece : result.writes) EXPECT_EQ(piece.back(), '\n') << piece;
    const std::string text = result.output();
    // `Json` compares objects regardless of member order, so key order is checked separately below
    // through `OrderedJson`.
    EXPECT_EQ(Json::parse(text), expected);

    // Layout: the two-space pretty form in the order written, one final line feed.
    OrderedJson ordered = OrderedJson::parse(text);
    // Re-dumping the order-preserving parse with indent 2, plus one line feed, must give back the
    // text byte for byte.
    EXPECT_EQ(ordered.dump(2) + "\n", text);
    std::vector<std::string> keys;
    for (const auto& [key, value] : ordered[0].items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"index", "start_offset", "end_offset", "assessment",
                                              "action_counts", "kind_counts", "trailer"}));
    keys.clear();
    for (const auto& [key, value] : ordered[0]["assessment"].items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"label", "annotation_objects", "content_objects",
                                              "structural_objects"}));
    // Six spaces before "Encrypt" place it inside a trailer, within a revision object, within the
    // top-level array.
    EXPECT_NE(text.find("      \"Encrypt\": {\n        \"Boolean\": true\n      }"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\"id\": {\n            \"obj_num\": 1,\n            \"gen_num\": 0\n"),
              std::string::npos)
        << text;
    // The text ends with the last revision's closing brace at two-space indent, then the array's
    // bracket and a single line feed.
    EXPECT_EQ(text.substr(text.size() - 6), "  }\n]\n");
}

TEST_F(ListReport, JsonIgnoresTextOptions) {
    std::string json = list({"--json"});
    // In JSON mode, the text-only options must leave the output byte for byte unchanged.
    EXPECT_EQ(
        list({"--json", "-r", "2", "--summary-only", "--show-baseline", "--max-details", "0"}),
        json);
}

TEST(ListEmptyRevisions, PrintEmptyMapsAndGeneric) {
    // Two markers with no objects and no trailer keys.
    TempDir dir;
    // "%PDF-1.7\n%%EOF\n" is 15 bytes, giving revision 1 as 0..15. The final unterminated "%%EOF"
    // adds 5 bytes, giving revision 2 as 15..20.
    std::string path = dir.write("empty.pdf", "%PDF-1.7\n%%EOF\n%%EOF");

    CliRun text = run({"list", path});
    ASSERT_TRUE(text.succeeded()) << text.failure();
    EXPECT_EQ(text.output(),
              "Revisions found: 2\n\n"
              "Revision 1\n  byte_range: 0..15\n  length: 15\n  action_counts: {}\n"
              "  kind_counts: {}\n  assessment: generic\n"
              "  assessment_counts: annotation=0 content=0 structural=0\n\n"
              "Revision 2\n  byte_range: 15..20\n  length: 5\n  action_counts: {}\n"
              "  kind_counts: {}\n  assessment: generic\n"
              "  assessment_counts: annotation=0 content=0 structural=0\n" +
                  kPointer + "\n" + kInterpretation);

    // Empty maps sit on one line; this document has no map entries, so its
    // whole text is fixed.
    auto revision = [](int index, int start, int end) {
        return "  {\n"
               "    \"index\": " +
               std::to_string(index) +
               ",\n"
               "    \"start_offset\": " +
               std::to_string(start) +
               ",\n"
               "    \"end_offset\": " +
               std::to_string(end) +
               ",\n"
               "    \"assessment\": {\n"
               "      \"label\": \"generic\",\n"
               "      \"annotation_objects\": 0,\n"
               "      \"content_objects\": 0,\n"
               "      \"structural_objects\": 0\n"
               "    },\n"
               "    \"action_counts\": {},\n"
               "    \"kind_counts\": {},\n"
               "    \"trailer\": {}\n"
               "  }";
    };
    CliRun json = run({"list", path, "--json"});
    ASSERT_TRUE(json.succeeded()) << json.failure();
    // Revisions are joined by ",\n" inside brackets, and the text ends with "]\n".
    EXPECT_EQ(json.output(), "[\n" + revision(1, 0, 15) + ",\n" + revision(2, 15, 20) + "\n]\n");
}

TEST(ListJson, ZeroPrevIsAnInteger) {
    TempDir dir;
    // A /Prev of 0 must still appear as an Integer member, not be dropped.
    std::string path = dir.write("prev0.pdf", "trailer\n<< /Size 1 /Prev 0 >>\n%%EOF\n");
    CliRun result = run({"list", "--json", path});
    ASSERT_TRUE(result.succeeded()) << result.failure();
    EXPECT_NE(result.output().find("\"Prev\": {\n        \"Integer\": 0\n      }"),
              std::string::npos)
        << result.output();
}

TEST(ListFailures, PrintNothing) {
    TempDir dir;
    struct Case {
        std::string path;
        std::string message;
    };
    // An empty name under the temporary folder is expected to fail with "Is a directory".
    const Case cases[] = {
        {dir.write("plain.txt", "no marker here"), "No %%EOF markers found. Not a valid PDF."},
        {dir.write("empty.pdf", ""), "No %%EOF markers found. Not a valid PDF."},
        {dir.path("missing.pdf"), "Failed to open " + dir.path("missing.pdf")},
        {dir.path(""), "Is a directory"},
    };
    for (const Case& c : cases) {
        // Each failure runs once in text mode and once in JSON mode, and neither may print
        // anything.
        for (const char* json : {"--summary-only", "--json"}) {
            CliRun result = run({"list", c.path, json});
            EXPECT_EQ(result.failure(), c.message);
            EXPECT_EQ(result.output(), "");
        }
    }
}

}  // namespace
}  // namespace ostrel::testing
