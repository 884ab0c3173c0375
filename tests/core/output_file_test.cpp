/*
 * Checks OutputFile against each kind of thing a target path can name. Regular files are replaced
 * with the new bytes while their permission bits and owners stay, links are followed to the file
 * they name and stay links, character devices and FIFOs are written through, and block devices,
 * sockets and folders are refused with a set message. Every write goes create, write, then commit,
 * as write_output does, and the new bytes get a name only at the commit, so a process killed
 * before it leaves the folder as it was. The last test covers TemporaryFile's named fallback
 * directly.
 */
#include "core/platform/output_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/platform/output_target.hpp"
#include "core/platform/temporary_file.hpp"
#include "rewrite_test_support.hpp"

namespace ostrel {
namespace {

using testing::read_file;
using testing::TempDir;

// Writes `bytes` through an OutputFile at `target` and commits.
Status write_output(const std::string& target, const std::string& bytes,
                    std::stop_token stop = {}) {
    // A failed create stops here with its error; nothing has been written yet, so the target is
    // untouched.
    Result<OutputFile> output = OutputFile::create(target, stop);
    if (!output) return std::move(output).error();
    // A failed write returns before the commit, so a partly written file never takes the target's
    // name.
    if (Status written = output->write(bytes); !written) return written;
    // The commit's status is the result; the tests below expect the bytes to appear at the target
    // only after this step.
    return output->commit();
}

// lstat reports a link itself, not the file it names, which the checks on nodes and links rely on;
// on failure the EXPECT records it and the zeroed struct is returned.
struct stat status_of(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info;
}

// 07777 keeps the permission, setuid, setgid and sticky bits and drops the file type, so a file
// made 0640 yields exactly 0640.
mode_t permission_bits(const std::string& path) { return status_of(path).st_mode & 07777; }

// A device node, made in the test's folder (never in /dev). False where the
// process may not make one.
bool make_node(const std::string& path, mode_t type, unsigned major, unsigned minor) {
    // Mode 0666 is asked for and the umask may narrow it; making device nodes is usually refused
    // without privilege, and the false return lets the caller skip.
    return ::mknod(path.c_str(), type | 0666, makedev(major, minor)) == 0;
}

// A socket bound to `path`, open while the holder lives.
class BoundSocket {
  public:
    // If socket fails, fd_ is -1 and the bind below fails, which the EXPECT reports.
    explicit BoundSocket(const std::string& path) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Copies at most one byte less than sun_path holds, so the zeroed address always ends in a
        // NUL; a longer path would be cut short.
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        // Binding to a path creates a socket node in the folder, which the refusal case writes to
        // and the final listing expects.
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    ~BoundSocket() { ::close(fd_); }

