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
#include "core/syntax/pdf_value.hpp"

namespace ostrel::history {

struct XrefEntry {
    int obj = 0;
    int type = 0;             // 0 free, 1 at an offset, 2 packed in an object stream
    std::uint64_t field = 0;  // the offset, or the object stream's number
    int second = 0;           // the generation, or the index in the object stream
};

// A section's trailer, or a cross-reference stream's dictionary: as the
// library reads it, or, where the light reader (core/syntax) took a stream's
// dictionary, as that reader reads it; the library's reading is then made only
// when asked for (a stream's /Index may hold thousands of numbers).
struct SectionTrailer {
    QPDFObjectHandle library;
    std::optional<PdfValue> light;
    std::uint64_t offset = 0;  // where the dictionary starts

    // The library's reading, with references into `context`. Throws where
    // the library does not read it.
    QPDFObjectHandle read_by_library(std::string_view bytes, QPDF& context) const;
    // Whether it names an encryption dictionary, directly or by reference.
    bool names_encryption() const;
};

// The dictionary of the cross-reference stream whose "N G obj" is at
// `offset`, as the light reader reads it, and the position just past it; none
// where that reader does not take it.
struct LightStreamHead {
    PdfValue dict;
    std::size_t dict_at = 0;
    std::size_t end = 0;
};
std::optional<LightStreamHead> read_light_stream_head(std::string_view bytes, std::size_t offset);

struct XrefEntries {
    // Rows in the order the object syntax library takes them: a table's used
    // rows, then its free rows (the rows of its /XRefStm come between).
    std::vector<XrefEntry> used;
    std::vector<XrefEntry> free;
    SectionTrailer trailer;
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
