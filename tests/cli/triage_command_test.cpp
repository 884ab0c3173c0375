/*
 * Runs the triage command through run_shell over small directories and checks its records: one
 * JSON object per line for each PDF, holding the file's size and digest, the same revisions as
 * list --json and the same history as history::to_json, or an error. The summary goes to standard
 * error, --jsonl sends the lines to a file that is replaced only with --force, and a failed output
 * write ends as a plain failure.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/inspect_list_extract/list_report.hpp"
#include "cli/shell/shell.hpp"
#include "cli_test_support.hpp"
#include "core/history/history.hpp"
#include "core/history/history_json.hpp"
#include "core/scan/scanner.hpp"

namespace ostrel::testing {
namespace {

using Json = nlohmann::ordered_json;

struct ShellRun {
    cli::ExitStatus status;
    std::string out;
    std::string err;
};

// Prepends the program name and the triage command.
ShellRun run_triage(std::vector<std::string> args) {
    args.insert(args.begin(), {"ostrel", "triage"});
    cli::StringOutputSink out, err;
    cli::ExitStatus status = cli::run_shell(args, out, err);
    return {status, out.text(), err.text()};
}

std::vector<Json> json_lines(const std::string& text) {
    std::vector<Json> lines;
    std::istringstream in(text);
    // Json::parse throws on a line that is not one JSON value, failing the test.
    for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line));
    std::sort(lines.begin(), lines.end(),
              [](const Json& a, const Json& b) { return a["path"] < b["path"]; });
    return lines;
}

// One line per PDF, its revisions those of `list --json`, the summary alone on
// standard error (no progress when it is not a terminal).
TEST(TriageCommand, WritesOneRecordPerPdf) {
    TempDir dir;
    PdfBuilder two = base_document();
    // A second section adds an ink annotation and a page whose /Annots refers to it, so a.pdf has
    // two revisions.
    two.object(5, 0, ink_annotation(3)).object(3, 0, page(2, "/Annots [5 0 R]")).end_section();
    const std::string good = dir.write("a.pdf", two.bytes());
    // b.pdf has no %%EOF marker, so it counts as an error, and c.txt is skipped as not a PDF: 2
    // files, 1 error, 1 skipped.
    const std::string bad = dir.write("b.pdf", "%PDF-1.4 no end");
    dir.write("c.txt", "plain text");

    // path("") names the directory itself.
    ShellRun result = run_triage({dir.path(""), "--jobs", "2"});
    ASSERT_EQ(result.status, cli::ExitStatus::success) << result.err;
    std::vector<Json> lines = json_lines(result.out);
    ASSERT_EQ(lines.size(), 2U);

    cli::StringOutputSink list_out;
    ASSERT_TRUE(cli::write_list_json(*scan_document(good), list_out).ok());
    Json list = Json::parse(list_out.text());
    EXPECT_EQ(lines[0]["path"], good);
    EXPECT_EQ(lines[0]["size"], std::filesystem::file_size(good));
    // 64 characters is the length of a SHA-256 digest written in hexadecimal.
    EXPECT_EQ(lines[0]["sha256"].get<std::string>().size(), 64U);
    EXPECT_EQ(lines[0]["revisions"], list);
    EXPECT_EQ(lines[0]["history"], history::to_json(*history::read_history(good)));
    EXPECT_TRUE(lines[0]["error"].is_null());
    EXPECT_TRUE(lines[0]["history_error"].is_null());
    EXPECT_EQ(lines[1]["path"], bad);
    EXPECT_TRUE(lines[1]["revisions"].is_null());
    EXPECT_TRUE(lines[1]["history"].is_null());
    EXPECT_EQ(lines[1]["error"], "No %%EOF markers found. Not a valid PDF.");
    EXPECT_TRUE(lines[1]["history_error"].is_null());

    // No carriage return and a single newline: only the summary line, with no progress redrawn
    // over it.
    EXPECT_EQ(result.err.find('\r'), std::string::npos);
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1);
    EXPECT_EQ(result.err.rfind("Triaged 2 files (1 error), 1 skipped (not PDF): ", 0), 0U)
        << result.err;

    // --no-history: the same lines with the history null.
    lines[0]["history"] = nullptr;
    EXPECT_EQ(json_lines(run_triage({dir.path(""), "--no-history"}).out), lines);
}

TEST(TriageCommand, JsonlFileIsNotReplacedUnlessForced) {
    TempDir dir;
    std::filesystem::create_directories(dir.path("in"));
    dir.write("in/a.pdf", base_document().bytes());
    const std::string out = dir.write("out.jsonl", "keep me\n");

    ShellRun refused = run_triage({dir.path("in"), "--jsonl", out});
    // Without --force the existing file keeps its contents, and the message names it.
    EXPECT_EQ(refused.status, cli::ExitStatus::failure);
    EXPECT_EQ(refused.err,
              "ostrel: Output file " + out + " already exists. Use --force to overwrite.\n");
    EXPECT_EQ(read_file(out), "keep me\n");

    ShellRun forced = run_triage({dir.path("in"), "--jsonl", out, "--force"});
    ASSERT_EQ(forced.status, cli::ExitStatus::success) << forced.err;
    // With --jsonl the records go to the file and standard output stays empty.
    EXPECT_EQ(forced.out, "");
    EXPECT_EQ(json_lines(read_file(out)).size(), 1U);

    // A path that does not yet exist needs no --force and gets the same record.
    const std::string fresh = dir.path("fresh.jsonl");
    EXPECT_EQ(run_triage({dir.path("in"), "--jsonl", fresh}).status, cli::ExitStatus::success);
    EXPECT_EQ(read_file(fresh), read_file(out));
}

TEST(TriageCommand, UsageErrors) {
    // No directory, --jobs below 1, and --jsonl without a value are each usage errors.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {}, {"x", "--jobs", "0"}, {"x", "--jobs", "-1"}, {"x", "--jsonl"}}) {
        EXPECT_EQ(run_triage(args).status, cli::ExitStatus::usage) << args.size();
    }
}

// A sink that refuses every write, like a full disk.
class FailingSink final : public cli::OutputSink {
  public:
    Status write(std::string_view) override { return Error::from_errno(ENOSPC); }
};

TEST(TriageCommand, OutputFailureIsAFailure) {
    TempDir dir;
    dir.write("a.pdf", base_document().bytes());
    FailingSink out;
    cli::StringOutputSink err;
    cli::ExitStatus status = cli::run_shell({"ostrel", "triage", dir.path("")}, out, err);
    // A refused write on standard output is failure, not a status of its own, and is reported on
    // standard error.
    EXPECT_EQ(status, cli::ExitStatus::failure);
    EXPECT_NE(err.text().find("ostrel: cannot write to standard output: No space left"),
              std::string::npos)
        << err.text();
}

}  // namespace
}  // namespace ostrel::testing
