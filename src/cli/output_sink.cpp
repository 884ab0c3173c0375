/*
 * Implements the two output sinks: one writes to a file descriptor until every byte is out, the
 * other keeps each write in memory.
 */
#include "cli/output_sink.hpp"

#include <unistd.h>

#include <cerrno>

namespace ostrel::cli {

Status FdOutputSink::write(std::string_view lines) {
    while (!lines.empty()) {
        ssize_t put = ::write(fd_, lines.data(), lines.size());
        if (put < 0) {
            // A write interrupted by a signal is retried, and a short write loops on the remaining
            // bytes.
            if (errno == EINTR) continue;
            return Error::from_errno(errno);
        }
        if (put == 0) return Error("write made no progress");
        lines.remove_prefix(static_cast<std::size_t>(put));
    }
    return {};
}

bool FdOutputSink::is_terminal() const { return ::isatty(fd_) == 1; }

Status StringOutputSink::write(std::string_view lines) {
    // Each write is kept as its own entry, so tests can see how the output was split.
    writes_.emplace_back(lines);
    return {};
}

std::string StringOutputSink::text() const {
    std::string all;
    for (const std::string& piece : writes_) all += piece;
    return all;
}

}  // namespace ostrel::cli
