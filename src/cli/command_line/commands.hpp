// The commands of ostrel. Each runs to completion on the calling thread and
// writes its report to `out`. Once `stop` is requested a command ends soon
// with Error::cancelled(), the report left unfinished.
#pragma once

#include <stop_token>

#include "cli/command_line/command_line.hpp"
#include "cli/command_line/command_status.hpp"
#include "cli/report_output/output_sink.hpp"

namespace ostrel::cli {

// Scans the file and prints the text or the JSON report.
CommandStatus run_list(const ListArgs& args, OutputSink& out, std::stop_token stop = {});

// Per revision: byte range, /Prev and /Size near its end, and the count of
// every annotation marker in its bytes; as text or as JSON.
CommandStatus run_inspect(const InspectArgs& args, OutputSink& out, std::stop_token stop = {});

// Writes the source cut back to the end of the chosen revision.
CommandStatus run_extract(const ExtractArgs& args, OutputSink& out, std::stop_token stop = {});

// The shell command's triage: records to standard output or the --jsonl file,
// progress (on a terminal) and the summary line to `err`. Ctrl-C stops it
// with Error::cancelled(), leaving whole lines only.
CommandStatus run_triage(const TriageArgs& args, OutputSink& out, OutputSink& err);
// The shell command's structural view: genuine versions, their changes and
// the signatures, as text or as the JSON document.
CommandStatus run_history(const HistoryArgs& args, OutputSink& out, std::stop_token stop = {});

// Writes genuine version K, or exactly the bytes signature N signed.
CommandStatus run_restore(const RestoreArgs& args, OutputSink& out, std::stop_token stop = {});

}  // namespace ostrel::cli
