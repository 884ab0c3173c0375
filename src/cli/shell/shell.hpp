// The `ostrel` shell command: the command line with the conventions of a
// Unix tool. Help and reports go to standard output, usage errors and
// failures to standard error, and the exit status says how it ended.
//
//   ostrel::cli::FdOutputSink out(1, ostrel::cli::buffering_for(1)), err(2);
//   return ostrel::cli::run_shell(args, out, err);
#pragma once

#include <stop_token>
#include <string>
#include <vector>

#include "cli/report_output/output_sink.hpp"

namespace ostrel::cli {

// Exit statuses, as shells and scripts expect them.
enum class ExitStatus : int {
    success = 0,        // done, or help that was asked for
    failure = 1,        // the command failed
    usage = 2,          // the command line is wrong
    interrupted = 130,  // stopped by Ctrl-C (128 + SIGINT)
    broken_pipe = 141,  // the reader of standard output went away (128 + SIGPIPE)
};

// Parses `args` (args[0] is the program name) with the shell command's table
// and runs the command. Failures are written to `err` as "ostrel: {message}",
// an operating system's error as "ostrel: cannot open 'a.pdf': {reason}".
// Once `stop` is requested the command ends as interrupted, and a reader of
// standard output that went away ends it as broken_pipe, both without a
// message. Never throws.
ExitStatus run_shell(const std::vector<std::string>& args, OutputSink& out, OutputSink& err,
                     std::stop_token stop = {});

// "ostrel {version}".
std::string version_text();

}  // namespace ostrel::cli
