/*
 * Runs run_shell, which turns a command line into an ExitStatus and text on two sinks, and checks
 * the status, which stream gets the text and the "ostrel: " form of its errors. Many cases also
 * pass the same arguments to run from the shared support, which goes through run_cli's command
 * table, to show that the shell's extra rules, options and messages leave that table's results as
 * they were. Other tests cover the shell's own commands, help examples, a stop token requested
 * before the run, and output descriptors that are closed or whose reader has gone.
 */
#include "cli/shell/shell.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <stop_token>

#include "cli_test_support.hpp"

namespace ostrel::testing {
namespace {

struct ShellRun {
    cli::ExitStatus status;
    std::string out;
    std::string err;
};

// Prepends the program name so callers give only the command and its options; a
// default-constructed stop_token can never report a stop request.
ShellRun run_shell(std::vector<std::string> args, std::stop_token stop = {}) {
    args.insert(args.begin(), "ostrel");
    cli::StringOutputSink out, err;
    cli::ExitStatus status = cli::run_shell(args, out, err, stop);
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
    // Unlike run_cli, the shell treats no arguments and --help as success and prints the help on
    // standard output.
    const Case cases[] = {
        {{"--version"}, cli::ExitStatus::success, "ostrel " OSTREL_TEST_VERSION "\n", ""},
        {{}, cli::ExitStatus::success, "A triage-and-recovery toolkit", ""},
        {{"list", "--help"}, cli::ExitStatus::success, "List object-level changes", ""},
        {{"help", "extract"}, cli::ExitStatus::success, "Extract a chosen PDF revision", ""},
        {{"inspect", pdf}, cli::ExitStatus::success, "Revisions found: 1\n", ""},
        {{"list"}, cli::ExitStatus::usage, "", "pdf is required"},
        {{"list", pdf, "--max-details", "-1"}, cli::ExitStatus::usage, "", ""},
        {{"nope"}, cli::ExitStatus::usage, "", ""},
        {{"list", missing}, cli::ExitStatus::failure, "", "ostrel: cannot open '" + missing},
        // The shell's own subcommands reach their commands.
        {{"history", pdf}, cli::ExitStatus::success, "History of " + pdf, ""},
        {{"restore", pdf, "-o", dir.path("out.pdf")}, cli::ExitStatus::usage, "", ""},
        {{"triage", "--jobs", "1", pdf}, cli::ExitStatus::success, "{\"path\":", "Triaged 1 file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "(no arguments)" : c.args.front());
        ShellRun result = run_shell(c.args);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.out.rfind(c.out_starts, 0), 0U) << result.out;
        // rfind at position 0 is a prefix test, and an empty prefix matches any text, hence this
        // separate check that nothing was printed.
        if (c.out_starts.empty()) {
            EXPECT_EQ(result.out, "");
        }
        // Standard error says why a command did not succeed, and carries nothing
        // on success unless the command reports there (triage's summary line).
        EXPECT_EQ(result.err.empty(), c.status == cli::ExitStatus::success && c.err_starts.empty())
            << result.err;
        EXPECT_EQ(result.err.rfind(c.err_starts, 0), 0U) << result.err;
    }
}

// The shell's own option stays out of run_cli's command table.
TEST(Shell, VersionIsNotPartOfRunCliTable) {
    CliRun table_run = run({"--version"});
    // Through run_cli --version is an unknown option: a failure whose message names it.
    EXPECT_EQ(table_run.outcome.kind, cli::CliOutcome::Kind::failure);
    EXPECT_NE(table_run.outcome.message.find("--version"), std::string::npos);
}

// An operating system's error names the file and what was done with it,
// while run_cli keeps its message and carries the error beside it.
TEST(Shell, SystemErrorsNameTheFile) {
    TempDir dir;
    const std::string pdf = dir.write("one.pdf", base_document().bytes());
    const std::string missing = dir.path("missing.pdf");
    const std::string folder = dir.path("adir");
    std::filesystem::create_directory(folder);
    const std::string nowhere = dir.path("nodir/out.pdf");
    struct Case {
        std::vector<std::string> args;
        std::string shell_message;
        std::string run_cli_message;
        int errno_value;
        std::string path;
    };
    // run_cli's message for list on a directory and for extract into a missing folder is the
    // system text alone, while the shell always adds the action and the quoted path; os_error
    // carries the same errno and path either way.
    const Case cases[] = {
        {{"list", missing},
         "cannot open '" + missing + "': No such file or directory",
         "Failed to open " + missing,
         ENOENT,
         missing},
        {{"inspect", missing},
         "cannot open '" + missing + "': No such file or directory",
         "Failed to read " + missing,
         ENOENT,
         missing},
        {{"list", folder},
         "cannot read '" + folder + "': Is a directory",
         "Is a directory",
         EISDIR,
         folder},
        {{"inspect", folder},
         "cannot read '" + folder + "': Is a directory",
         "Failed to read " + folder,
         EISDIR,
         folder},
        {{"extract", folder, "-r", "1", "-o", dir.path("out.pdf")},
         "cannot read '" + folder + "': Is a directory",
         "Failed to read " + folder,
         EISDIR,
         folder},
        {{"extract", pdf, "-r", "1", "-o", nowhere},
         "cannot create '" + nowhere + "': No such file or directory",
         "No such file or directory",
         ENOENT,
         nowhere},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shell_message);
        ShellRun shell = run_shell(c.args);
        // Every case is a failure status with exactly one line on standard error.
        EXPECT_EQ(shell.status, cli::ExitStatus::failure);
        EXPECT_EQ(shell.err, "ostrel: " + c.shell_message + "\n");

        CliRun table_run = run(c.args);
        EXPECT_EQ(table_run.outcome.kind, cli::CliOutcome::Kind::failure);
        EXPECT_EQ(table_run.outcome.message, c.run_cli_message);
        // The errno and the path travel beside the message, so they survive even where the message
        // names neither.
        ASSERT_TRUE(table_run.outcome.os_error.has_value());
        EXPECT_EQ(table_run.outcome.os_error->os_code(), c.errno_value);
        EXPECT_EQ(table_run.outcome.os_error->path(), c.path);
    }
}

// The shell's own rules beside run_cli's table: a missing revision is a
// failure, extract needs its revision on the command line, inspect has --json.
TEST(Shell, OwnRulesLeaveRunCliTableAlone) {
    TempDir dir;
    const std::string pdf = dir.write("three.pdf", three_revisions().bytes);
    struct Case {
        std::vector<std::string> args;
        cli::ExitStatus shell_status;
        std::string shell_err;  // start of standard error
        bool run_cli_succeeds;
    };
    // Revisions exist as 1 to 3 here: run_cli succeeds on an index that is not found, while the
    // shell fails. In the second case 9 is given twice but named once, in first-given order with 0
    // after it, and the found revision 2 is left out.
    const Case cases[] = {
        {{"list", pdf, "-r", "4"},
         cli::ExitStatus::failure,
         "ostrel: Revision 4 not found (the file has 3 revisions)\n",
         true},
        {{"list", pdf, "-r", "9", "-r", "2", "-r", "0", "-r", "9", "--json"},
         cli::ExitStatus::failure,
         "ostrel: Revisions 9, 0 not found (the file has 3 revisions)\n",
         true},
        {{"list", pdf, "-r", "3"}, cli::ExitStatus::success, "", true},
        {{"extract", pdf, "-o", dir.path("out.pdf")},
         cli::ExitStatus::usage,
         "extract needs the revision: give -r,--revision-index or -e,--end-offset\n"
         "Usage: ostrel extract",
         false},
        {{"inspect", "--json", pdf}, cli::ExitStatus::success, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front() + " " + c.args.back());
        ShellRun shell = run_shell(c.args);
        EXPECT_EQ(shell.status, c.shell_status);
        EXPECT_EQ(shell.err.rfind(c.shell_err, 0), 0U) << shell.err;
        // A failing shell run prints nothing on standard output, even for list with --json.
        if (c.shell_status != cli::ExitStatus::success) {
            EXPECT_EQ(shell.out, "");
        }
        // inspect --json succeeds only through the shell, and extract without a revision fails
        // both ways, with different messages.
        EXPECT_EQ(run(c.args).succeeded(), c.run_cli_succeeds);
    }
    EXPECT_EQ(run({"extract", pdf, "-o", dir.path("out.pdf")}).failure(),
              "Must provide either --revision-index or --end-offset");
    // Neither extract run created out.pdf.
    EXPECT_EQ(dir.names(), std::vector<std::string>{"three.pdf"});
}

// inspect --json holds the text report's figures, one object per revision,
// in nlohmann-json's two-space layout.
TEST(Shell, InspectJsonHoldsTheTextReportsFigures) {
    TempDir dir;
    ThreeRevisions fixture = three_revisions();
    const std::string pdf = dir.write("three.pdf", fixture.bytes);
    ShellRun json = run_shell({"inspect", "--json", pdf});
    ASSERT_EQ(json.status, cli::ExitStatus::success) << json.err;
    const auto report = nlohmann::ordered_json::parse(json.out);
    // Dumping the parsed report with a two-space indent plus a newline gives back the exact
    // output, so the layout itself is checked, not only the values.
    EXPECT_EQ(report.dump(2) + "\n", json.out);
    ASSERT_EQ(report.size(), 3U);
    // The second revision starts where the first ends, and its length is the difference of the two
    // end offsets.
    EXPECT_EQ(report[1],
              nlohmann::ordered_json::parse(R"({
        "index": 2, "start_offset": )" + std::to_string(fixture.ends[0]) +
                                            R"(, "end_offset": )" +
                                            std::to_string(fixture.ends[1]) + R"(, "length": )" +
                                            std::to_string(fixture.ends[1] - fixture.ends[0]) +
                                            R"(,
        "trailer_prev": 371, "trailer_size": 6, "suspicious_marker_total": 3,
        "markers": {"type_annot": 1, "subtype_stamp": 0, "subtype_ink": 1, "ink_list": 1,
                    "apple_draw": 0, "apple_extras": 0, "apple_v2": 0, "mobile_user": 0}})"));
    // The first revision has no previous trailer, so its trailer_prev is null.
    EXPECT_TRUE(report[0]["trailer_prev"].is_null());
}

