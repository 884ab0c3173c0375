// The entries of one cross-reference section, read once: the rows of a table
// or of a cross-reference stream, and its trailer.
#pragma once

#include <cstdint>
#include <optional>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace ostrel::history {

struct XrefEntry {
    int obj = 0;
    int type = 0;             // 0 free, 1 at an offset, 2 packed in an object stream
    std::uint64_t field = 0;  // the offset, or the object stream's number
    int second = 0;           // the generation, or the index in the object stream
};

struct XrefEntries {
    // Rows in the order the object syntax library takes them: a table's used
    // rows, then its free rows (the rows of its /XRefStm come between).
    std::vector<XrefEntry> used;
    std::vector<XrefEntry> free;
    QPDFObjectHandle trailer;  // the trailer, or the stream's dictionary
    std::optional<std::uint64_t> prev;
    std::optional<std::uint64_t> xref_stm;
};

// Reads the section at `offset`; references in its trailer belong to
// `context`. Failure: any section that is not plainly well formed (the caller
// then lets the library read the file its own way).
Result<XrefEntries> read_xref_entries(std::string_view bytes, std::uint64_t offset, QPDF& context);

// The decoded data of a stream whose dictionary is `dict` and whose raw data
// is `raw`, through the library's filters. Throws on data that does not decode.
std::string decode_stream(QPDFObjectHandle dict, std::string_view raw);

}  // namespace ostrel::history
