// Reading one object definition back from the source file.
//
// A definition runs from the first digit of its header "N G obj" through the
// end of the first "endobj" after it, wherever that lies. Reading stops early
// at the end of the file, or once a read bound has been passed without finding
// "endobj" (the bound caps the memory an object without "endobj" can cost).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/model.hpp"
#include "core/platform/file_io.hpp"
#include "core/platform/large_allocator.hpp"
#include "core/platform/mapped_region.hpp"

namespace ostrel {

// Definitions are read as if in chunks of this size...
inline constexpr std::uint64_t kObjectReadChunk = 4096;
// ...and reading stops once more than this has been read without "endobj".
inline constexpr std::uint64_t kObjectReadBound = 10'485'760;
// So a definition without "endobj" yields at most this many bytes: the first
// whole chunk that passes the bound.
inline constexpr std::uint64_t kObjectReadLimit =
    (kObjectReadBound / kObjectReadChunk + 1) * kObjectReadChunk;

inline constexpr std::string_view kEndObjKeyword = "endobj";

// Finds a fixed byte string in ranges of one unchanging file that are asked
// about with ascending start offsets, looking at every byte about once. (Hostile
// files hold many definitions without "endobj" that overlap each other; searching
// each one afresh would take time quadratic in the file size.) A range that starts
// before the previous one is searched afresh, so any order of questions gives
// correct answers.
class ForwardFinder {
  public:
    explicit ForwardFinder(std::string_view needle) : needle_(needle) {}

    // The file offset of the first occurrence of the needle lying entirely in
    // `bytes`, which hold the file's bytes from `offset` on.
    std::optional<std::uint64_t> find(std::uint64_t offset, std::string_view bytes);

  private:
    std::string_view needle_;
    // Every start position q with from_ <= q and q + needle size <= to_ has been
    // looked at; found_ is the first of them that matched (then to_ ends it).
    std::uint64_t from_ = 0;
    std::uint64_t to_ = 0;
    std::optional<std::uint64_t> found_;
};

// Reads definitions from one open source file. Reads are served from a window
// of the file that grows while definitions are asked for in ascending order, so
// reading every object of a document in file order costs about one pass over the
// file. Never reads outside the file.
class ObjectReader {
  public:
    // Opens `path`. Failure: the operating system's message.
    static Result<ObjectReader> open(const std::string& path);

    // The definition that starts at `offset`: through the first "endobj" that
    // lies within `bound` bytes of it, else everything up to the end of the file
    // or `bound` bytes, whichever comes first. An offset at or past the end of
    // the file gives no bytes. The view stays valid until the next call.
    // Failure: the operating system's message.
    Result<std::string_view> read_at(std::uint64_t offset, std::uint64_t bound = kObjectReadLimit);

    // A byte range of the file to copy into `destination`, which has room for
    // `length` bytes. `obtained` tells how many arrived: fewer than `length`
    // only when the file ends inside the range.
    struct RangeRead {
        std::uint64_t offset = 0;
        std::uint64_t length = 0;
        char* destination = nullptr;
        std::uint64_t obtained = 0;
    };

    // Reads every range, in file order. A regular file is copied from a mapped
    // window that moves through it (at most kMappedWindow bytes at a time,
    // more only for a longer range), so that the bytes between ranges are
    // never read; where the file cannot be mapped, ranges that lie close
    // together are taken with one read (the bytes between them cost less than
    // another read). Ranges given in ascending offset order are not sorted
    // again. Failure: the operating system's message, or
    // kSourceChangedWhileReadMessage (kind source_changed) when the file was
    // cut while it was read.
    Status read_ranges(std::vector<RangeRead>& ranges);

    // The open source, for questions about the file itself.
    const FileHandle& file() const { return file_; }

    // How much of the file read_ranges maps at a time.
    static constexpr std::size_t kMappedWindow = std::size_t{64} << 20;

  private:
    explicit ObjectReader(FileHandle file, std::optional<std::uint64_t> mappable_size)
        : file_(std::move(file)), mappable_size_(mappable_size) {}
    Status read_more(std::uint64_t offset, std::uint64_t limit_end);
    // The two ways of read_ranges, over the ranges in file order (`order(i)`
    // is the i-th). read_mapped gives false when a part of the file could not
    // be mapped.
    template <class Order>
    Result<bool> read_mapped(std::size_t count, Order order);
    template <class Order>
    Status read_merged(std::size_t count, Order order);
    // Unmaps the window; fails when a read from it found the file cut.
    Status release_window();
    // Room for `size` bytes in the buffer, keeping the window.
    void reserve(std::size_t size);

    FileHandle file_;
    // The file's size when opened, if it is a regular file that read_ranges maps.
    std::optional<std::uint64_t> mappable_size_;
    std::optional<MappedRegion> mapped_;
    std::uint64_t mapped_begin_ = 0;  // file offset of mapped_'s first byte
    LargeBuffer buffer_;
    std::uint64_t window_begin_ = 0;  // file offset of buffer_[0]
    std::size_t window_size_ = 0;
    bool window_reaches_eof_ = false;
    std::size_t readahead_ = kObjectReadChunk;
    ForwardFinder endobj_{kEndObjKeyword};
};

// Where one object of a document lies in its source.
struct ObjectPlace {
    ObjectRef ref;
    std::uint64_t offset = 0;       // the header's first digit
    std::uint64_t body_offset = 0;  // just after "obj"
    std::uint64_t body_size = 0;
};

// The places of all objects of `document`, in the document's map order.
std::vector<ObjectPlace> object_places(const PdfDocument& document);

// Opens the document's source, reads the definition of `ref` as found by the
// scan and closes the file again. Failures: "Object not found" when the document
// has no such object; the operating system's message when the file cannot be
// opened or read.
Result<std::string> read_object_bytes(const PdfDocument& document, const ObjectRef& ref);

}  // namespace ostrel