// Every help text of the shell ends with an example; run_cli's do not change.
TEST(Shell, HelpTextsHaveExamples) {
    for (std::string command :
         {"inspect", "list", "extract", "triage", "history", "restore", "help"}) {
        SCOPED_TRACE(command);
        ShellRun help = run_shell({command, "--help"});
        EXPECT_EQ(help.status, cli::ExitStatus::success);
        // Each shell help must contain Example: followed by a line that runs that same command.
        EXPECT_NE(help.out.find("Example:\n  ostrel " + command + " "), std::string::npos)
            << help.out;
        // run_cli returns its help as the failure message, and that text has no example.
        EXPECT_EQ(run({command, "--help"}).failure().find("Example:"), std::string::npos);
    }
    ShellRun top = run_shell({"--help"});
    for (std::string listed : {"inspect", "list", "extract", "help", "--version", "Exit status"}) {
        EXPECT_NE(top.out.find(listed), std::string::npos) << listed;
    }
    ShellRun list = run_shell({"list", "--help"});
    EXPECT_NE(list.out.find("the text report prints no objects"), std::string::npos) << list.out;
}

// A stop request ends any command as interrupted: no message, no output file.
TEST(Shell, StoppedCommandEndsAsInterrupted) {
    TempDir dir;
    const std::string pdf = dir.write("three.pdf", three_revisions().bytes);
    // The stop is already requested when each command starts.
    std::stop_source stop;
    stop.request_stop();
    for (std::vector<std::string> args :
         {std::vector<std::string>{"list", pdf},
          {"list", "--json", pdf},
          {"inspect", pdf},
          {"extract", pdf, "-r", "1", "-o", dir.path("out.pdf")},
          {"history", pdf},
          {"history", "--json", pdf},
          {"restore", pdf, "--version", "1", "-o", dir.path("restored.pdf")}}) {
        SCOPED_TRACE(args.front());
        ShellRun stopped = run_shell(args, stop.get_token());
        // Status interrupted with nothing on standard error; standard output is not checked.
        EXPECT_EQ(stopped.status, cli::ExitStatus::interrupted);
        EXPECT_EQ(stopped.err, "");
    }
    // Neither extract nor restore left its output file.
    EXPECT_EQ(dir.names(), std::vector<std::string>{"three.pdf"});
}

