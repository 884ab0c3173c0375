/*
 * Runs one command line. It parses it, writes help to standard output and other parser text to
 * standard error as a usage error, and dispatches a parsed command to its runner by the
 * alternative it holds. It then maps the outcome to an exit status. Every exception thrown by
 * parsing or by a runner is caught here and reported on standard error with a failure status, so
 * none leaves run_shell.
 */
#include "cli/shell.hpp"

#include <exception>
#include <new>
#include <type_traits>
#include <variant>

#include "cli/command_line.hpp"
#include "cli/commands.hpp"

namespace ostrel::cli {
namespace {

CommandStatus dispatch(const ShellCommand& command, OutputSink& out, OutputSink& err) {
    return std::visit(
        [&out, &err](const auto& args) -> CommandStatus {
            using Args = std::decay_t<decltype(args)>;
            // Only triage also gets the error sink; every other runner writes to out alone.
            if constexpr (std::is_same_v<Args, InspectArgs>) return run_inspect(args, out);
            if constexpr (std::is_same_v<Args, ListArgs>) return run_list(args, out);
            if constexpr (std::is_same_v<Args, ExtractArgs>) return run_extract(args, out);
            if constexpr (std::is_same_v<Args, TriageArgs>) return run_triage(args, out, err);
            if constexpr (std::is_same_v<Args, HistoryArgs>) return run_history(args, out);
            if constexpr (std::is_same_v<Args, RestoreArgs>) return run_restore(args, out);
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

}  // namespace

std::string version_text() { return std::string("ostrel ") + OSTREL_VERSION; }

ExitStatus run_shell(const std::vector<std::string>& args, OutputSink& out, OutputSink& err) {
    try {
        std::variant<ShellCommand, ParserText> parsed = parse_shell_command_line(args);
        if (const ParserText* text = std::get_if<ParserText>(&parsed)) {
            if (text->is_help) {
                (void)out.write(text->text + "\n");
                return ExitStatus::success;
            }
            (void)err.write(text->text + "\n");
            return ExitStatus::usage;
        }
        CommandStatus status = dispatch(std::get<ShellCommand>(parsed), out, err);
        if (status.ok()) return ExitStatus::success;
        // Cancellation is reported as a bare "interrupted" with its own exit status, not with the
        // error's message.
        if (status.error().is_cancelled())
            return report(err, "interrupted", ExitStatus::interrupted);
        std::string message = status.error().message();
        // Only output failures get their cause appended. For example, message "x" with cause "No
        // space left on device" prints "ostrel: x: No space left on device".
        if (status.is_output_failure() && status.error().cause()) {
            message += ": " + status.error().cause()->message();
        }
        return report(err, message, ExitStatus::failure);
    } catch (const std::bad_alloc&) {
        return report(err, "out of memory", ExitStatus::failure);
    } catch (const std::exception& error) {
        return report(err, error.what(), ExitStatus::failure);
    } catch (...) {
        return report(err, "internal error", ExitStatus::failure);
    }
}

}  // namespace ostrel::cli
