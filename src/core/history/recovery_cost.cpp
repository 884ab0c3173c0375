#include "core/history/recovery_cost.hpp"

#include <algorithm>

namespace ostrel::history {
namespace {

// A comment line's repeated reading, weighed against reading a byte once
// (measured: 4,000 such lines cost what about 1 MB of ordinary bytes does).
constexpr std::uint64_t kLinesSquaredPerByte = 8;

std::uint64_t squared(std::uint64_t n) { return n > UINT32_MAX ? UINT64_MAX : n * n; }

std::uint64_t plus(std::uint64_t a, std::uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

}  // namespace

std::uint64_t RecoveryCost::of_prefix(std::uint64_t end) {
    end = std::min<std::uint64_t>(end, bytes_.size());
    // A line starts at the file's start and after "\n", "\r" or "\r\n".
    while (read_to_ < end) {
        const std::size_t line = read_to_;
        if (bytes_[line] == '%') {
            ++open_run_;
        } else {
            closed_runs_ = plus(closed_runs_, squared(open_run_));
            open_run_ = 0;
        }
        std::size_t eol = bytes_.find_first_of("\r\n", line);
        if (eol == std::string_view::npos) eol = bytes_.size();
        read_to_ = eol + 1;
        if (eol + 1 < bytes_.size() && bytes_[eol] == '\r' && bytes_[eol + 1] == '\n') ++read_to_;
    }
    return plus(end, plus(closed_runs_, squared(open_run_)) / kLinesSquaredPerByte);
}

}  // namespace ostrel::history
