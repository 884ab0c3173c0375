#include "core/scan/revision_ends.hpp"

#include <cstring>
#include <memory>
#include <string_view>

namespace ostrel {
namespace {

constexpr std::string_view kEof = "%%EOF";

bool is_line_end(char c) { return c == '\r' || c == '\n'; }

}  // namespace

Result<std::vector<std::uint64_t>> find_revision_ends(const SourceReader& source,
                                                      std::stop_token stop, std::size_t window) {
    window = std::max(window, 2 * kEof.size());
    auto buffer = std::make_unique_for_overwrite<char[]>(window);
    std::vector<std::uint64_t> ends;
    std::uint64_t offset = 0;   // of buffer[0] in the source
    std::size_t kept = 0;       // bytes carried over: a marker may begin in them
    bool in_line_ends = false;  // the last marker's run of CR and LF goes on
    for (;;) {
        if (stop.stop_requested()) return Error::cancelled();
        Result<std::size_t> got = source.read_at(offset + kept, buffer.get() + kept, window - kept);
        if (!got) return std::move(got).error();
        const bool last = kept + *got < window;  // fewer bytes only at the end
        const std::size_t n = kept + *got;
        const char* p = buffer.get();
        std::size_t at = 0;
        for (;;) {
            if (in_line_ends) {
                while (at < n && is_line_end(p[at])) ++at;
                if (at == n && !last) break;
                ends.push_back(offset + at);
                in_line_ends = false;
            }
            // "%%EOF" cannot overlap itself, so every occurrence is a marker.
            if (n - at < kEof.size()) break;
            const void* found = std::memchr(p + at, '%', n - at - (kEof.size() - 1));
            if (found == nullptr) {
                at = n - (kEof.size() - 1);
                break;
            }
            at = static_cast<std::size_t>(static_cast<const char*>(found) - p);
            if (std::memcmp(p + at, kEof.data(), kEof.size()) == 0) {
                at += kEof.size();
                in_line_ends = true;
            } else {
                ++at;
            }
        }
        if (last) {
            if (in_line_ends) ends.push_back(offset + n);
            return ends;
        }
        // What is left may be the start of a marker cut by the window's end.
        kept = n - at;
        std::memmove(buffer.get(), p + at, kept);
        offset += at;
    }
}

}  // namespace ostrel
