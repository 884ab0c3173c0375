// Whole PDF values read into a small tree: what the history's classification
// reads of most definitions, without an object library. Strings are decoded
// and names unescaped, so that two values compare by content whatever way
// they were written. The reader takes only the plain, well-formed syntax: it
// gives none where a lenient reader would have to guess (a stray token, a
// name with a lone "#", an integer too large), and the caller then lets the
// object library read the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrel {

enum class PdfKind : std::uint8_t {
    null,
    boolean,
    integer,
    real,
    string,
    name,
    array,
    dictionary,
    reference
};

struct PdfValue {
    PdfKind kind = PdfKind::null;
    bool truth = false;
    std::int64_t integer = 0;  // an integer; a reference's object number
    int generation = 0;        // a reference's
    // A real as written; a string's bytes decoded; a name unescaped, with its "/".
    std::string text;
    std::vector<PdfValue> items;
    // A dictionary's entries sorted by key; of a repeated key the last counts.
    std::vector<std::pair<std::string, PdfValue>> entries;

    // The value of `key` in a dictionary, or null.
    const PdfValue* find(std::string_view key) const;
};

// Reads the value starting at or after `at` (blanks and comments skipped)
// and moves `at` past it. None where the bytes there are not a plain value.
std::optional<PdfValue> read_pdf_value(std::string_view bytes, std::size_t& at);

}  // namespace ostrel
