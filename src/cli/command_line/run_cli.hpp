// The entry point of the ostrel command line, as the Python module calls it.
//
//   ostrel::cli::FdOutputSink out(1, ostrel::cli::buffering_for(1));
//   ostrel::cli::CliOutcome outcome = ostrel::cli::run_cli(args, out);
//   switch (outcome.kind) {
//       case CliOutcome::Kind::success:          return None
//       case CliOutcome::Kind::failure:          raise RuntimeError(outcome.message)
//       case CliOutcome::Kind::internal_failure: raise the internal-failure exception
//       case CliOutcome::Kind::out_of_memory:    raise MemoryError(outcome.message)
//   }
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/report_output/output_sink.hpp"

namespace ostrel::cli {

struct CliOutcome {
    enum class Kind {
        success,           // the command completed
        failure,           // help, a parse error or a failed command: show `message`
        internal_failure,  // the report could not be written
        out_of_memory,     // memory ran out: `message` is "out of memory"
    };
    Kind kind = Kind::success;
    // failure: the parser's rendered text (no colour, no final line feed) or
    // the command's outermost message; internal_failure: what went wrong.
    std::string message;
    // failure: the operating system's error behind the message, if any (its
    // errno, and the path and operation it failed on).
    std::optional<Error> os_error;
};

// Parses `args` (the first element is the program name, as in a process's
// argument vector) and runs the chosen command on the calling thread, writing
// its report to `out` line by line, and flushes `out` before returning. Never
// throws.
CliOutcome run_cli(const std::vector<std::string>& args, OutputSink& out);

}  // namespace ostrel::cli
