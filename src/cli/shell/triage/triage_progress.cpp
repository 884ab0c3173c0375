/*
 * Turns a triage::Progress snapshot and the elapsed seconds into the text a person sees. Small
 * helpers format numbers into fixed buffers with snprintf. progress_line shows only a count of
 * files found until the walk is done, then a 20-character bar, counts, rates, errors and an
 * estimate of time left from the byte rate. summary_line gives the totals and rates at the end.
 */
#include "cli/shell/triage/triage_progress.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace ostrel::cli {
namespace {

constexpr int kBarWidth = 20;

std::string formatted(const char* format, double value) {
    char text[64];
    // Output longer than 63 characters is truncated by snprintf.
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Decimal megabytes: 2,400,000 bytes gives "2.4 MB".
std::string megabytes(double bytes) { return formatted("%.1f MB", bytes / 1e6); }

std::string duration(double seconds) {
    // Rounded to whole seconds, negatives clamped to 0: 65 s gives "1:05", 3725 s gives "1:02:05".
    const auto whole = static_cast<long long>(std::max(0.0, std::round(seconds)));
    char text[48];
    if (whole >= 3600) {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60,
                      whole % 60);
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
    }
    return text;
}

// "1 file", "2 files".
std::string counted(std::uint64_t count, const std::string& noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

// No time elapsed gives a rate of 0 instead of a division by zero.
double per_second(double amount, double seconds) { return seconds > 0 ? amount / seconds : 0; }

}  // namespace

std::string progress_line(const triage::Progress& p, double elapsed) {
    if (!p.walked) return std::to_string(p.files) + " files found";
    // The bar follows bytes when the total is known: 6 MB done of 12 MB gives 0.5, so 10 of 20
    // filled. Without bytes it follows files, and with no files either it is full.
    const double fraction =
        p.bytes > 0
            ? static_cast<double>(p.done_bytes) / static_cast<double>(p.bytes)
            : (p.files > 0 ? static_cast<double>(p.done) / static_cast<double>(p.files) : 1);
    // The clamp keeps the bar within 0..20 should done exceed the total.
    const int filled = std::clamp(static_cast<int>(fraction * kBarWidth), 0, kBarWidth);
    std::string line = "[" + std::string(filled, '#') + std::string(kBarWidth - filled, '-') + "] ";
    line += std::to_string(p.done) + "/" + std::to_string(p.files) + " files  ";
    line += formatted("%.0f files/s  ", per_second(static_cast<double>(p.done), elapsed));
    const double byte_rate = per_second(static_cast<double>(p.done_bytes), elapsed);
    line += megabytes(byte_rate) + "/s  ";
    line += counted(p.failed, "error") + "  ";
    // Time left is the remaining bytes over the byte rate: 6 MB left at 1.5 MB/s gives "0:04
    // left"; before any bytes are done it shows "--:-- left".
    if (byte_rate > 0) {
        line += duration(static_cast<double>(p.bytes - p.done_bytes) / byte_rate) + " left";
    } else {
        line += "--:-- left";
    }
    return line;
}

std::string summary_line(const triage::Progress& p, double elapsed, bool interrupted) {
    // Failed files count among the triaged ones; skipped non-PDF files are counted apart.
    std::string line = "Triaged " + counted(p.triaged + p.failed, "file") + " (" +
                       counted(p.failed, "error") + "), " + std::to_string(p.skipped) +
                       " skipped (not PDF): ";
    line += megabytes(static_cast<double>(p.done_bytes)) + " in " + formatted("%.2f s", elapsed);
    line += formatted(", %.1f files/s", per_second(static_cast<double>(p.done), elapsed));
    line += ", " + megabytes(per_second(static_cast<double>(p.done_bytes), elapsed)) + "/s";
    if (interrupted) line += " (interrupted)";
    return line;
}

}  // namespace ostrel::cli
