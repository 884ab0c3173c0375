// Unpacking object streams: the index of the objects packed in one, and each
// packed object as a plain definition "N 0 obj ... endobj".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/platform/file_io.hpp"
#include "core/rewrite/file_structure.hpp"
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

  private:
    Result<std::string> decode(const ObjectStreamSource& stream, const Definition& definition,
                               std::uint64_t keep);

    const FileHandle& file_;
    std::uint64_t budget_;
    ZlibDecoder decoder_;
    const ObjectStreamSource* cached_ = nullptr;
    std::string cache_;
};

// Appends to `out` the plain definition of a packed object whose bytes are
// `body`: "N 0 obj", a line feed, the body without white space around it, a
// line feed, "endobj".
void append_packed_definition(std::string& out, std::uint64_t number, std::string_view body);

}  // namespace ostrel
