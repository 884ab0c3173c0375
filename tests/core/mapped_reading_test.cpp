// Reading a file in place through mappings, and what happens when the file
// gets shorter under them: an error, never the SIGBUS that would end the process.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numeric>
#include <string>
#include <thread>

#include "core/history/history.hpp"
#include "core/platform/file_io.hpp"
#include "core/platform/mapped_region.hpp"
#include "core/platform/source_reader.hpp"
#include "core/platform/whole_source.hpp"
#include "core/scan/file_index.hpp"
#include "support/pdf_builder.hpp"
#include "support/temp_dir.hpp"

namespace ostrel {
namespace {

// The sum of every byte, read one by one as the pass reads them.
unsigned sum_of(std::string_view bytes) {
    return std::accumulate(bytes.begin(), bytes.end(), 0U, [](unsigned sum, char c) {
        return sum + static_cast<unsigned char>(c);
    });
}

// Puts `handler` in charge of SIGBUS for the test's length, then gives the
// disposition back as it was.
class SigbusHandler {
  public:
    explicit SigbusHandler(void (*handler)(int, siginfo_t*, void*)) {
        struct sigaction action {};
        action.sa_sigaction = handler;
        action.sa_flags = SA_SIGINFO;
        ::sigemptyset(&action.sa_mask);
        ::sigaction(SIGBUS, &action, &saved_);
    }
    ~SigbusHandler() { ::sigaction(SIGBUS, &saved_, nullptr); }

