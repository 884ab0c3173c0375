// Writes a JSON array one element at a time, in exactly the bytes that
// nlohmann-json's dump(2) of the whole array followed by a line feed gives,
// so that a long report never has to be held in memory whole.
#pragma once

#include <string>
#include <string_view>

#include "cli/command_line/command_status.hpp"
#include "cli/report_output/output_sink.hpp"

namespace ostrel::cli {

class JsonArrayWriter {
  public:
    explicit JsonArrayWriter(OutputSink& out) : out_(out) {}

    // `element`: one value as PrettyJson writes it at depth 1. Writes it but
    // its last line, which waits for what follows it.
    CommandStatus add(std::string_view element);
    // Writes the last element and closes the array.
    CommandStatus finish();

  private:
    OutputSink& out_;
    std::string pending_;  // the last line so far, without its line end
    bool started_ = false;
};

}  // namespace ostrel::cli
