// Unpacking object streams: the index of the objects packed in one, and each
// packed object as a plain definition "N 0 obj ... endobj".
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/platform/file_io.hpp"
#include "core/platform/large_allocator.hpp"
#include "core/rewrite/file_structure.hpp"
#include "core/rewrite/whole_inflate.hpp"
#include "core/scan/stream_data.hpp"

namespace ostrel {

struct PackedObject {
    std::uint64_t number = 0;
    std::uint64_t begin = 0;  // in the decoded data, /First included
    std::uint64_t end = 0;    // exclusive; UINT64_MAX: to the end of the decoded data
};

// Decodes object streams of one source, within a budget of decoded bytes for
// the whole save. Failures name the stream ("Object stream N G ...") and say
// why it cannot be unpacked: a filter other than FlateDecode, data that does
// not decode, an index that does not fit its data, or more decoded bytes than
// the budget allows.
class ObjectStreamUnpacker {
  public:
    ObjectStreamUnpacker(const FileHandle& file, std::uint64_t budget)
        : file_(file), budget_(budget) {}

    // The packed objects of `stream` (whose definition is `definition`), in
    // the order of its index. Inflates only the index, so data that does not
    // decode past it is found by decoded().
    Result<std::vector<PackedObject>> index(const ObjectStreamSource& stream,
                                            const Definition& definition);

    // The whole decoded data of `stream`, kept until another stream is asked for.
    Result<std::string_view> decoded(const ObjectStreamSource& stream,
                                     const Definition& definition);

    // The whole decoded data of `stream`, to be kept by the caller, when it
    // decodes without error to at most `most` bytes that the budget allows
    // (they are charged to it); none otherwise, with nothing charged, so that
    // the stream is then read as if this had not been asked.
    std::optional<std::string> decoded_within(const ObjectStreamSource& stream,
                                              const Definition& definition, std::uint64_t most);

    // Decoded bytes the budget still allows.
    std::uint64_t budget_left() const { return budget_; }
    // Charges `bytes` decoded elsewhere (at most budget_left()) to the budget.
    void charge(std::uint64_t bytes) { budget_ -= std::min(bytes, budget_); }

  private:
    Result<std::string> decode(const ObjectStreamSource& stream, const Definition& definition,
                               std::uint64_t keep, std::uint64_t& budget);

    const FileHandle& file_;
    std::uint64_t budget_;
    ZlibDecoder decoder_;
    WholeInflater whole_;
    const ObjectStreamSource* cached_ = nullptr;
    std::string cache_;
};

// The data of `stream` (whose definition is `definition`) as it lies in
// `file`. Failures: a filter other than FlateDecode; data the file no longer
// holds; the operating system's message.
Result<std::string> read_stream_data(const FileHandle& file, const ObjectStreamSource& stream,
                                     const Definition& definition);

// The packed objects that the index at the start of `decoded`, the decoded
// data of `stream` (all of it, or at least its first /First bytes), lists, in
// its order; as ObjectStreamUnpacker::index, whose failures it shares.
Result<std::vector<PackedObject>> read_index(const ObjectStreamSource& stream,
                                             const Definition& definition,
                                             std::string_view decoded);

// Object streams a save decoded whole while planning, kept for the writing so
// that each is inflated once; together they hold at most a bound of bytes.
// Their data lies in one block of memory taken from the system, whichever
// thread decoded them (a thread's own heap would keep what it frees to
// itself); each of its chunks goes back once all data in it is released.
class KeptStreams {
  public:
    // A few batches' worth: the objects of a file of dense object streams.
    static constexpr std::uint64_t kDefaultBound = std::uint64_t{16} << 20;

    explicit KeptStreams(std::uint64_t bound = kDefaultBound) : bound_(bound) {}

    // Bytes that can still be kept.
    std::uint64_t room() const { return bound_ - used_; }
    // Memory for `size` bytes of a stream's data, to be kept with
    // keep_reserved(); null when they do not fit in room(). One thread at a time.
    char* reserve(std::size_t size);
    // Keeps `data`, memory from reserve(), as the data of object stream
    // `stream` (an index into the structure's).
    void keep_reserved(std::size_t stream, std::string_view data);
    // Keeps a copy of `data`, which must fit in room().
    void keep(std::size_t stream, std::string_view data);
    // The data kept for `stream`, or none.
    std::optional<std::string_view> find(std::size_t stream) const;
    // Lets the data of `stream` go, once nothing more of it is written.
    void release(std::size_t stream);

  private:
    // The memory goes back in chunks of this size, huge pages where it has them.
    static constexpr std::uint64_t kChunk = std::uint64_t{2} << 20;

    LargeBuffer memory_;  // bound_ bytes once the first is kept
    std::uint64_t bound_;
    std::uint64_t used_ = 0;
    std::vector<std::optional<std::string_view>> kept_;  // by stream
    std::vector<std::uint64_t> released_;                // bytes released, by chunk
};

// Appends to `out` the plain definition of a packed object whose bytes are
// `body`: "N 0 obj", a line feed, the body without white space around it, a
// line feed, "endobj".
void append_packed_definition(std::string& out, std::uint64_t number, std::string_view body);

// The same in parts: the body as written, the definition's length, and the
// definition written at `out` (which has room for that length; returns its end).
std::string_view trimmed_packed_body(std::string_view body);
std::size_t packed_definition_length(std::uint64_t number, std::string_view trimmed_body);
char* write_packed_definition(char* out, std::uint64_t number, std::string_view trimmed_body);

}  // namespace ostrel