  private:
    struct sigaction saved_ {};
};

std::atomic<int> foreign_signals = 0;
void count_foreign(int, siginfo_t*, void*) { ++foreign_signals; }

class MappedFile : public ::testing::Test {
  protected:
    const std::size_t page_ = MappedRegion::page_size();
    testing::TempDir dir_;
    std::string path_ = dir_.write("pages", std::string(3 * page_, 'x'));
    FileHandle file_ = std::move(open_for_reading(path_)).value();
};

TEST_F(MappedFile, ReadsThePagesThatAreLeftAndZerosPastTheCut) {
    // The thread that reads may be any: the handler serves the one that faults.
    for (const bool other_thread : {false, true}) {
        SCOPED_TRACE(other_thread);
        dir_.write("pages", std::string(3 * page_, 'x'));
        std::optional<MappedRegion> region = MappedRegion::map(file_, 0, 3 * page_);
        ASSERT_TRUE(region);
        EXPECT_EQ(sum_of(region->bytes()), 3 * page_ * 'x');
        EXPECT_FALSE(region->cut());

        std::filesystem::resize_file(path_, page_);
        unsigned sum = 0;
        if (other_thread) {
            std::thread([&] { sum = sum_of(region->bytes()); }).join();
        } else {
            sum = sum_of(region->bytes());
        }
        EXPECT_EQ(sum, page_ * 'x');
        EXPECT_TRUE(region->cut());
    }
}

TEST_F(MappedFile, GuardsAgainAfterAnotherHandlerTookTheSignal) {
    // As Python's faulthandler does when it is enabled after a first scan.
    { ASSERT_TRUE(MappedRegion::map(file_, 0, page_)); }
    SigbusHandler other(count_foreign);
    foreign_signals = 0;
    std::optional<MappedRegion> region = MappedRegion::map(file_, page_, 2 * page_);
    ASSERT_TRUE(region);
    std::filesystem::resize_file(path_, page_);
    EXPECT_EQ(sum_of(region->bytes()), 0U);
    EXPECT_TRUE(region->cut());
    EXPECT_EQ(foreign_signals, 0);

    // A signal that is not about a guarded region goes to the handler it replaced.
    ::raise(SIGBUS);
    EXPECT_EQ(foreign_signals, 1);
}

// A PDF of a few pages.
std::string pages_of_annotations(std::size_t pages) {
    testing::PdfBuilder builder = testing::base_document();
    for (std::uint64_t number = 10; builder.bytes().size() < pages * MappedRegion::page_size();
         ++number)
        builder.object(number, 0, "<< /Type /Annot /Subtype /Ink /InkList [] >>");
    return builder.end_section().bytes();
}

TEST(WholeSource, MapsARegularFileAndReadsWhatCannotBeMapped) {
    testing::TempDir dir;
    const std::string bytes = pages_of_annotations(2);
    const std::string fifo = dir.path("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] { std::ofstream(fifo, std::ios::binary) << bytes; });
    struct Case {
        std::string path;
        std::string bytes;
        bool mapped;
    };
    const Case cases[] = {{dir.write("file.pdf", bytes), bytes, true},
                          {dir.write("empty", ""), "", false},
                          {fifo, bytes, false}};
    for (const Case& c : cases) {
        Result<WholeSource> source = WholeSource::open(c.path);
        ASSERT_TRUE(source) << c.path;
        EXPECT_EQ(source->mapped(), c.mapped) << c.path;
        EXPECT_EQ(source->bytes(), c.bytes) << c.path;
        EXPECT_TRUE(source->check_unchanged()) << c.path;
    }
    writer.join();
}

// Bytes read from a whole mapping after the file changed under it are not
// taken for the file's: the history of them may end either way, and then
// the change is found.
TEST(WholeSource, FindsAChangeAfterTheMapping) {
    const std::size_t page = MappedRegion::page_size();
    const std::string bytes = pages_of_annotations(5);
    testing::TempDir dir;
    const std::string path = dir.path("changed.pdf");
    struct Case {
        const char* what;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"cut to two pages", [&] { std::filesystem::resize_file(path, 2 * page); }},
        {"cut inside the last page",
         [&] { std::filesystem::resize_file(path, bytes.size() - 10); }},
        {"emptied", [&] { std::filesystem::resize_file(path, 0); }},
        {"grown", [&] { std::ofstream(path, std::ios::binary | std::ios::app) << "%%EOF\n"; }},
        {"touched",
         [&] {
             std::filesystem::last_write_time(
                 path, std::filesystem::last_write_time(path) - std::chrono::hours(1));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dir.write("changed.pdf", bytes);
        Result<WholeSource> source = WholeSource::open(path);
        ASSERT_TRUE(source);
        ASSERT_TRUE(source->mapped());
        ASSERT_TRUE(source->check_unchanged());
        c.change();
        (void)history::history_of(source->bytes(), path);
        Status same = source->check_unchanged();
        ASSERT_FALSE(same);
        EXPECT_EQ(same.error().kind(), ErrorKind::source_changed);
        EXPECT_EQ(same.error().message(), kSourceChangedWhileReadMessage);
    }
}

// The index pass over a file cut between the mapping of a chunk and its reading.
struct Cut {
    const char* name;
    std::size_t chunk_page;  // the chunk, by its first page, before which the file is cut
    std::int64_t keep;       // bytes kept: from the start if >= 0, else dropped from the end
};

class CutWhileIndexed : public ::testing::TestWithParam<Cut> {};

TEST_P(CutWhileIndexed, GivesTheReadError) {
    const std::size_t page = MappedRegion::page_size();
    const std::string bytes = pages_of_annotations(5);
    testing::TempDir dir;
    const std::string path = dir.write("cut.pdf", bytes);
    auto file = open_for_reading(path);
    ASSERT_TRUE(file);

    const Cut cut = GetParam();
    const std::uint64_t keep = cut.keep >= 0 ? static_cast<std::uint64_t>(cut.keep) * page
                                             : bytes.size() - static_cast<std::uint64_t>(-cut.keep);
    IndexReading reading{.map_chunk = page};
    reading.before_chunk = [&](std::uint64_t offset) {
        if (offset == cut.chunk_page * page) std::filesystem::resize_file(path, keep);
    };
    Result<FileIndex> index = FileIndex::build(ByteSource::of_file(*file), {}, reading);
    ASSERT_FALSE(index);
    EXPECT_EQ(index.error().kind(), ErrorKind::source_changed);
    EXPECT_EQ(index.error().message(), kSourceChangedWhileReadMessage);
}

INSTANTIATE_TEST_SUITE_P(
    MappedReading, CutWhileIndexed,
    ::testing::Values(
        // Keep is in pages when not negative.
        Cut{"EmptiedBeforeTheFirstChunk", 0, 0}, Cut{"CutInsideTheChunkAboutToBeRead", 2, 3},
        Cut{"CutAtTheChunkAboutToBeRead", 2, 2},
        // Inside the last page: the bytes past the cut read as zeros, without a fault.
        Cut{"ShortenedByAFewBytes", 0, -10}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ostrel
