// Where triage records go: standard output, or the --jsonl file, written line
// by line as records come in from several threads. Each line is one write, so
// a reader sees whole lines; if a write fails, a regular file is cut back to
// its last whole line.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "cli/report_output/output_sink.hpp"
#include "core/error.hpp"
#include "core/platform/file_io.hpp"

namespace ostrel::cli {

class JsonlOutput {
  public:
    // Records to `out` (standard output).
    explicit JsonlOutput(OutputSink& out) : out_(&out) {}
    // Records to a new file at `path`. An existing regular file is refused
    // unless `replace`; a FIFO or a device there is written through.
    // Failure: "Output file {path} already exists. Use --force to overwrite.",
    // or "Failed to open {path}" with the system's error as its cause.
    static Result<JsonlOutput> open(const std::string& path, bool replace);

    JsonlOutput(JsonlOutput&& other) noexcept;
    JsonlOutput& operator=(JsonlOutput&&) = delete;

    // Writes one complete line; safe to call from several threads.
    Status write_line(std::string_view line);
    // Closes the file and reports what close said; standard output stays open.
    Status close();

  private:
    JsonlOutput(FileHandle file, bool regular) : file_(std::move(file)), regular_(regular) {}

    std::mutex mutex_;
    OutputSink* out_ = nullptr;
    FileHandle file_;
    bool regular_ = false;
    std::uint64_t whole_ = 0;  // bytes of whole lines written to the file
};

}  // namespace ostrel::cli
