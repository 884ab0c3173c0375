// Unpacking object streams: the index of the objects packed in one, and each
// packed object as a plain definition "N 0 obj ... endobj".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/platform/file_io.hpp"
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

  private:
    // The stream's data as it lies in the file.
    Result<std::string> encoded(const ObjectStreamSource& stream, const Definition& definition);
    Result<std::string> decode(const ObjectStreamSource& stream, const Definition& definition,
                               std::uint64_t keep, std::uint64_t& budget);

    const FileHandle& file_;
    std::uint64_t budget_;
    ZlibDecoder decoder_;
    WholeInflater whole_;
    const ObjectStreamSource* cached_ = nullptr;
    std::string cache_;
};

// The packed objects that the index at the start of `decoded`, the decoded
// data of `stream` (all of it, or at least its first /First bytes), lists, in
// its order; as ObjectStreamUnpacker::index, whose failures it shares.
Result<std::vector<PackedObject>> read_index(const ObjectStreamSource& stream,
                                             const Definition& definition,
                                             std::string_view decoded);

// Object streams a save decoded whole while planning, kept for the writing so
// that each is inflated once; together they hold at most a bound of bytes.
class KeptStreams {
  public:
    // A few batches' worth: the objects of a file of dense object streams.
    static constexpr std::uint64_t kDefaultBound = std::uint64_t{16} << 20;

    explicit KeptStreams(std::uint64_t bound = kDefaultBound) : room_(bound) {}

    // Bytes that can still be kept.
    std::uint64_t room() const { return room_; }
    // Keeps `decoded` as the data of object stream `stream` (an index into the
    // structure's); it must fit in room().
    void keep(std::size_t stream, std::string decoded);
    // The data kept for `stream`, or null.
    const std::string* find(std::size_t stream) const;
    // Lets the data of `stream` go, once nothing more of it is written.
    void release(std::size_t stream);

  private:
    std::vector<std::optional<std::string>> kept_;  // by stream
    std::uint64_t room_;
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
