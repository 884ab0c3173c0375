// A window onto a file that slides forward as a pass over it moves on, for
// the structural view's reads of headers and dictionaries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "core/error.hpp"
#include "core/platform/byte_source.hpp"

namespace ostrel {

// The most of a definition's or trailer's dictionary that is read; a larger
// one is taken for a definition without stream data.
inline constexpr std::size_t kLargestDictionary = std::size_t{1} << 20;
// How far a header ("N G obj") or the bytes after a /Length are looked at.
inline constexpr std::size_t kHeaderView = 256;
// The most that chunk() reads at once, and how much a window holds beyond the
// largest view.
inline constexpr std::size_t kLargestReadAhead = std::size_t{1} << 20;
inline constexpr std::size_t kWindowBytes =
    kLargestDictionary + kHeaderView + 1 + kLargestReadAhead;

// The window, plus a scratch buffer for searches that run far ahead (which
// leave the window where the pass is). Bytes in memory are viewed in place.
class SourceWindow {
  public:
    // Each refill reads `read_ahead` bytes beyond those asked for, or fills
    // the window: a pass that looks at every byte reads in large steps, one
    // that looks at a few dictionaries here and there in small ones.
    // The source holds `size` bytes: fewer, read, mean it got shorter since,
    // and every read fails with "The file changed while it was read" (kind
    // source_changed).
    SourceWindow(const ByteSource& source, std::uint64_t size, std::size_t read_ahead);

    std::uint64_t size() const { return size_; }

    // Up to `want` (at most kLargestDictionary + kHeaderView + 1) bytes from
    // `offset` on: fewer only at the end of the file. Views taken before stay
    // valid unless this one moves the window (it holds none of these bytes).
    Result<std::string_view> view(std::uint64_t offset, std::size_t want);

    // Bytes from `offset` on, as many as are at hand: from the window when it
    // holds `offset` and a little more, else (up to `want`, at most
    // kLargestReadAhead, bytes) from a scratch buffer. The window stays as it is.
    Result<std::string_view> chunk(std::uint64_t offset, std::size_t want = kLargestReadAhead);

  private:
    Status refill(std::uint64_t offset, std::uint64_t end);

    const ByteSource& source_;
    std::uint64_t size_;
    std::size_t read_ahead_;
    std::unique_ptr<char[]> window_;
    std::unique_ptr<char[]> scratch_;
    std::uint64_t begin_ = 0;
    std::size_t length_ = 0;
};

}  // namespace ostrel