  private:
    int fd_;
};

// ---- What is at the target: replaced, followed, written through or refused ----

TEST(OutputFile, ReplacesAFileKeepingItsBitsAndFollowsLinks) {
    TempDir dir;
    std::filesystem::create_directory(dir.path("sub"));
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* target;   // the path written to
        const char* written;  // where the bytes land
        mode_t mode;
    };
    // With umask 027, a new file asked for with 0666 gets 0666 & ~027 = 0640, the mode both the
    // new-file and dangling-link cases expect; the old mask is put back after the loop.
    const mode_t old_mask = ::umask(027);
    // The cases run in order in one folder, each arrange adding its own names, so the listing at
    // the end holds what all of them made.
    const Case cases[] = {
        {"new_file_gets_0666_less_the_umask", [] {}, "new.pdf", "new.pdf", 0640},
        {"private_file_stays_private",
         [&] {
             dir.write("private.pdf", "old");
             ::chmod(dir.path("private.pdf").c_str(), 0600);
         },
         "private.pdf", "private.pdf", 0600},
        {"open_file_stays_open",
         [&] {
             dir.write("open.pdf", "old");
             ::chmod(dir.path("open.pdf").c_str(), 0666);
         },
         "open.pdf", "open.pdf", 0666},
        {"link_to_a_file_in_another_folder",
         [&] {
             dir.write("sub/real.pdf", "old");
             ::chmod(dir.path("sub/real.pdf").c_str(), 0604);
             // An absolute link into sub: the bytes must land in sub/real.pdf while link.pdf stays
             // a link.
             std::filesystem::create_symlink(dir.path("sub/real.pdf"), dir.path("link.pdf"));
         },
         "link.pdf", "sub/real.pdf", 0604},
        {"chain_of_relative_links",
         [&] {
             dir.write("sub/chained.pdf", "old");
             ::chmod(dir.path("sub/chained.pdf").c_str(), 0644);
             // Relative link targets resolve from the folder holding the link: sub/second names
             // sub/chained.pdf, and first, in the top folder, names sub/second, so a write to
             // first goes two links deep.
             std::filesystem::create_symlink("chained.pdf", dir.path("sub/second"));
             std::filesystem::create_symlink("sub/second", dir.path("first"));
         },
         "first", "sub/chained.pdf", 0644},
        {"dangling_link_makes_the_file_it_names",
         [&] { std::filesystem::create_symlink("sub/later.pdf", dir.path("dangling")); },
         "dangling", "sub/later.pdf", 0640},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        // Taken before the write, so the check after it can tell a link that was replaced by a
        // regular file from one that stayed.
        const bool link = std::filesystem::is_symlink(dir.path(c.target));
        Status written = write_output(dir.path(c.target), "new bytes");
        ASSERT_TRUE(written) << written.error().message();
        EXPECT_EQ(read_file(dir.path(c.written)), "new bytes");
        EXPECT_EQ(permission_bits(dir.path(c.written)), c.mode);
        EXPECT_EQ(std::filesystem::is_symlink(dir.path(c.target)), link) << "a link stays a link";
    }
    ::umask(old_mask);
    // The top folder holds only the names the cases made: no temporary file is left behind, and
    // the real files stay inside sub.
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"dangling", "first", "link.pdf", "new.pdf",
                                                     "open.pdf", "private.pdf", "sub"}));
}

TEST(OutputFile, ReplacementKeepsTheOwners) {
    // Giving a file to other ids needs root, so other users skip.
    if (::geteuid() != 0) GTEST_SKIP() << "only root gives files to others";
    TempDir dir;
    const std::string target = dir.write("theirs.pdf", "old");
    // Owner and group differ from the test's own, so finding them afterwards shows the replacement
    // carried them over rather than taking the writer's.
    ASSERT_EQ(::chown(target.c_str(), 4321, 4322), 0);
    ::chmod(target.c_str(), 0640);
    ASSERT_TRUE(write_output(target, "new"));
    const struct stat info = status_of(target);
    EXPECT_EQ(info.st_uid, 4321u);
    EXPECT_EQ(info.st_gid, 4322u);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST(OutputFile, DevicesAndFifosAreWrittenThroughOthersRefused) {
    TempDir dir;
    const std::string null_node = dir.path("null");
    const std::string full_node = dir.path("full");
    const std::string block_node = dir.path("block");
    // The test needs all three nodes, so one refusal skips it whole.
    if (!make_node(null_node, S_IFCHR, 1, 3) || !make_node(full_node, S_IFCHR, 1, 7) ||
        !make_node(block_node, S_IFBLK, 7, 250)) {
        GTEST_SKIP() << "this process may not make device nodes";
    }
    const std::string fifo = dir.path("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Lives to the end of the test, so the socket node stays bound during its write and the later
    // type check.
    BoundSocket socket(dir.path("socket"));
    std::filesystem::create_directory(dir.path("folder"));
    // A link to the null node: the write must follow it and write through, leaving the link in
    // place.
    std::filesystem::create_symlink(null_node, dir.path("link-to-null"));

    struct Case {
        const char* name;
        std::string target;
        std::string failure;  // empty: written
    };
    const Case cases[] = {
        {"character_device_takes_the_bytes", null_node, ""},
        {"through_a_link", dir.path("link-to-null"), ""},
        {"character_device_reports_its_error", full_node, "No space left on device"},
        {"fifo_without_reader", fifo,
         "Cannot write to " + fifo + ": no process is reading from the FIFO"},
        {"block_device", block_node,
         "Cannot write to " + block_node + ": it is a block device, not a file"},
        {"socket", dir.path("socket"),
         "Cannot write to " + dir.path("socket") + ": it is a socket, not a file"},
        {"directory", dir.path("folder"), "Is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case must finish within five seconds, so a FIFO with no reader has to fail at once
        // rather than wait for one.
        const auto started = std::chrono::steady_clock::now();
        Status written = write_output(c.target, std::string(100'000, 'x'));
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
        if (c.failure.empty()) {
            EXPECT_TRUE(written) << written.error().message();
        } else {
            // A refusal must come back as an error whose message matches the case word for word.
            ASSERT_FALSE(written);
            EXPECT_EQ(written.error().message(), c.failure);
        }
    }
    // Every node is still what it was: nothing was put in its place.
    for (const auto& [name, type, device] :
         {std::tuple{"null", S_IFCHR, makedev(1, 3)}, std::tuple{"full", S_IFCHR, makedev(1, 7)},
          std::tuple{"block", S_IFBLK, makedev(7, 250)}}) {
        const struct stat info = status_of(dir.path(name));
        EXPECT_EQ(info.st_mode & S_IFMT, static_cast<mode_t>(type)) << name;
        EXPECT_EQ(info.st_rdev, device) << name;
    }
    EXPECT_TRUE(S_ISFIFO(status_of(fifo).st_mode));
    EXPECT_TRUE(S_ISSOCK(status_of(dir.path("socket")).st_mode));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.path("link-to-null")));
    // Only the arranged names remain: no temporary file was left for any target.
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"block", "fifo", "folder", "full",
                                                     "link-to-null", "null", "socket"}));
}

