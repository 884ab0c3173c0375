/*
 * Tests the `extract` subcommand, which writes the bytes of a source up to the end of one chosen
 * revision into an output file. The fixture writes a three-revision document plus a trailing
 * comment line into a temporary folder. Each test runs the command through `run` and then checks
 * the recorded writes, the failure text, the output bytes and the names left in the folder. The
 * cases cover choosing a revision by index or by end offset, refusals that must leave any output
 * untouched, `--force`, links, devices, fifos, folders and permission bits, a source changed
 * mid-copy, and memory that stays flat as the source grows.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "cli/output_file/output_writing.hpp"
#include "cli_test_support.hpp"
#include "core/platform/source_file.hpp"
#include "core/platform/whole_source.hpp"
#include "support/child_process.hpp"

namespace ostrel::testing {
namespace {

class Extract : public ::testing::Test {
  protected:
    // Puts "extract" and the source path in front of the caller's options, so each test passes
    // only what varies. The vector is taken by value, so the caller's copy is not changed.
    CliRun extract(std::vector<std::string> options) const {
        options.insert(options.begin(), {"extract", source});
        return run(options);
    }
    // The expected output for a revision is the first `end` bytes of the fixture. `fixture.ends`
    // holds one end offset per revision, in order.
    std::string prefix(std::uint64_t end) const { return fixture.bytes.substr(0, end); }

    // Members are initialised in declaration order, so `fixture` and `dir` exist before `source`
    // is built from both; reordering these lines would break `source`.
    ThreeRevisions fixture = three_revisions();
    TempDir dir;
    // Bytes after the last marker's line end belong to no revision.
    std::string source = dir.write("source.pdf", fixture.bytes + "% trailing comment\n");
    // Only a path: the file is not created, so tests can check that a refusal leaves no file.
    std::string output = dir.path("out.pdf");
};

// All three ways of choosing must give the same bytes for every k. This covers the index, the end
// offset, and an index given alongside an offset.
TEST_F(Extract, ByIndexAndByEndOffset) {
    for (int k = 1; k <= 3; ++k) {
        // `ends` is zero-based while revision indexes start at 1.
        const std::uint64_t end = fixture.ends[k - 1];
        for (const std::vector<std::string>& choice :
             {std::vector<std::string>{"-r", std::to_string(k)},
              std::vector<std::string>{"--end-offset", std::to_string(end)},
              // The index decides alone, even beside an offset that matches nothing.
              std::vector<std::string>{"-e", "1", "--revision-index", std::to_string(k)}}) {
            std::vector<std::string> options = choice;
            // `-f` is needed because the first choice for each k already creates `out.pdf`, and
            // the later choices must overwrite it.
            options.insert(options.end(), {"-o", output, "-f"});
            CliRun result = extract(options);
            ASSERT_TRUE(result.succeeded()) << result.failure();
            // Exactly one write, the success line; nothing else is printed.
            EXPECT_EQ(result.writes, std::vector<std::string>{
                                         "Successfully extracted revision to " + output + "\n"});
            // The streamed k and first option name which combination failed.
            EXPECT_EQ(read_file(output), prefix(end)) << k << " " << choice.front();
        }
    }
}

TEST_F(Extract, ResultListsAsTheChosenRevision) {
    ASSERT_TRUE(extract({"-r", "2", "-o", output}).succeeded());
    // The extracted file must list exactly as revisions 1 and 2 of the original do, selected with
    // two `-r` options.
    CliRun extracted = run({"list", output, "--summary-only"});
    CliRun original = run({"list", source, "--summary-only", "-r", "1", "-r", "2"});
    ASSERT_TRUE(extracted.succeeded()) << extracted.failure();
    std::string expected = original.output();
    // Only the header count differs. The source has 3 revisions and the extract has 2, so the
    // first 18 characters ("Revisions found: 3") are swapped.
    expected.replace(0, std::string("Revisions found: 3").size(), "Revisions found: 2");
    EXPECT_EQ(with_sorted_maps(extracted.output()), with_sorted_maps(expected));
}

TEST_F(Extract, KeepsTheWholeLineEndRun) {
    // The first `%%EOF` is followed by a run of line ends, "\r\n\r\n". Revision 1 must keep the
    // whole run and end just before "more".
    std::string bytes = "%PDF-1.7\n1 0 obj\n<< >>\nendobj\n%%EOF\r\n\r\nmore\n%%EOF\n";
    std::string crlf_source = dir.write("crlf.pdf", bytes);
    CliRun result = run({"extract", crlf_source, "-r", "1", "-o", output});
    ASSERT_TRUE(result.succeeded()) << result.failure();
    EXPECT_EQ(read_file(output), bytes.substr(0, bytes.find("more")));
}

// Each refused case runs twice, without an output file and with one holding "keep me". Both runs
// must print nothing and leave the folder as it was.
TEST_F(Extract, RefusesAndLeavesTheOutputAlone) {
    const std::string n = "3";
    const std::string end1 = std::to_string(fixture.ends[0]);
    struct Case {
        std::vector<std::string> options;
        std::string message;
    };
    // Index 0 and index 4 are out of range, and 4 still fails beside a valid offset. The largest
    // 64-bit value is echoed verbatim. An offset one byte short of a boundary, and offset 0, match
    // nothing. With neither option, the usage message is printed.
    const Case cases[] = {
        {{"-r", "0"}, "Revision index 0 out of range (1..3)"},
        {{"-r", "4", "-e", end1}, "Revision index 4 out of range (1..3)"},
        {{"-r", "18446744073709551615"}, "Revision index 18446744073709551615 out of range (1..3)"},
        {{"-e", std::to_string(fixture.ends[0] - 1)},
         "Offset " + std::to_string(fixture.ends[0] - 1) + " does not match any revision boundary"},
        {{"-e", "0"}, "Offset 0 does not match any revision boundary"},
        {{}, "Must provide either --revision-index or --end-offset"},
    };
    for (const Case& c : cases) {
        for (bool existing : {false, true}) {
            if (existing) dir.write("out.pdf", "keep me");
            std::vector<std::string> options = c.options;
            options.insert(options.end(), {"-o", output});
            CliRun result = extract(options);
            EXPECT_EQ(result.failure(), c.message);
            EXPECT_EQ(result.output(), "");
            if (existing) {
                EXPECT_EQ(read_file(output), "keep me");
                // Removing the kept file lets the check below expect only `source.pdf` in both
                // runs.
                std::filesystem::remove(output);
            }
            // No temporary or partial file may remain after a refusal.
            EXPECT_EQ(dir.names(), std::vector<std::string>{"source.pdf"}) << c.message;
        }
    }
}

TEST_F(Extract, ExistingOutputNeedsForce) {
    dir.write("out.pdf", "keep me");
    // Without `--force`, an existing output is refused and its content stays. With it, the file is
    // replaced and no extra name is left beside it.
    CliRun refused = extract({"-r", "1", "-o", output});
    EXPECT_EQ(refused.failure(),
              "Output file " + output + " already exists. Use --force to overwrite.");
    EXPECT_EQ(read_file(output), "keep me");

    CliRun forced = extract({"-r", "1", "-o", output, "--force"});
    ASSERT_TRUE(forced.succeeded()) << forced.failure();
    EXPECT_EQ(read_file(output), prefix(fixture.ends[0]));
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"out.pdf", "source.pdf"}));
}

TEST_F(Extract, OntoItsOwnSourceWithForce) {
    EXPECT_EQ(extract({"-r", "2", "-o", source}).failure(),
              "Output file " + source + " already exists. Use --force to overwrite.");
    // With `--force`, the source is replaced by its own prefix up to revision 2, and no other file
    // remains in the folder.
    CliRun result = extract({"-r", "2", "-o", source, "-f"});
    ASSERT_TRUE(result.succeeded()) << result.failure();
    EXPECT_EQ(read_file(source), prefix(fixture.ends[1]));
    EXPECT_EQ(dir.names(), std::vector<std::string>{"source.pdf"});
}

TEST_F(Extract, BadSource) {
    // `bad_sources` gives each unusable source path with the message it must produce.
    for (const BadSource& c : bad_sources(dir)) {
        // Checked before the output is looked at: an existing output changes nothing.
        for (bool existing : {false, true}) {
            if (existing) dir.write("out.pdf", "keep me");
            CliRun result = run({"extract", c.path, "-r", "1", "-o", output});
            EXPECT_EQ(result.failure(), c.message);
            EXPECT_EQ(result.output(), "");
            // The output exists afterwards only when the test created it beforehand.
            EXPECT_EQ(std::filesystem::exists(output), existing);
            if (existing) {
                EXPECT_EQ(read_file(output), "keep me");
            }
            // Runs in both branches. `std::filesystem::remove` returns false for a missing path,
            // so the run without an output is fine.
            std::filesystem::remove(output);
        }
    }
}

TEST_F(Extract, UnwritableOutputLeavesNoFile) {
    CliRun missing_folder = extract({"-r", "1", "-o", dir.path("no/such/folder/out.pdf")});
    // The failure is the system's text for the missing folder, and nothing is printed.
    EXPECT_EQ(missing_folder.failure(), "No such file or directory");
    EXPECT_EQ(missing_folder.output(), "");

    // The output names a folder: refused without --force, and cannot be replaced with it.
    std::filesystem::create_directory(dir.path("folder"));
    EXPECT_EQ(extract({"-r", "1", "-o", dir.path("folder")}).failure(),
              "Output file " + dir.path("folder") + " already exists. Use --force to overwrite.");
    // With `--force`, replacing a directory fails, and the folder stays empty.
    EXPECT_EQ(extract({"-r", "1", "-o", dir.path("folder"), "-f"}).failure(), "Is a directory");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path("folder")));
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"folder", "source.pdf"}));
}

TEST_F(Extract, ReadOnlyFolderLeavesNoFile) {
    // Skipped as root, since the permission refusal under test would not happen.
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
    std::string locked = dir.path("locked");
    std::filesystem::create_directory(locked);
    ::chmod(locked.c_str(), 0555);
    CliRun read_only = extract({"-r", "1", "-o", locked + "/out.pdf"});
    EXPECT_EQ(read_only.failure(), "Permission denied");
    EXPECT_TRUE(std::filesystem::is_empty(locked));
    ::chmod(locked.c_str(), 0755);
}

// Keeps the permission, setuid, setgid and sticky bits (mask 07777) and drops the file-type bits.
// The result of `stat` is not checked, so a missing path yields 0 from the zeroed struct.
mode_t mode_of(const std::string& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

TEST_F(Extract, PermissionBits) {
    // A new file gets 0666 less the umask.
    mode_t saved = ::umask(027);
    CliRun fresh = extract({"-r", "1", "-o", output});
    ::umask(saved);
    ASSERT_TRUE(fresh.succeeded()) << fresh.failure();
    EXPECT_EQ(mode_of(output), 0640U);

    // A replaced file keeps its own bits: a private file stays private.
    ::chmod(output.c_str(), 0600);
    ASSERT_TRUE(extract({"-r", "2", "-o", output, "-f"}).succeeded());
    EXPECT_EQ(mode_of(output), 0600U);
    EXPECT_EQ(read_file(output), prefix(fixture.ends[1]));
}

TEST_F(Extract, ThroughASymbolicLink) {
    // The link path already exists, so `--force` is needed. The write then goes through the link
    // into `real.pdf`.
    std::string real = dir.write("real.pdf", "old");
    std::string link = dir.path("link.pdf");
    std::filesystem::create_symlink(real, link);
    EXPECT_EQ(extract({"-r", "1", "-o", link}).failure(),
              "Output file " + link + " already exists. Use --force to overwrite.");

    CliRun result = extract({"-r", "1", "-o", link, "-f"});
    ASSERT_TRUE(result.succeeded()) << result.failure();
    EXPECT_EQ(result.output(), "Successfully extracted revision to " + link + "\n");
    EXPECT_TRUE(std::filesystem::is_symlink(link)) << "the link stays a link";
    EXPECT_EQ(read_file(real), prefix(fixture.ends[0]));
}

TEST_F(Extract, DeviceTargetIsWrittenThroughNotReplaced) {
    const std::string node = dir.path("null");
    // Creating a device node usually needs privileges, so failure skips the test instead of
    // failing it.
    if (::mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        GTEST_SKIP() << "this process may not make device nodes";
    CliRun result = extract({"-r", "1", "-o", node, "-f"});
    ASSERT_TRUE(result.succeeded()) << result.failure();
    // `lstat` does not follow links. The node must still be a character device with the same
    // device number, so it was written to, not replaced by a regular file.
    struct stat info {};
    ASSERT_EQ(::lstat(node.c_str(), &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));
    EXPECT_EQ(info.st_rdev, makedev(1, 3));
}

TEST_F(Extract, LongestOutputNameFits) {
    // The last path component is 251 + 4 = 255 characters long.
    const std::string long_output = dir.path(std::string(251, 'e') + ".pdf");
    CliRun result = extract({"-r", "1", "-o", long_output});
    ASSERT_TRUE(result.succeeded()) << result.failure();
    EXPECT_EQ(read_file(long_output), prefix(fixture.ends[0]));
}

TEST_F(Extract, FromAFifo) {
    const std::string fifo = dir.path("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a fifo for writing blocks until a reader opens it, so the writer runs on its own
    // thread. The `std::jthread` joins when the test ends.
    std::jthread writer([&] { std::ofstream(fifo, std::ios::binary) << fixture.bytes; });
    CliRun result = run({"extract", fifo, "-r", "2", "-o", output});
    ASSERT_TRUE(result.succeeded()) << result.failure();
    EXPECT_EQ(read_file(output), prefix(fixture.ends[1]));
}

// The source is read twice, for its ends and for the copy, or its copy is
// written from a mapping (restore): a file cut or rewritten meanwhile gives an
// error and no output, never a wrong one.
TEST_F(Extract, ASourceChangedBeforeTheCopyLeavesNoOutput) {
    struct Case {
        const char* what;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"cut", [&] { std::filesystem::resize_file(source, fixture.ends[0]); }},
        {"grown", [&] { std::ofstream(source, std::ios::binary | std::ios::app) << "%%EOF\n"; }},
    };
    // Each opens the source, lets `change` change it, then copies it.
    const std::function<Status(const std::function<void()>& change)> copies[] = {
        [&](const std::function<void()>& change) {
            // The first copier reads through an open source; the change happens after opening and
            // before the copy.
            auto opened = open_source(source);
            if (!opened) return Status(std::move(opened).error());
            change();
            return cli::write_prefix(output, *opened, source, fixture.ends[1]);
        },
        [&](const std::function<void()>& change) {
            auto mapped = WholeSource::open(source);
            if (!mapped) return Status(std::move(mapped).error());
            // Confirms that the mapped path really is being exercised.
            EXPECT_TRUE(mapped->mapped());
            change();
            return cli::write_prefix(output, *mapped, source, fixture.ends[1]);
        },
    };
    for (std::size_t copy = 0; copy < std::size(copies); ++copy) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (copy == 0 ? " read" : " mapped"));
            // The source is rewritten before each case, since the previous case changed it.
            dir.write("source.pdf", fixture.bytes);
            Status written = copies[copy](c.change);
            // A `Status` converts to false on failure; the copy must fail in every case.
            ASSERT_FALSE(written);
            EXPECT_EQ(written.error().message(),
                      "Failed to read " + source + ": it changed while it was read");
            // A failed copy leaves no output or temporary file.
            EXPECT_EQ(dir.names(), std::vector<std::string>{"source.pdf"});
        }
    }
}

// Peak memory, in bytes, of a child process that runs the command line with `args`.
std::optional<std::uint64_t> peak_memory_of(const std::vector<std::string>& args) {
    // The tests below treat an empty result as a failed run in the child.
    return peak_memory_of_child([&] { return run(args).succeeded(); });
}

TEST_F(Extract, MemoryDoesNotGrowWithTheSource) {
    // Half a gibibyte of trailing bytes, a hole in the file that costs no disk.
    std::string large = dir.write("large.pdf", fixture.bytes);
    // Extends the file to 512 << 20 = 536,870,912 bytes. Everything past the fixture is zero bytes
    // that belong to no revision.
    std::filesystem::resize_file(large, std::uint64_t{512} << 20);
    const std::optional<std::uint64_t> small_peak =
        peak_memory_of({"extract", source, "-r", "3", "-o", dir.path("small-out.pdf")});
    const std::optional<std::uint64_t> large_peak =
        peak_memory_of({"extract", large, "-r", "3", "-o", output});
    ASSERT_TRUE(small_peak && large_peak) << "an extract in a child process failed";
    // The large source's peak must stay below the small one's plus 32 MiB (33,554,432 bytes).
    EXPECT_LT(*large_peak, *small_peak + (std::uint64_t{32} << 20));
    EXPECT_EQ(read_file(output), prefix(fixture.ends[2]));
}

}  // namespace
}  // namespace ostrel::testing
