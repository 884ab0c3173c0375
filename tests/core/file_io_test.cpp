/*
 * Tests reading from sources that are not regular files, on POSIX. The fixture makes FIFOs in a
 * temporary directory, and the tests cover a FIFO with no writer, a FIFO fed by another thread, a
 * pipe holding more than a limit, and a character device. Opening must not block, and read_all
 * honours a stop token and a byte limit. Anything that is neither a regular file nor a pipe is
 * refused, whether opened through open_for_reading or wrapped from a raw descriptor.
 */
#include "core/platform/file_io.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/temp_dir.hpp"

namespace ostrel {
namespace {

using Clock = std::chrono::steady_clock;

class SpecialSources : public ::testing::Test {
  protected:
    std::string fifo() {
        std::string path = dir_.path("fifo");
        if (::mkfifo(path.c_str(), 0600) != 0) ADD_FAILURE() << "mkfifo failed";
        return path;
    }
    testing::TempDir dir_;
};

TEST_F(SpecialSources, AFifoWithoutAWriterWaitsOnlyUntilStopped) {
    const auto begin = Clock::now();
    auto file = open_for_reading(fifo());  // does not wait for a writer
    ASSERT_TRUE(file);
    std::stop_source stop;
    // Stop is requested after 50 ms, while read_all is waiting for a writer that never comes.
    std::jthread stopper([&stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stop.request_stop();
    });
    auto bytes = read_all(*file, stop.get_token());
    const auto waited = Clock::now() - begin;
    ASSERT_FALSE(bytes);
    EXPECT_TRUE(bytes.error().is_cancelled());
    // The 500 ms bound leaves room past the 50 ms stop yet catches a read that ignores it.
    EXPECT_LT(waited, std::chrono::milliseconds(500));
}

TEST_F(SpecialSources, AFifoIsReadToItsWritersEnd) {
    std::string path = fifo();
    auto file = open_for_reading(path);
    ASSERT_TRUE(file);
    std::jthread writer([path] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));  // the reader waits first
        int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        std::string text(100000, 'p');
        // Loops because write may accept fewer bytes than asked; a non-positive result ends the
        // writer.
        for (std::size_t at = 0; at < text.size();) {
            ssize_t put = ::write(fd, text.data() + at, text.size() - at);
            if (put <= 0) break;
            at += static_cast<std::size_t>(put);
        }
        ::close(fd);
    });
    // read_all returns only once the writer closes its end, so all 100000 bytes are expected.
    auto bytes = read_all(*file);
    ASSERT_TRUE(bytes) << bytes.error().message();
    EXPECT_TRUE(bytes->view() == std::string(100000, 'p')) << bytes->size() << " bytes";
}

TEST_F(SpecialSources, APipeIsReadUpToItsLimit) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    FileHandle reader(ends[0]);
    const std::string text(1000, 'x');
    ASSERT_EQ(::write(ends[1], text.data(), text.size()), 1000);  // fits in the pipe
    ::close(ends[1]);
    // The pipe holds 1000 bytes against a limit of 999, so the read fails instead of returning a
    // truncated result. {} is an empty stop token.
    auto bytes = read_all(reader, {}, 999);
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error().message(),
              "Input from a pipe is over 999 bytes; save it to a file first");
}

TEST_F(SpecialSources, DevicesAreRefusedWithoutBeingRead) {
    // A private node with the numbers of /dev/zero, which never ends.
    std::string zero = dir_.path("zero");
    // Creating device nodes needs privilege, so the test is skipped where mknod fails.
    if (::mknod(zero.c_str(), S_IFCHR | 0600, makedev(1, 5)) != 0) {
        GTEST_SKIP() << "cannot make device nodes here";
    }
    auto file = open_for_reading(zero);
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().message(), "Not a regular file or pipe");
    // Opened some other way, it is still not read.
    FileHandle opened(::open(zero.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(opened);
    auto bytes = read_all(opened);
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error().message(), "Not a regular file or pipe");
}

}  // namespace
}  // namespace ostrel
