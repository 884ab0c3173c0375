/*
 * Checks find_revision_ends, the windowed pass over a SourceReader, against an in-memory reference
 * that maps each "%%EOF" found by find_eof_markers through revision_end. The fixture writes each
 * input to a temporary file and opens a SourceReader on it. Further tests show that a FIFO is read
 * once and then served again on later passes and reads, that appending to a file after opening
 * makes check_unchanged fail, and that an already-requested stop returns a cancelled error.
 */
#include "core/scan/revision_ends.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <thread>

#include "core/scan/byte_ops.hpp"
#include "support/temp_dir.hpp"

namespace ostrel {
namespace {

// What the in-memory scan finds: the reference for the windowed pass.
std::vector<std::uint64_t> ends_in_memory(std::string_view bytes) {
    // Each marker offset is replaced in place by its revision end, so the result keeps the
    // markers' order.
    std::vector<std::uint64_t> ends = find_eof_markers(bytes);
    for (std::uint64_t& marker : ends) marker = revision_end(bytes, marker);
    return ends;
}

class RevisionEnds : public ::testing::Test {
  protected:
    // Each call writes "source.pdf" again, replacing the previous input. EXPECT is used rather
    // than ASSERT because gtest's fatal assertions only work in functions that return void.
    SourceReader open(const std::string& bytes) {
        auto file = open_for_reading(dir_.write("source.pdf", bytes));
        EXPECT_TRUE(file);
        auto source = SourceReader::open(std::move(file).value());
        EXPECT_TRUE(source);
        return std::move(source).value();
    }
    testing::TempDir dir_;
};

// Windows of 10, 11 and 16 bytes cut "%%EOF" and the line-end runs at differing offsets. A window
// of 4096 holds every input here whole: the longest fixed input is 45 bytes and the random ones
// stay under 200.
TEST_F(RevisionEnds, AgreeWithTheWholeFileScanWhereverTheWindowCuts) {
    // Markers and line-end runs cut by the window's edge, runs longer than a
    // window, markers at the very start and end, false starts ("%%%EOF", "%%EO").
    std::vector<std::string> inputs = {
        "",
        "%%EO",
        "%%EOF",
        "%%EOF%%EOF",
        "%%%EOF\r\n",
        "a%%EOF\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\nb%%EO",
        std::string(9, 'x') + "%%EOF" + std::string(25, '\n') + "%%EOF\r",
    };
    // Random texts over the marker's bytes, line ends and a filler.
    std::mt19937 random(7);
    // '%' appears three times, so it is drawn more often. This yields whole markers as well as
    // false starts such as "%%%EOF".
    const std::string alphabet = "%%%EOF\r\nx";
    for (int i = 0; i < 300; ++i) {
        std::string text(random() % 200, ' ');
        for (char& c : text) c = alphabet[random() % alphabet.size()];
        inputs.push_back(text);
    }
    for (const std::string& input : inputs) {
        SourceReader source = open(input);
        for (std::size_t window :
             {std::size_t{10}, std::size_t{11}, std::size_t{16}, std::size_t{4096}}) {
            // A default stop token is passed, which is never stopped.
            auto ends = find_revision_ends(source, {}, window);
            ASSERT_TRUE(ends) << ends.error().message();
            EXPECT_EQ(*ends, ends_in_memory(input)) << "window " << window << ": " << input;
        }
    }
}

// The fifo can be read only once. Both passes and the later read_at must still see the same bytes,
// so the source has to keep them after the first read; the jthread writer is joined when the test
// ends.
TEST_F(RevisionEnds, AFifoIsReadOnceAndServedAgain) {
    const std::string path = dir_.path("fifo");
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    const std::string bytes = "1 0 obj\nendobj\n%%EOF\n2 0 obj\nendobj\n%%EOF\n";
    auto file = open_for_reading(path);
    ASSERT_TRUE(file);
    std::jthread writer([&] { std::ofstream(path, std::ios::binary) << bytes; });
    auto source = SourceReader::open(std::move(file).value());
    ASSERT_TRUE(source) << source.error().message();
    for (int pass = 0; pass < 2; ++pass) {
        auto ends = find_revision_ends(*source, {}, 10);
        ASSERT_TRUE(ends);
        EXPECT_EQ(*ends, ends_in_memory(bytes));
    }
    // The buffer is one byte longer than the content, so the count returned shows that read_at
    // stops at the end of the bytes.
    std::string copy(bytes.size() + 1, '\0');
    auto got = source->read_at(0, copy.data(), copy.size());
    ASSERT_TRUE(got);
    EXPECT_EQ(copy.substr(0, *got), bytes);
    EXPECT_TRUE(source->check_unchanged());
}

// After "more" is appended to the file, check_unchanged must fail with the kind source_changed
// rather than with some other error.
TEST_F(RevisionEnds, AFileThatChangesAfterOpeningIsNoticed) {
    SourceReader source = open("%%EOF\n");
    EXPECT_TRUE(source.check_unchanged());
    std::ofstream(dir_.path("source.pdf"), std::ios::binary | std::ios::app) << "more";
    Status checked = source.check_unchanged();
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().kind(), ErrorKind::source_changed);
}

// The stop is requested before the call, so even a one-marker file yields a cancelled error and no
// ends.
TEST_F(RevisionEnds, StopsWhenAsked) {
    SourceReader source = open("%%EOF\n");
    std::stop_source stop;
    stop.request_stop();
    auto ends = find_revision_ends(source, stop.get_token());
    ASSERT_FALSE(ends);
    EXPECT_TRUE(ends.error().is_cancelled());
}

}  // namespace
}  // namespace ostrel
