/*
 * Tests the `inspect` subcommand's text report. The report gives a revision count, then for each
 * revision its byte range, length, trailer /Prev and /Size, and eight marker counts with their
 * total, followed by a fixed closing paragraph. `block` rebuilds one revision's expected text, and
 * `inspect` runs the command on given bytes in a fresh temporary folder. `inspect` also checks
 * that every write is a single line. The tests cover the shared fixture, independent marker
 * counting, boundaries with CR LF runs, the limits of trailer number parsing, and unusable
 * sources.
 */
#include <gtest/gtest.h>

#include <random>

#include "cli_test_support.hpp"

namespace ostrel::testing {
namespace {

const std::string kClosing =
    "Interpretation:\n"
    "  A later revision is a good rollback candidate only if it adds unwanted\n"
    "  annotation-related markers and does not contain changes you need to keep.\n";

// One revision block; `counts` are the eight marker counts in report order.
std::string block(int k, std::uint64_t start, std::uint64_t end, const std::string& prev,
                  const std::string& size, const std::vector<int>& counts) {
    // `counts` must have at least eight entries, in the same order as these names.
    static const char* const kNames[] = {"type_annot", "subtype_stamp", "subtype_ink",
                                         "ink_list",   "apple_draw",    "apple_extras",
                                         "apple_v2",   "mobile_user"};
    int total = 0;
    std::string lines;
    for (std::size_t i = 0; i < 8; ++i) {
        total += counts[i];
        lines += "  " + std::string(kNames[i]) + ": " + std::to_string(counts[i]) + "\n";
    }
    // Length is `end - start`. The total is the sum of the eight counts, placed before the
    // per-marker lines.
    return "Revision " + std::to_string(k) + "\n  byte_range: " + std::to_string(start) + ".." +
           std::to_string(end) + "\n  length: " + std::to_string(end - start) +
           "\n  trailer_prev: " + prev + "\n  trailer_size: " + size +
           "\n  suspicious_marker_total: " + std::to_string(total) + "\n" + lines + "\n";
}

const std::vector<int> kNone = {0, 0, 0, 0, 0, 0, 0, 0};

std::string inspect(const std::string& bytes) {
    TempDir dir;
    CliRun result = run({"inspect", dir.write("in.pdf", bytes)});
    EXPECT_TRUE(result.succeeded()) << result.failure();
    for (const std::string& piece : result.writes) {
        // `find` gives the first line feed, which equals `size() - 1` only when the single line
        // feed ends the piece.
        EXPECT_EQ(piece.find('\n'), piece.size() - 1) << "not one line: " << piece;
    }
    return result.output();
}

TEST(Inspect, Report) {
    ThreeRevisions fixture = three_revisions();
    EXPECT_EQ(
        inspect(fixture.bytes),
        "Revisions found: 3\n\n" + block(1, 0, fixture.ends[0], "None", "5", kNone) +
            block(2, fixture.ends[0], fixture.ends[1], "371", "6", {1, 0, 1, 1, 0, 0, 0, 0}) +
            // A cross-reference stream: the last "trailer" before the marker is the previous one.
            block(3, fixture.ends[1], fixture.ends[2], "371", "6", kNone) + kClosing);
}

TEST(Inspect, CountsEveryMarkerOnItsOwn) {
    // "/Type /Annot" occurs three times: once in the dictionary and twice back to back on the
    // later line. No trailer keys are present, so both trailer numbers are None.
    std::string body =
        "1 0 obj\n<< /Type /Annot /Subtype /Stamp /PPKType (draw) /AAPL:AKExtras "
        "/AAPL:AKAnnotationV2 /T (Mobile User) /Subtype /Ink /InkList [] >>\nendobj\n"
        "/Type /Annot/Type /Annot\n%%EOF\n";
    EXPECT_EQ(inspect(body),
              "Revisions found: 1\n\n" +
                  block(1, 0, body.size(), "None", "None", {3, 1, 1, 1, 1, 1, 1, 1}) + kClosing);
}

TEST(Inspect, RevisionBoundaries) {
    // CR LF runs after each marker belong to its revision; bytes after the last
    // run belong to none.
    std::string first = "/InkList%%EOF\r\n\r\n";
    std::string second = "not /Type /Annot/InkList\n%%EOF";
    std::string tail = "\n\r\n /InkList";
    // `first` is 17 bytes, so revision 1 is 0..17. `second` is 30 bytes and the three bytes
    // "\n\r\n" from `tail` join it, so revision 2 is 17..50. The final " /InkList" is counted
    // nowhere.
    EXPECT_EQ(inspect(first + second + tail),
              "Revisions found: 2\n\n" +
                  block(1, 0, first.size(), "None", "None", {0, 0, 0, 1, 0, 0, 0, 0}) +
                  block(2, first.size(), first.size() + second.size() + 3, "None", "None",
                        {1, 0, 0, 1, 0, 0, 0, 0}) +
                  kClosing);
}

TEST(Inspect, TrailerNumbers) {
    struct Case {
        std::string bytes;
        std::string prev;
        std::string size;
    };
    // 9223372036854775807 is the largest signed 64-bit value, so one more is reported as None. The
    // two-trailer case shows only the last trailer counts: its missing /Prev gives None despite
    // the earlier /Prev 1.
    const Case cases[] = {
        {"trailer << /Size 12 /Prev 345 >>\n%%EOF\n", "345", "12"},
        {"trailer << /Size 0 /Prev 9223372036854775807 >>\n%%EOF\n", "9223372036854775807", "0"},
        // Too large for a signed 64-bit integer: absent, not a failure.
        {"trailer << /Size 1 /Prev 9223372036854775808 >>\n%%EOF\n", "None", "1"},
        {"trailer << /Size 1 /Prev 123456789012345678901234567890 >>\n%%EOF\n", "None", "1"},
        // The last "trailer" keyword starts the region; without one, the whole window counts.
        {"trailer << /Size 5 /Prev 1 >>\ntrailer << /Size 6 >>\n%%EOF\n", "None", "6"},
        {"<< /Prev 77 /Size 8 >>\n%%EOF\n", "77", "8"},
        // Only the 16384 bytes before the marker are looked at: here "/Prev"
        // starts at 3 and "/Size" at 12.
        {"<< /Prev 77 /Size 8 >>" + std::string(16384 + 3 - 22, ' ') + "%%EOF\n", "77", "8"},
        {"<< /Prev 77 /Size 8 >>" + std::string(16384 + 4 - 22, ' ') + "%%EOF\n", "None", "8"},
        {"<< /Prev 77 /Size 8 >>" + std::string(16384 + 13 - 22, ' ') + "%%EOF\n", "None", "None"},
    };
    for (const Case& c : cases) {
        std::string report = inspect(c.bytes);
        EXPECT_NE(report.find("  trailer_prev: " + c.prev + "\n  trailer_size: " + c.size + "\n"),
                  std::string::npos)
            << c.bytes.substr(0, 60) << "\n"
            << report;
    }
}

TEST(Inspect, BadInput) {
    TempDir dir;
    for (const BadSource& c : bad_sources(dir)) {
        // Unusable sources must fail with their message before any report line is written.
        CliRun result = run({"inspect", c.path});
        EXPECT_EQ(result.failure(), c.message);
        EXPECT_EQ(result.output(), "") << "nothing is printed before the report can be made";
    }
}

}  // namespace
}  // namespace ostrel::testing
