// Where reports go. Each call writes complete lines at once, so a reader of
// standard output sees every line as soon as it is finished.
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
    // Whether a person watches it: a terminal, where progress may be drawn.
    virtual bool is_terminal() const { return false; }
};

// Writes straight to a file descriptor with write(2), bypassing any stdio or
// Python buffer. Standard output by default; the descriptor is not closed.
class FdOutputSink final : public OutputSink {
  public:
    explicit FdOutputSink(int fd = 1) : fd_(fd) {}
    Status write(std::string_view lines) override;
    bool is_terminal() const override;
    int fd() const { return fd_; }

  private:
    int fd_;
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