// A reader that went away ends the command quietly; a standard output that is
// not open is a one-line error.
TEST(Shell, ClosedOutputs) {
    TempDir dir;
    const std::string pdf = dir.write("three.pdf", three_revisions().bytes);
    // As in the Python process that runs the shell: SIGPIPE is ignored, writes fail with EPIPE.
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previous);
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ::close(ends[0]);
    for (cli::Buffering buffering : {cli::Buffering::lines, cli::Buffering::blocks}) {
        cli::FdOutputSink out(ends[1], buffering);
        cli::StringOutputSink err;
        // Both buffering modes end as broken_pipe with standard error empty, so a reader going
        // away is not reported.
        EXPECT_EQ(cli::run_shell({"ostrel", "inspect", pdf}, out, err),
                  cli::ExitStatus::broken_pipe);
        EXPECT_EQ(err.text(), "");
    }
    ::close(ends[1]);
    ::sigaction(SIGPIPE, &previous, nullptr);

    // Once closed, the number is no longer open, and writes to it fail with EBADF.
    int unused = ::open(pdf.c_str(), O_RDONLY);  // a number that is surely not open once closed
    ASSERT_GE(unused, 0);
    ::close(unused);
    cli::FdOutputSink closed(unused, cli::Buffering::blocks);
    cli::StringOutputSink err;
    // Unlike a broken pipe this is an ordinary failure, with one line naming standard output and
    // the system text.
    EXPECT_EQ(cli::run_shell({"ostrel", "list", pdf}, closed, err), cli::ExitStatus::failure);
    EXPECT_EQ(err.text(), "ostrel: cannot write to standard output: Bad file descriptor\n");
}

}  // namespace
}  // namespace ostrel::testing