TEST(OutputFile, FifoWithAReader) {
    TempDir dir;
    const std::string fifo = dir.path("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string bytes(1'000'000, 'p');  // far more than a pipe holds

    // A reader that takes everything: it gets every byte.
    {
        // O_NONBLOCK lets the read end open with no writer present; opening it before create means
        // a reader is there when the FIFO is opened for writing.
        const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        // The drain runs on its own thread, since the write below blocks whenever the pipe is
        // full.
        auto drained = std::async(std::launch::async, [reader] {
            std::string got;
            char buffer[65536];
            // Until the writer has come and gone: before it opens the FIFO, a read
            // finds no writer and reports the end too. A deadline keeps a failed
            // write from hanging the test.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (std::chrono::steady_clock::now() < deadline) {
                const ssize_t n = ::read(reader, buffer, sizeof buffer);
                if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
                // A read of 0 before any data only means no writer has opened yet; after data it
                // means the writer has closed, and the drain ends.
                if (n == 0 && !got.empty()) break;
                // With a writer present and the pipe empty, the non-blocking read fails instead of
                // waiting, so the loop sleeps briefly before trying again.
                if (n <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            ::close(reader);
            return got;
        });
        Status written = write_output(fifo, bytes);
        ASSERT_TRUE(written) << written.error().message();
        // get waits for the drain to end, and every byte must have come through in order.
        EXPECT_EQ(drained.get(), bytes);
    }
    // A reader that stops reading: the write waits, and a stop ends the wait.
    {
        // This reader is never read from, so once the pipe fills the write has nowhere to go.
        const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        std::stop_source stop;
        // The stop arrives after 100 ms, while the write is waiting on the full pipe.
        auto stopper = std::async(std::launch::async, [&stop] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            stop.request_stop();
        });
        // The token is passed to create, and the waiting write must notice the stop and end with a
        // cancelled error rather than block.
        Status written = write_output(fifo, bytes, stop.get_token());
        ASSERT_FALSE(written);
        EXPECT_TRUE(written.error().is_cancelled());
        ::close(reader);
    }
    // A reader that leaves: a clear error, and the process lives on (no SIGPIPE).
    {
        const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        // Created while the reader is open, so opening succeeds; closing the reader before the
        // write leaves the FIFO with none.
        Result<OutputFile> output = OutputFile::create(fifo);
        ASSERT_TRUE(output) << output.error().message();
        ::close(reader);
        Status written = output->write(bytes);
        ASSERT_FALSE(written);
        // The write fails with the pipe error's message, and the test process running on shows
        // that no SIGPIPE killed it.
        EXPECT_EQ(written.error().message(), "Broken pipe");
    }
    // The FIFO is still there and still a FIFO after all three writes.
    EXPECT_TRUE(S_ISFIFO(status_of(fifo).st_mode));
}

// ---- Temporary files ----

TEST(OutputFile, NothingIsNamedUntilTheCommit) {
    TempDir dir;
    const std::string target = dir.write("out.pdf", "previous");
    Result<OutputFile> output = OutputFile::create(target);
    ASSERT_TRUE(output) << output.error().message();
    // Three million bytes are written but not yet committed.
    ASSERT_TRUE(output->write(std::string(3'000'000, 'n')));
    // A process killed now leaves nothing: the new file has no name yet.
    EXPECT_EQ(dir.names(), std::vector<std::string>{"out.pdf"});
    EXPECT_EQ(read_file(target), "previous");
    // Only the commit puts the new bytes under the target's name.
    ASSERT_TRUE(output->commit());
    // Still a single name: the new file took the target's place and no temporary name remains.
    EXPECT_EQ(dir.names(), std::vector<std::string>{"out.pdf"});
    EXPECT_EQ(read_file(target).size(), 3'000'000u);
}

TEST(OutputFile, AKilledProcessLeavesNothing) {
    TempDir dir;
    const std::string target = dir.write("out.pdf", "previous");
    const std::string bytes(8'000'000, 'k');
    // The child writes without committing and then kills itself, so no destructor or other cleanup
    // in it runs.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Result<OutputFile> output = OutputFile::create(target);
        // The write's result doesn't matter: the child dies either way.
        if (output) (void)output->write(bytes);
        ::raise(SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The child ended by a signal, so nothing past the raise ran.
    ASSERT_TRUE(WIFSIGNALED(status));
    // Only the original name is left and it holds the old bytes, so the unfinished file never had
    // a name in the folder.
    EXPECT_EQ(dir.names(), std::vector<std::string>{"out.pdf"});
    EXPECT_EQ(read_file(target), "previous");
}

TEST(OutputFile, LongestNamesFit) {
    TempDir dir;
    // Lengths up to 255 bytes, the usual limit for one name; each must still be written under its
    // full name.
    for (std::size_t length : {240, 241, 255}) {
        // Length minus four L's plus ".pdf" makes a name of exactly that length; 255 gives 251
        // L's.
        const std::string name = std::string(length - 4, 'L') + ".pdf";
        Status written = write_output(dir.path(name), "long");
        ASSERT_TRUE(written) << length << ": " << written.error().message();
        EXPECT_EQ(read_file(dir.path(name)), "long");
    }
    // Three files and nothing else: no temporary name was left behind.
    EXPECT_EQ(dir.names().size(), 3u);
}

TEST(TemporaryFile, NamedFallbackHasAShortHiddenNameAndCleansUp) {
    TempDir dir;
    // A path-only handle to the folder, whose descriptor create_named takes as the folder to make
    // the file in.
    FileHandle folder(::open(dir.path("").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder);
    {
        Result<TemporaryFile> dropped = TemporaryFile::create_named(folder.fd(), 0644, "x");
        ASSERT_TRUE(dropped) << dropped.error().message();
        // The name carries the temporary prefix and is at most 20 bytes, however long the final
        // name will be.
        EXPECT_TRUE(dropped->name().starts_with(kTemporaryPrefix));
        EXPECT_LE(dropped->name().size(), 20u);
        // While it lives, the file is in the folder under that short name.
        EXPECT_EQ(dir.names(), std::vector<std::string>{dropped->name()});
    }
    EXPECT_TRUE(dir.names().empty()) << "dropping the file removes it";

    // A 255-byte final name, far longer than the temporary one.
    const std::string name = std::string(255, 'F');
    Result<TemporaryFile> kept = TemporaryFile::create_named(folder.fd(), 0600, "x");
    ASSERT_TRUE(kept) << kept.error().message();
    ASSERT_EQ(::write(kept->file().fd(), "named", 5), 5);
    // finish_as moves the file to its final name; the written bytes and the creation mode 0600
    // must come with it.
    ASSERT_TRUE(kept->finish_as(name));
    EXPECT_EQ(dir.names(), std::vector<std::string>{name});
    EXPECT_EQ(read_file(dir.path(name)), "named");
    EXPECT_EQ(permission_bits(dir.path(name)), 0600u);
}

}  // namespace
}  // namespace ostrel
