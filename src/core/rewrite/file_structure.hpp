// The structural view of a source file that a surgical save writes from: every
// object definition as a reader of the file sees it, the object streams, and
// the trailer facts the output carries over. It is made in one pass over the
// file through fixed buffers; memory grows with definitions, never with bytes.
//
// Definitions, as opposed to the raw scan's headers:
//   - A header "N G obj" starts a definition at the start of the file, after a
//     line feed or a lone carriage return, or on the binary comment's line
//     right after the comment's bytes.
//   - A definition whose dictionary is followed by "stream" and its line end
//     runs past its data: the data ends at the "endstream" that a direct
//     integer /Length points to (white space may come between), else at the
//     first "endstream"; its "endobj" is the first after that. Headers inside
//     the data are not definitions.
//   - Any other definition ends at its first "endobj", wherever that lies (a
//     false "%%EOF" may come before it), unless another header or a "trailer"
//     comes first: then it has no "endobj" of its own.
//   - A header is at most kHeaderView (256) bytes long, and its numbers fit
//     in 64 bits.
//
// A scan of a file makes the same view from its index (indexed_structure.hpp)
// and keeps it in the document; read_file_structure reads the file for it.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/model.hpp"
#include "core/platform/large_allocator.hpp"

namespace ostrel {

enum class DefinitionShape : std::uint8_t {
    whole,           // header through its own "endobj"
    no_endobj,       // no "endobj" follows before the end of the file or a trailer
    runs_into_next,  // the next definition's header comes before its "endobj"
};

enum class DefinitionRole : std::uint8_t { plain, object_stream, cross_reference_stream };

struct Definition {
    std::uint64_t number = 0;
    std::uint64_t generation = 0;
    std::uint64_t offset = 0;  // the header's first digit
    std::uint64_t length = 0;  // through "endobj" when whole
    DefinitionShape shape = DefinitionShape::whole;
    DefinitionRole role = DefinitionRole::plain;
    std::uint32_t object_stream = 0;  // index into FileStructure::object_streams, for that role
    friend bool operator==(const Definition&, const Definition&) = default;
};

// An object stream's data and the dictionary facts needed to unpack it.
struct ObjectStreamSource {
    std::size_t definition = 0;  // index into FileStructure::definitions
    std::uint64_t data_offset = 0;
    std::uint64_t data_length = 0;
    std::optional<std::uint64_t> count;  // /N
    std::optional<std::uint64_t> first;  // /First
    bool compressed = false;             // /Filter /FlateDecode
    bool other_filter = false;           // any other filter, or decode parameters
    friend bool operator==(const ObjectStreamSource&, const ObjectStreamSource&) = default;
};

// Facts of the file's trailers (classic or cross-reference stream
// dictionaries), each from the last trailer in the file that has it.
struct TrailerFacts {
    std::optional<ObjectRef> root;
    std::optional<ObjectRef> info;
    std::optional<ObjectRef> encrypt;
    std::optional<std::string> id;   // the /ID array as written
    std::uint64_t largest_size = 0;  // the largest /Size of any trailer
    friend bool operator==(const TrailerFacts&, const TrailerFacts&) = default;
};

struct FileStructure {
    LargeVector<Definition> definitions;  // in file order
    // The latest definition of each number, by ascending number (identity_order.hpp):
    // what a save writes does not depend on what it removes, so it is found once.
    LargeVector<std::size_t> latest;
    std::vector<ObjectStreamSource> object_streams;
    TrailerFacts trailer;
    std::string version;  // "1.7" from a leading "%PDF-1.7", else empty
    friend bool operator==(const FileStructure&, const FileStructure&) = default;
};

// Reads the structure of the file at `path`, looking at every byte. Failures: the operating
// system's message; Error::cancelled() once `stop` is requested.
Result<FileStructure> read_file_structure(const std::string& path, std::stop_token stop = {});

}  // namespace ostrel
