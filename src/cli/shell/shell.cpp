#include "cli/shell/shell.hpp"

#include <cerrno>
#include <exception>
#include <new>
#include <type_traits>
#include <variant>

#include "cli/command_line/command_line.hpp"
#include "cli/command_line/commands.hpp"

namespace ostrel::cli {
namespace {

CommandStatus dispatch(const ShellCommand& command, OutputSink& out, OutputSink& err,
                       std::stop_token stop) {
    return std::visit(
        [&out, &err, &stop](const auto& args) -> CommandStatus {
            using Args = std::decay_t<decltype(args)>;
            if constexpr (std::is_same_v<Args, InspectArgs>) return run_inspect(args, out, stop);
            if constexpr (std::is_same_v<Args, ListArgs>) return run_list(args, out, stop);
            if constexpr (std::is_same_v<Args, ExtractArgs>) return run_extract(args, out, stop);
            // Triage watches for Ctrl-C itself, to end with whole lines and its summary.
            if constexpr (std::is_same_v<Args, TriageArgs>) return run_triage(args, out, err);
            if constexpr (std::is_same_v<Args, HistoryArgs>) return run_history(args, out, stop);
            if constexpr (std::is_same_v<Args, RestoreArgs>) return run_restore(args, out, stop);
            if constexpr (std::is_same_v<Args, VersionRequest>) {
                return print(out, version_text() + "\n");
            }
        },
        command);
}

// Reports `message` on standard error; a failure to do so changes nothing.
ExitStatus report(OutputSink& err, const std::string& message, ExitStatus status) {
    (void)err.write("ostrel: " + message + "\n");
    return status;
}

// The line a user reads: an operating system's error with the file it
// concerns and what was done with it, as coreutils words them; any other
// failure by its own message.
std::string message_of(const Error& error) {
    const Error* os = error.os_error();
    if (os != nullptr && !os->path().empty()) {
        if (!os->operation().empty()) {
            return "cannot " + os->operation() + " '" + os->path() + "': " + os->message();
        }
        if (os == &error) return os->path() + ": " + os->message();
    }
    return error.message();
}

ExitStatus finish(const CommandStatus& status, OutputSink& out, OutputSink& err) {
    if (!status.ok() && status.error().is_cancelled()) {
        // The whole lines made so far are kept, as a stopped tool's output is.
        (void)out.flush();
        return ExitStatus::interrupted;
    }
    // What the command printed comes before anything said about how it ended.
    CommandStatus flushed = status;
    if (Status written = out.flush(); !written && flushed.ok()) {
        flushed = CommandStatus::output_failed(
            Error("Failed to write to standard output", std::move(written).error()));
    }
    if (flushed.ok()) return ExitStatus::success;
    const Error& error = flushed.error();
    if (flushed.is_output_failure()) {
        const Error* os = error.os_error();
        if (os != nullptr && os->os_code() == EPIPE) return ExitStatus::broken_pipe;
        return report(err,
                      "cannot write to standard output: " + (os ? os->message() : error.message()),
                      ExitStatus::failure);
    }
    return report(err, message_of(error), ExitStatus::failure);
}

}  // namespace

std::string version_text() { return std::string("ostrel ") + OSTREL_VERSION; }

ExitStatus run_shell(const std::vector<std::string>& args, OutputSink& out, OutputSink& err,
                     std::stop_token stop) {
    try {
        std::variant<ShellCommand, ParserText> parsed = parse_shell_command_line(args);
        if (const ParserText* text = std::get_if<ParserText>(&parsed)) {
            if (text->is_help) {
                return finish(print(out, text->text + "\n"), out, err);
            }
            (void)err.write(text->text + "\n");
            return ExitStatus::usage;
        }
        return finish(dispatch(std::get<ShellCommand>(parsed), out, err, stop), out, err);
    } catch (const std::bad_alloc&) {
        return report(err, "out of memory", ExitStatus::failure);
    } catch (const std::exception& error) {
        return report(err, error.what(), ExitStatus::failure);
    } catch (...) {
        return report(err, "internal error", ExitStatus::failure);
    }
}

}  // namespace ostrel::cli
