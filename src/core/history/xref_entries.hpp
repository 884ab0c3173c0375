// The entries of one cross-reference section, read once: the rows of a table
// or of a cross-reference stream, and its trailer.
#pragma once

#include <cstdint>
#include <memory>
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

// The document the library's readings of sections make references into: a
// caller's own, or an empty one of its own made when first asked for (the
// light reader reads most sections without the library).
class SectionContext {
  public:
    SectionContext() = default;
    explicit SectionContext(QPDF& document) : given_(&document) {}
    QPDF& document();

  private:
    QPDF* given_ = nullptr;
    std::unique_ptr<QPDF> own_;
};

// A section's trailer, or a cross-reference stream's dictionary: as the
// library reads it, or, where the light reader (core/syntax) took it, as that
// reader reads it; the library's reading is then made only when asked for (a
// stream's /Index may hold thousands of numbers, and a small file's history
// is mostly fixed costs such as the library's documents).
struct SectionTrailer {
    QPDFObjectHandle library;
    std::optional<PdfTree> light;
    std::uint64_t offset = 0;  // where the dictionary starts

    // The library's reading, with references into `context`. Throws where
    // the library does not read it.
    QPDFObjectHandle read_by_library(std::string_view bytes, QPDF& context) const;
    // Whether it names an encryption dictionary, directly or by reference.
    bool names_encryption() const;
};

// A dictionary as the light reader reads it: where it starts and the position
// just past it.
struct LightDictionary {
    PdfTree dict;
    std::size_t dict_at = 0;
    std::size_t end = 0;
};
// The dictionary at `from` after blanks (a table's trailer after its keyword);
// none where the light reader does not take it.
std::optional<LightDictionary> read_light_dictionary(std::string_view bytes, std::size_t from);
// The value of `key` in a light dictionary where it is a non-negative integer
// (an offset or a count).
std::optional<std::uint64_t> light_offset(const PdfValue& dict, std::string_view key);
// The dictionary of the cross-reference stream whose "N G obj" is at `offset`;
// none where the light reader does not take it.
std::optional<LightDictionary> read_light_stream_head(std::string_view bytes, std::size_t offset);

struct XrefEntries {
    // Rows in the order the object syntax library takes them: a table's used
    // rows, then its free rows (the rows of its /XRefStm come between).
    std::vector<XrefEntry> used;
    std::vector<XrefEntry> free;
    SectionTrailer trailer;
    std::optional<std::uint64_t> prev;
    std::optional<std::uint64_t> xref_stm;
};

// Reads the section at `offset`; references in its trailer, where the library
// reads it, belong to `context`. Failure: any section that is not plainly well
// formed (the caller then lets the library read the file its own way).
Result<XrefEntries> read_xref_entries(std::string_view bytes, std::uint64_t offset,
                                      SectionContext& context);

// The decoded data of a stream whose dictionary is `dict` and whose raw data
// is `raw`, through the library's filters. Throws on data that does not decode.
std::string decode_stream(QPDFObjectHandle dict, std::string_view raw);

}  // namespace ostrel::history
