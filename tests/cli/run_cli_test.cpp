/*
 * Runs run_cli on argument lists and checks the CliOutcome it returns: success with an empty
 * message, failure carrying help or a command's outermost message, and internal_failure once a
 * write to the output sink fails. The local FailingSink counts write attempts to show that writing
 * stops at the first failure. An FdOutputSink over a file or /dev/full shows the operating
 * system's text reaching the message.
 */
#include "cli/command_line/run_cli.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli_test_support.hpp"

namespace ostrel::testing {
namespace {

using Kind = cli::CliOutcome::Kind;

TEST(RunCli, OutcomeKinds) {
    TempDir dir;
    std::string pdf = dir.write("one.pdf", base_document().bytes());

    CliRun ok = run({"inspect", pdf});
    EXPECT_EQ(ok.outcome.kind, Kind::success);
    EXPECT_EQ(ok.outcome.message, "");

    // Help is shown through the failure path, and nothing is printed.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"--help"}, {"list", "-h"}}) {
        CliRun help = run(args);
        EXPECT_EQ(help.outcome.kind, Kind::failure);
        EXPECT_NE(help.outcome.message.find("Usage: ostrel"), std::string::npos);
        EXPECT_EQ(help.writes.size(), 0U);
    }

    // The option value 1.5 is refused before any command runs, so the sink receives no write.
    CliRun parse_error = run({"list", pdf, "--max-details", "1.5"});
    EXPECT_EQ(parse_error.outcome.kind, Kind::failure);
    EXPECT_EQ(parse_error.writes.size(), 0U);

    // A command failure carries its outermost message alone, not its causes.
    CliRun failed = run({"inspect", dir.path("missing.pdf")});
    EXPECT_EQ(failed.outcome.kind, Kind::failure);
    EXPECT_EQ(failed.outcome.message, "Failed to read " + dir.path("missing.pdf"));
}

// An empty vector lacks even the program name; the prefix check with rfind at position 0 requires
// the help text to begin with the toolkit's description.
TEST(RunCli, EmptyArgumentVectorShowsHelp) {
    cli::StringOutputSink out;
    cli::CliOutcome outcome = cli::run_cli({}, out);
    EXPECT_EQ(outcome.kind, Kind::failure);
    EXPECT_EQ(outcome.message.rfind("A triage-and-recovery toolkit", 0), 0U) << outcome.message;
}

// Accepts `allowed` writes, then fails every write; counts the attempts.
class FailingSink final : public cli::OutputSink {
  public:
    // The first allowed writes succeed; attempts counts every call, failed ones included, so a
    // test can see whether writing went on after the failure.
    explicit FailingSink(int allowed) : allowed_(allowed) {}
    Status write(std::string_view) override {
        ++attempts;
        // With allowed 3, calls 1 to 3 succeed and call 4 returns EPIPE, whose system text is
        // Broken pipe.
        if (attempts > allowed_) return Error::from_errno(EPIPE);
        return {};
    }
    int attempts = 0;

  private:
    int allowed_;
};

TEST(RunCli, FailedOutputStopsTheCommandAsAnInternalFailure) {
    TempDir dir;
    ThreeRevisions fixture = three_revisions();
    std::string pdf = dir.write("three.pdf", fixture.bytes);
    const std::vector<std::vector<std::string>> commands = {
        {"ostrel", "inspect", pdf},
        {"ostrel", "list", pdf},
        {"ostrel", "list", "--json", pdf},
        {"ostrel", "extract", pdf, "-r", "1", "-o", dir.path("out.pdf"), "-f"},
    };
    for (const auto& args : commands) {
        for (int allowed : {0, 3}) {
            // By this condition the three-write case runs only for inspect: every other command
            // has args[1] other than inspect and args[2] other than list.
            if (allowed > 0 && args[1] != "inspect" && args[2] != "list") continue;
            FailingSink out(allowed);
            cli::CliOutcome outcome = cli::run_cli(args, out);
            EXPECT_EQ(outcome.kind, Kind::internal_failure) << args[1];
            EXPECT_EQ(outcome.message, "Failed to write to standard output: Broken pipe");
            // With allowed 0 one attempt is expected, with allowed 3 four.
            EXPECT_EQ(out.attempts, allowed + 1) << "no write after the failed one";
        }
    }
}

TEST(RunCli, WritesToAFileDescriptor) {
    TempDir dir;
    std::string pdf = dir.write("three.pdf", three_revisions().bytes);
    std::string captured = dir.path("stdout.txt");
    int fd = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    cli::FdOutputSink out(fd);
    cli::CliOutcome outcome = cli::run_cli({"ostrel", "inspect", pdf}, out);
    ::close(fd);
    EXPECT_EQ(outcome.kind, Kind::success) << outcome.message;
    // The file is read while the sink still exists, so all output must have reached the descriptor
    // by the time run_cli returns.
    EXPECT_EQ(read_file(captured), run({"inspect", pdf}).output());

    // On Linux every write to /dev/full fails with ENOSPC, so its system text is carried into the
    // message.
    int full = ::open("/dev/full", O_WRONLY);
    if (full < 0) GTEST_SKIP() << "no /dev/full";
    cli::FdOutputSink no_space(full);
    outcome = cli::run_cli({"ostrel", "inspect", pdf}, no_space);
    ::close(full);
    EXPECT_EQ(outcome.kind, Kind::internal_failure);
    EXPECT_EQ(outcome.message, "Failed to write to standard output: No space left on device");
}

TEST(RunCli, UnreadableSource) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads files without read permission";
    TempDir dir;
    std::string pdf = dir.write("locked.pdf", base_document().bytes());
    ::chmod(pdf.c_str(), 0200);
    EXPECT_EQ(run({"inspect", pdf}).failure(), "Failed to read " + pdf);
    EXPECT_EQ(run({"list", pdf}).failure(), "Failed to open " + pdf);
    EXPECT_EQ(run({"extract", pdf, "-r", "1", "-o", dir.path("out.pdf")}).failure(),
              "Failed to read " + pdf);
    // Extract left no output file behind.
    EXPECT_EQ(dir.names(), std::vector<std::string>{"locked.pdf"});
}

}  // namespace
}  // namespace ostrel::testing
