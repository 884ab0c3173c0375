#include "cli/shell.hpp"

#include <gtest/gtest.h>

#include "cli_test_support.hpp"

namespace ostrel::testing {
namespace {

struct ShellRun {
    cli::ExitStatus status;
    std::string out;
    std::string err;
};

ShellRun run_shell(std::vector<std::string> args) {
    args.insert(args.begin(), "ostrel");
    cli::StringOutputSink out, err;
    cli::ExitStatus status = cli::run_shell(args, out, err);
    return {status, out.text(), err.text()};
}

// Which stream each outcome goes to, and its status, decided by the command itself.
TEST(Shell, StatusAndStreamFollowTheOutcome) {
    TempDir dir;
    const std::string pdf = dir.write("one.pdf", base_document().bytes());
    const std::string missing = dir.path("missing.pdf");
    struct Case {
        std::vector<std::string> args;
        cli::ExitStatus status;
        std::string out_starts;  // "" when nothing may be printed there
        std::string err_starts;
    };
    const Case cases[] = {
        {{"--version"}, cli::ExitStatus::success, "ostrel " OSTREL_TEST_VERSION "\n", ""},
        {{}, cli::ExitStatus::success, "A triage-and-recovery toolkit", ""},
        {{"list", "--help"}, cli::ExitStatus::success, "List object-level changes", ""},
        {{"help", "extract"}, cli::ExitStatus::success, "Extract a chosen PDF revision", ""},
        {{"inspect", pdf}, cli::ExitStatus::success, "Revisions found: 1\n", ""},
        {{"list"}, cli::ExitStatus::usage, "", "pdf is required"},
        {{"list", pdf, "--max-details", "-1"}, cli::ExitStatus::usage, "", ""},
        {{"nope"}, cli::ExitStatus::usage, "", ""},
        {{"list", missing}, cli::ExitStatus::failure, "", "ostrel: Failed to open " + missing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "(no arguments)" : c.args.front());
        ShellRun result = run_shell(c.args);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.out.rfind(c.out_starts, 0), 0U) << result.out;
        if (c.out_starts.empty()) {
            EXPECT_EQ(result.out, "");
        }
        // Standard error carries something exactly when the command did not succeed.
        EXPECT_EQ(result.err.empty(), c.status == cli::ExitStatus::success) << result.err;
        EXPECT_EQ(result.err.rfind(c.err_starts, 0), 0U) << result.err;
    }
}

// The shell's own option stays out of the specified command table.
TEST(Shell, VersionIsNotPartOfTheSpecifiedTable) {
    CliRun specified = run({"--version"});
    EXPECT_EQ(specified.outcome.kind, cli::CliOutcome::Kind::failure);
    EXPECT_NE(specified.outcome.message.find("--version"), std::string::npos);
}

}  // namespace
}  // namespace ostrel::testing
