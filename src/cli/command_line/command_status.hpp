// How a command ended.
//
// A failure to write the report is kept apart from the command's own
// failures: it says nothing about the user's input and reaches the caller as
// an internal failure, not as the command's message.
#pragma once

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

#include "cli/report_output/output_sink.hpp"
#include "core/error.hpp"

namespace ostrel::cli {

class [[nodiscard]] CommandStatus {
  public:
    CommandStatus() = default;  // success
    CommandStatus(Error error) : error_(std::move(error)) {}

    static CommandStatus output_failed(Error error) {
        CommandStatus status(std::move(error));
        status.output_failed_ = true;
        return status;
    }

    bool ok() const { return !error_.has_value(); }
    bool is_output_failure() const { return output_failed_; }
    const Error& error() const { return *error_; }

  private:
    std::optional<Error> error_;
    bool output_failed_ = false;
};

// Writes complete lines to `out`; a failure becomes an output failure.
inline CommandStatus print(OutputSink& out, std::string_view lines) {
    Status written = out.write(lines);
    if (!written) {
        return CommandStatus::output_failed(
            Error("Failed to write to standard output", std::move(written).error()));
    }
    return {};
}

// Writes a block of complete lines one line at a time.
inline CommandStatus print_lines(OutputSink& out, std::string_view block) {
    while (!block.empty()) {
        std::size_t length = std::min(block.find('\n'), block.size() - 1) + 1;
        if (CommandStatus s = print(out, block.substr(0, length)); !s.ok()) return s;
        block.remove_prefix(length);
    }
    return {};
}

}  // namespace ostrel::cli
