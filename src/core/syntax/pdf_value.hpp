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
#include <memory_resource>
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

// Allocator-aware: a value and everything in it take their memory from the
// resource it was made with (a reader of many definitions gives them an arena).
struct PdfValue {
    using allocator_type = std::pmr::polymorphic_allocator<std::byte>;

    PdfValue() = default;
    explicit PdfValue(const allocator_type& memory)
        : text(memory), items(memory), entries(memory) {}
    PdfValue(const PdfValue& other, const allocator_type& memory)
        : kind(other.kind),
          truth(other.truth),
          integer(other.integer),
          generation(other.generation),
          text(other.text, memory),
          items(other.items, memory),
          entries(other.entries, memory) {}
    PdfValue(PdfValue&& other, const allocator_type& memory)
        : kind(other.kind),
          truth(other.truth),
          integer(other.integer),
          generation(other.generation),
          text(std::move(other.text), memory),
          items(std::move(other.items), memory),
          entries(std::move(other.entries), memory) {}
    PdfValue(const PdfValue&) = default;
    PdfValue(PdfValue&&) = default;
    PdfValue& operator=(const PdfValue&) = default;
    PdfValue& operator=(PdfValue&&) = default;

    PdfKind kind = PdfKind::null;
    bool truth = false;
    std::int64_t integer = 0;  // an integer; a reference's object number
    int generation = 0;        // a reference's
    // A real as written; a string's bytes decoded; a name unescaped, with its "/".
    std::pmr::string text;
    std::pmr::vector<PdfValue> items;
    // A dictionary's entries sorted by key; of a repeated key the last counts.
    std::pmr::vector<std::pair<std::pmr::string, PdfValue>> entries;

    // The value of `key` in a dictionary, or null.
    const PdfValue* find(std::string_view key) const;
};

// Reads the value starting at or after `at` (blanks and comments skipped)
// and moves `at` past it, into memory from `memory`. None where the bytes
// there are not a plain value.
std::optional<PdfValue> read_pdf_value(
    std::string_view bytes, std::size_t& at,
    std::pmr::memory_resource* memory = std::pmr::get_default_resource());

}  // namespace ostrel
