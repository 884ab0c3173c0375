#include "cli/report_output/output_sink.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "cli_test_support.hpp"

namespace ostrel::testing {
namespace {

// Lines reach the file at once; blocks wait for a full block or flush(), and
// reach it in order.
TEST(FdOutputSink, LinesAtOnceBlocksWhenFullOrFlushed) {
    TempDir dir;
    const std::string path = dir.path("out.txt");
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);

    cli::FdOutputSink lines(fd, cli::Buffering::lines);
    ASSERT_TRUE(lines.write("one\n").ok());
    EXPECT_EQ(read_file(path), "one\n");

    cli::FdOutputSink blocks(fd, cli::Buffering::blocks);
    ASSERT_TRUE(blocks.write("two\n").ok());
    EXPECT_EQ(read_file(path), "one\n");
    ASSERT_TRUE(blocks.flush().ok());
    EXPECT_EQ(read_file(path), "one\ntwo\n");

    // Many small lines go out in blocks, the rest on flush; a long write
    // goes straight through after what is held.
    const std::string line(99, 'x');
    std::string expected = "one\ntwo\n";
    for (int i = 0; i < 2000; ++i) {
        ASSERT_TRUE(blocks.write(line + "\n").ok());
        expected += line + "\n";
    }
    const std::size_t written = read_file(path).size();
    EXPECT_GT(written, 8U);
    EXPECT_LT(written, expected.size());
    const std::string long_text(200000, 'y');
    ASSERT_TRUE(blocks.write(long_text + "\n").ok());
    expected += long_text + "\n";
    EXPECT_EQ(read_file(path), expected);
    ASSERT_TRUE(blocks.write("end\n").ok());
    ASSERT_TRUE(blocks.flush().ok());
    EXPECT_EQ(read_file(path), expected + "end\n");
    ::close(fd);
}

TEST(FdOutputSink, FailureIsReportedOnce) {
    TempDir dir;
    int fd = ::open(dir.write("in.txt", "").c_str(), O_RDONLY | O_CLOEXEC);  // cannot be written
    ASSERT_GE(fd, 0);
    cli::FdOutputSink blocks(fd, cli::Buffering::blocks);
    ASSERT_TRUE(blocks.write("held\n").ok());
    Status flushed = blocks.flush();
    ASSERT_FALSE(flushed.ok());
    EXPECT_EQ(flushed.error().os_code(), EBADF);
    EXPECT_TRUE(blocks.flush().ok()) << "the failed bytes are not written again";
    ::close(fd);
}

}  // namespace
}  // namespace ostrel::testing
