// Where reports go. Each call hands over complete lines.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace ostrel::cli {

class OutputSink {
  public:
    virtual ~OutputSink() = default;
    // Writes `lines`: one or more complete lines, each ending in a line feed.
    // Failure: the operating system's error.
    virtual Status write(std::string_view lines) = 0;
    // Passes on whatever write() held back. Runners call it when a command
    // ends and before they report a failure.
    virtual Status flush() { return {}; }
    // Whether a person watches it: a terminal, where progress may be drawn.
    virtual bool is_terminal() const { return false; }
};

// How an FdOutputSink hands lines to the system, as C's stdio does.
enum class Buffering {
    lines,   // every write at once, so a reader sees each line when it is finished
    blocks,  // in blocks of many lines, held until a block is full or flush()
};

// Lines for a terminal, blocks for anything else (a file, a pipe).
Buffering buffering_for(int fd);

// Writes straight to a file descriptor with write(2), bypassing any stdio or
// Python buffer. Standard output by default; the descriptor is not closed.
// Held-back output is not written when the sink goes away: call flush().
class FdOutputSink final : public OutputSink {
  public:
    explicit FdOutputSink(int fd = 1, Buffering buffering = Buffering::lines)
        : fd_(fd), buffering_(buffering) {}
    Status write(std::string_view lines) override;
    Status flush() override;
    bool is_terminal() const override;
    int fd() const { return fd_; }

  private:
    static constexpr std::size_t kBlockSize = std::size_t{64} << 10;

    Status write_through(std::string_view bytes);

    int fd_;
    Buffering buffering_;
    std::string held_;
};

// Collects the output in memory, one entry per write, for tests.
class StringOutputSink final : public OutputSink {
  public:
    Status write(std::string_view lines) override;
    std::string text() const;
    const std::vector<std::string>& writes() const { return writes_; }

  private:
    std::vector<std::string> writes_;
};

}  // namespace ostrel::cli
