#include "cli/command_line/run_cli.hpp"

#include <exception>
#include <new>
#include <type_traits>
#include <variant>

#include "cli/command_line/command_line.hpp"
#include "cli/command_line/commands.hpp"

namespace ostrel::cli {
namespace {

CommandStatus dispatch(const Cli& command, OutputSink& out) {
    return std::visit(
        [&out](const auto& args) -> CommandStatus {
            using Args = std::decay_t<decltype(args)>;
            if constexpr (std::is_same_v<Args, InspectArgs>) return run_inspect(args, out);
            if constexpr (std::is_same_v<Args, ListArgs>) return run_list(args, out);
            if constexpr (std::is_same_v<Args, ExtractArgs>) return run_extract(args, out);
        },
        command);
}

CliOutcome outcome_of(CommandStatus status, OutputSink& out) {
    // What the command printed reaches the output before its failure is reported.
    if (Status written = out.flush(); !written && (status.ok() || !status.is_output_failure())) {
        status = CommandStatus::output_failed(
            Error("Failed to write to standard output", std::move(written).error()));
    }
    if (status.ok()) return {};
    const Error& error = status.error();
    if (!status.is_output_failure()) {
        CliOutcome outcome{CliOutcome::Kind::failure, error.message(), std::nullopt};
        if (const Error* os = error.os_error()) outcome.os_error = *os;
        return outcome;
    }
    std::string message = error.message();
    if (error.cause()) message += ": " + error.cause()->message();
    return {CliOutcome::Kind::internal_failure, message, std::nullopt};
}

}  // namespace

CliOutcome run_cli(const std::vector<std::string>& args, OutputSink& out) {
    // The parser and the JSON writer report their own faults by throwing; a
    // parse error is a value by now, so whatever still arrives here is
    // running out of memory or an internal failure.
    try {
        std::variant<Cli, ParserText> parsed = parse_command_line(args);
        if (const ParserText* text = std::get_if<ParserText>(&parsed)) {
            return {CliOutcome::Kind::failure, text->text, std::nullopt};
        }
        return outcome_of(dispatch(std::get<Cli>(parsed), out), out);
    } catch (const std::bad_alloc&) {
        return {CliOutcome::Kind::out_of_memory, "out of memory", std::nullopt};
    } catch (const std::exception& error) {
        return {CliOutcome::Kind::internal_failure, error.what(), std::nullopt};
    } catch (...) {
        return {CliOutcome::Kind::internal_failure, "internal error", std::nullopt};
    }
}

}  // namespace ostrel::cli
