/*
 * Picks line or block buffering for a descriptor by whether it is a terminal, and implements both
 * sinks. The descriptor sink either writes each call straight through or gathers calls into one 64
 * KiB block, which goes out when it would overflow or on flush(). The string sink keeps each call
 * as its own entry.
 */
#include "cli/report_output/output_sink.hpp"

#include <unistd.h>

#include <cerrno>

namespace ostrel::cli {

Buffering buffering_for(int fd) { return ::isatty(fd) ? Buffering::lines : Buffering::blocks; }

Status FdOutputSink::write(std::string_view lines) {
    if (buffering_ == Buffering::lines) return write_through(lines);
    // If the new lines would overflow the block, the held bytes go out first. For example, 60,000
    // held plus 8,000 new exceeds 65,536.
    if (held_.size() + lines.size() > kBlockSize) {
        if (Status flushed = flush(); !flushed) return flushed;
        // A call of at least a whole block bypasses the block and goes straight out.
        if (lines.size() >= kBlockSize) return write_through(lines);
    }
    if (held_.capacity() < kBlockSize) held_.reserve(kBlockSize);
    held_ += lines;
    return {};
}

Status FdOutputSink::flush() {
    // Whatever happens, the held bytes are handed over once: a failed write
    // is reported, not retried with the same bytes on the next flush.
    std::string held = std::move(held_);
    held_.clear();
    Status written = write_through(held);
    held.clear();
    held_ = std::move(held);  // keeps the block's storage
    return written;
}

Status FdOutputSink::write_through(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t put = ::write(fd_, bytes.data(), bytes.size());
        if (put < 0) {
            if (errno == EINTR) continue;
            return Error::from_errno(errno);
        }
        // A zero-byte write would repeat forever, so it ends the loop as a failure.
        if (put == 0) return Error("write made no progress");
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    return {};
}

bool FdOutputSink::is_terminal() const { return ::isatty(fd_) == 1; }

Status StringOutputSink::write(std::string_view lines) {
    writes_.emplace_back(lines);
    return {};
}

std::string StringOutputSink::text() const {
    std::string all;
    for (const std::string& piece : writes_) all += piece;
    return all;
}

}  // namespace ostrel::cli
