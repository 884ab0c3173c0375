// Reads the structural view of arbitrary bytes written to a file, the view a
// surgical save writes from. It must always be made, and hold together:
// definitions in ascending order, each starting with its own header; a whole
// one ends with "endobj" inside the file and before the next begins; an
// object stream's data lies inside its definition. The view a scan makes
// from its index of the same bytes must be the same.
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

#include "core/rewrite/file_structure.hpp"
#include "core/rewrite/indexed_structure.hpp"
#include "core/scan/file_index.hpp"
#include "fuzz_support.hpp"

using ostrel::fuzzing::require;

namespace {

const std::string kInput = "/tmp/ostrel-fuzz-structure-" + std::to_string(::getpid()) + ".pdf";

// Whether `bytes` start with the decimal digits of `value`, then white space.
bool starts_with_number(std::string_view bytes, std::uint64_t value) {
    char digits[20];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    const std::string_view text(digits, static_cast<std::size_t>(end - digits));
    // Leading zeros are allowed in a header.
    while (bytes.size() > text.size() && bytes.front() == '0' && bytes[1] >= '0' && bytes[1] <= '9')
        bytes.remove_prefix(1);
    return bytes.starts_with(text) && bytes.size() > text.size() &&
           (bytes[text.size()] == ' ' ||
            (bytes[text.size()] >= '\t' && bytes[text.size()] <= '\r'));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::ofstream(kInput, std::ios::binary | std::ios::trunc) << bytes;
    auto structure = ostrel::read_file_structure(kInput);
    require(structure.ok(), "the structure of a readable file is always made");
    const ostrel::FileIndex index = ostrel::FileIndex::build(bytes);
    auto indexed = ostrel::structure_from_index(index, ostrel::ByteSource::of_memory(bytes));
    require(indexed.ok() && *indexed == *structure,
            "the view made from the index is the one read from the bytes");
    const auto& definitions = structure->definitions;
    for (std::size_t i = 0; i < definitions.size(); ++i) {
        const ostrel::Definition& d = definitions[i];
        require(d.offset < size, "a definition starts inside the file");
        require(i == 0 || definitions[i - 1].offset < d.offset, "definitions in file order");
        require(starts_with_number(bytes.substr(d.offset), d.number),
                "a definition opens with its number");
        if (d.shape == ostrel::DefinitionShape::whole) {
            require(d.length <= size - d.offset, "a whole definition ends inside the file");
            require(bytes.substr(d.offset, d.length).ends_with("endobj"),
                    "a whole definition ends with endobj");
            require(i + 1 == definitions.size() || d.offset + d.length <= definitions[i + 1].offset,
                    "a whole definition ends before the next begins");
        } else {
            require(d.role == ostrel::DefinitionRole::plain, "only a whole definition has a role");
        }
        if (d.shape == ostrel::DefinitionShape::runs_into_next)
            require(i + 1 < definitions.size(), "a definition runs into a next one");
        if (d.role == ostrel::DefinitionRole::object_stream) {
            require(d.object_stream < structure->object_streams.size() &&
                        structure->object_streams[d.object_stream].definition == i,
                    "an object stream's definition and source name each other");
        }
    }
    for (const ostrel::ObjectStreamSource& stream : structure->object_streams) {
        require(stream.definition < definitions.size(), "an object stream has a definition");
        const ostrel::Definition& holder = definitions[stream.definition];
        require(holder.role == ostrel::DefinitionRole::object_stream, "its definition is one");
        require(stream.data_offset >= holder.offset &&
                    stream.data_length <= holder.offset + holder.length - stream.data_offset,
                "an object stream's data lies inside its definition");
    }
    const auto& version = structure->version;
    require(version.empty() || (version.size() == 3 && version[1] == '.'), "a version is x.y");
    require(!structure->trailer.id || structure->trailer.id->starts_with("["),
            "an /ID is an array");
    return 0;
}
