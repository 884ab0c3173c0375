/*
 * Tests the triage stage. looks_like_pdf decides from a file's first bytes whether it is a PDF.
 * walk_paths expands the given paths into WalkEntry records, each a regular file, another kind of
 * file, or a problem carrying an error. triage_entry turns one entry into a TriageRecord with an
 * outcome, size, SHA-256 digest and scanned document. Run drives walk and triage over worker
 * threads, hands each record to a sink callback and counts Progress; the last tests check how a
 * sink error or a stop request ends a Run.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/triage/file_triage.hpp"
#include "core/triage/run.hpp"
#include "core/triage/walk.hpp"
#include "support/pdf_builder.hpp"
#include "support/temp_dir.hpp"

namespace ostrel::testing {
namespace {

using triage::EntryKind;
using triage::Outcome;

TEST(Triage, HeaderMustStartWithinTheFirstKilobyte) {
    // The header is five bytes. 1020 spaces put it at bytes 1020 to 1024, 1023 spaces start it on
    // the window's last byte, and 1024 spaces start it just past the window, so only its start
    // must fall within the first 1,024 bytes.
    const std::string pad1020(1020, ' '), pad1023(1023, ' '), pad1024(1024, ' ');
    struct Case {
        std::string head;
        bool pdf;
    };
    const Case cases[] = {
        {"%PDF-1.7\n", true},
        {"junk\r\n%PDF-1.4", true},
        {pad1020 + "%PDF-", true},   // straddles the 1,024th byte
        {pad1023 + "%PDF-", true},   // starts at the last byte of the window
        {pad1024 + "%PDF-", false},  // one byte too late
        {"%PDF", false},             // cut short
        {"%pdf-1.4", false},         // case matters
        {std::string("\0%PDF-", 6), true},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(triage::looks_like_pdf(c.head), c.pdf) << c.head.size();
    }
}

// Folders need no -r, hidden entries count, links to files and folders are
// followed, a loop and a dangling link are reported, a FIFO is only listed.
TEST(Triage, WalkFollowsTheUsualConventions) {
    TempDir dir;
    namespace fs = std::filesystem;
    fs::create_directories(dir.path("top/.hidden"));
    fs::create_directories(dir.path("elsewhere"));
    dir.write("top/b.pdf", "b");
    dir.write("top/.hidden/a.pdf", "aa");
    dir.write("elsewhere/c.pdf", "ccc");
    fs::create_symlink(dir.path("top/b.pdf"), dir.path("top/link.pdf"));
    fs::create_symlink(dir.path("elsewhere"), dir.path("top/linked"));
    // up points back at top, a folder that contains it, so following it would loop forever.
    fs::create_symlink(dir.path("top"), dir.path("top/.hidden/up"));
    fs::create_symlink(dir.path("nowhere"), dir.path("top/dangling"));
    ASSERT_EQ(::mkfifo(dir.path("top/fifo").c_str(), 0600), 0);

    // Three roots: a folder, a file also found inside that folder, and a path that does not exist.
    Result<std::vector<triage::WalkEntry>> walked =
        triage::walk_paths({dir.path("top"), dir.path("top/b.pdf"), dir.path("absent")});
    ASSERT_TRUE(walked);
    std::vector<std::string> seen;
    for (const triage::WalkEntry& entry : *walked) {
        std::string kind = entry.kind == EntryKind::regular_file ? "file"
                           : entry.kind == EntryKind::other_file ? "other"
                                                                 : "problem";
        seen.push_back(entry.path.substr(dir.path("").size()) + " " + kind + " " +
                       std::to_string(entry.size));
    }
    // Each folder's entries come sorted by name, so .hidden comes before b.pdf, with a folder's
    // contents right after it. The second root repeats b.pdf rather than being merged, and the
    // missing root comes last. Problems and the FIFO report size 0.
    const std::vector<std::string> expected = {
        "top/.hidden/a.pdf file 2", "top/.hidden/up problem 0", "top/b.pdf file 1",
        "top/dangling problem 0",   "top/fifo other 0",         "top/link.pdf file 1",
        "top/linked/c.pdf file 3",  "top/b.pdf file 1",         "absent problem 0",
    };
    EXPECT_EQ(seen, expected);
    // Entry 1 is the loop; its message names both the link and the folder it leads back to.
    EXPECT_EQ(walked->at(1).error->message(), "Filesystem loop: " + dir.path("top/.hidden/up") +
                                                  " leads back to " + dir.path("top"));
    EXPECT_EQ(triage::message_with_causes(*walked->back().error),
              "Failed to open " + dir.path("absent") + ": No such file or directory");
}

TEST(Triage, EntryRecordsWhatTheFileIs) {
    TempDir dir;
    const std::string pdf_bytes = base_document().bytes();
    const std::string pdf = dir.write("good.pdf", pdf_bytes);
    const std::string bad = dir.write("bad.pdf", "%PDF-1.4 and no end");
    const std::string text = dir.write("notes.txt", "%PDX-");
    const std::string fifo = dir.path("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    // Size 0 is passed in, yet the records below report the real size: triage_entry measures the
    // file itself.
    auto entry = [](const std::string& path) {
        return triage::WalkEntry{path, EntryKind::regular_file, 0, std::nullopt};
    };
    triage::TriageRecord good = triage::triage_entry(entry(pdf));
    EXPECT_EQ(good.outcome, Outcome::triaged);
    EXPECT_EQ(good.size, pdf_bytes.size());
    EXPECT_EQ(good.sha256->size(), 64U);
    EXPECT_EQ(good.document->revisions.size(), 1U);
    EXPECT_FALSE(good.error);

    triage::TriageRecord failed = triage::triage_entry(entry(bad));
    EXPECT_EQ(failed.outcome, Outcome::failed);
    // These are the 19 bytes of bad.pdf; a digest is still computed even though scanning fails.
    EXPECT_EQ(failed.size, 19U);
    EXPECT_TRUE(failed.sha256);
    EXPECT_EQ(failed.error, "No %%EOF markers found. Not a valid PDF.");

    // %PDX- is not a PDF header, so the file is skipped rather than failed.
    EXPECT_EQ(triage::triage_entry(entry(text)).outcome, Outcome::skipped);
    // Walked as a file, then swapped for a FIFO: skipped without waiting for a writer.
    EXPECT_EQ(triage::triage_entry(entry(fifo)).outcome, Outcome::skipped);

    std::stop_source stop;
    // A stop requested before triage makes even a valid PDF come back cancelled.
    stop.request_stop();
    EXPECT_EQ(triage::triage_entry(entry(pdf), stop.get_token()).outcome, Outcome::cancelled);
}

// Every file is handed to the sink exactly once, whatever the number of workers.
TEST(Triage, RunDeliversEveryFileOnce) {
    TempDir dir;
    const std::string pdf = base_document().bytes();
    std::set<std::string> expected;
    for (int i = 0; i < 60; ++i) {
        expected.insert(dir.write("f" + std::to_string(i) + ".pdf", pdf));
    }
    dir.write("skip.txt", "text");
    for (unsigned jobs : {1U, 3U, 0U}) {
        std::mutex mutex;
        std::multiset<std::string> delivered;
        triage::Run run({dir.path("")}, jobs, [&](triage::TriageRecord&& record) -> Status {
            std::lock_guard lock(mutex);
            // Only written() records are counted. A multiset keeps repeats, so the size check
            // below catches a file delivered twice.
            if (record.written()) delivered.insert(record.path);
            return {};
        });
        run.wait();
        EXPECT_TRUE(run.result());
        EXPECT_EQ(std::set<std::string>(delivered.begin(), delivered.end()), expected);
        EXPECT_EQ(delivered.size(), expected.size());
        const triage::Progress progress = run.progress();
        // 61 files: 60 PDFs triaged and skip.txt skipped.
        EXPECT_EQ(progress.done, 61U);
        EXPECT_EQ(progress.triaged, 60U);
        EXPECT_EQ(progress.skipped, 1U);
        EXPECT_EQ(progress.done_bytes, progress.bytes);
    }
}

TEST(Triage, SinkFailureOrStopEndsTheRun) {
    TempDir dir;
    for (int i = 0; i < 40; ++i) dir.write("f" + std::to_string(i) + ".pdf", "%PDF-");
    std::atomic<int> calls{0};
    triage::Run failing({dir.path("")}, 2, [&](triage::TriageRecord&&) -> Status {
        ++calls;
        return Error("disk full");
    });
    failing.wait();
    ASSERT_FALSE(failing.result());
    EXPECT_EQ(failing.result().error().message(), "disk full");
    EXPECT_LE(calls.load(), 2);  // each worker stops at its first failure

    std::atomic<bool> release{false};
    triage::Run stopped({dir.path("")}, 1, [&](triage::TriageRecord&&) -> Status {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return {};
    });
    stopped.request_stop();
    release = true;
    stopped.wait();
    EXPECT_TRUE(stopped.result().error().is_cancelled());
    // The stop ends the run before all 40 files are done.
    EXPECT_LT(stopped.progress().done, 40U);
}

}  // namespace
}  // namespace ostrel::testing
