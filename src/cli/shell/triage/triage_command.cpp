// `ostrel triage PATH...`: one JSON line per PDF found, written as each file
// finishes, with progress on a terminal and a summary at the end.
#include <atomic>
#include <chrono>
#include <optional>
#include <string>

#include "cli/command_line/commands.hpp"
#include "cli/interrupt/interrupt_watch.hpp"
#include "cli/shell/triage/jsonl_output.hpp"
#include "cli/shell/triage/triage_line.hpp"
#include "cli/shell/triage/triage_progress.hpp"
#include "core/triage/run.hpp"

namespace ostrel::cli {
namespace {

using Clock = std::chrono::steady_clock;

// How often the run is looked at: Ctrl-C is seen, and progress redrawn, at this pace.
constexpr std::chrono::milliseconds kTick{100};

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// "\r", the line, and the rest of the terminal line cleared.
std::string redrawn(const std::string& line) { return "\r" + line + "\x1b[K"; }

}  // namespace

CommandStatus run_triage(const TriageArgs& args, OutputSink& out, OutputSink& err) {
    std::optional<JsonlOutput> output;
    if (args.jsonl) {
        Result<JsonlOutput> file = JsonlOutput::open(*args.jsonl, args.force);
        if (!file) return std::move(file).error();
        output.emplace(std::move(*file));
    } else {
        output.emplace(out);
    }

    const bool show_progress = err.is_terminal();
    InterruptWatch interrupt;
    const Clock::time_point start = Clock::now();
    std::atomic<bool> output_failed{false};
    triage::Run run(
        args.paths, args.jobs,
        [&](triage::TriageRecord&& record) -> Status {
            if (!record.written()) return {};
            Result<std::string> line = render_triage_line(record);
            if (!line) return std::move(line).error();
            Status written = output->write_line(*line);
            if (!written) output_failed = true;
            return written;
        },
        triage::TriageOptions{.history = !args.no_history});
    while (!run.wait_for(kTick)) {
        if (interrupt.requested()) run.request_stop();
        if (show_progress) {
            (void)err.write(redrawn(progress_line(run.progress(), seconds_since(start))));
        }
    }
    const double elapsed = seconds_since(start);
    Status result = run.result();
    Status closed = output->close();
    const bool interrupted = !result && result.error().is_cancelled();
    std::string summary = summary_line(run.progress(), elapsed, interrupted);
    (void)err.write((show_progress ? redrawn(summary) : summary) + "\n");

    const std::string target =
        args.jsonl ? "Failed to write " + *args.jsonl : "Failed to write to standard output";
    if (!result && output_failed) {
        return CommandStatus::output_failed(Error(target, std::move(result).error()));
    }
    if (!result) return std::move(result).error();
    if (!closed) return CommandStatus::output_failed(Error(target, std::move(closed).error()));
    return {};
}

}  // namespace ostrel::cli
