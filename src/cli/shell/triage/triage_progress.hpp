// What the triage command shows a person: a progress line on a terminal,
// redrawn in place, and a summary line at the end.
#pragma once

#include <string>

#include "core/triage/run.hpp"

namespace ostrel::cli {

// "[#####-----] 512/1024 files  2048 files/s  12.0 MB/s  3 errors  0:04 left"
// (while the walk goes on: "1024 files found"). No line feed, no control codes.
std::string progress_line(const triage::Progress& progress, double elapsed_seconds);

// "Triaged 10 files (2 errors), 3 skipped (not PDF): 1.2 MB in 0.50 s,
// 20.0 files/s, 2.4 MB/s", with " (interrupted)" when stopped early. No line feed.
std::string summary_line(const triage::Progress& progress, double elapsed_seconds,
                         bool interrupted);

}  // namespace ostrel::cli
