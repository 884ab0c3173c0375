// Whole PDF values read into a small tree: what the history's classification
// reads of most definitions, without an object library. Strings are decoded
// and names unescaped, so that two values compare by content whatever way
// they were written. The reader takes only the plain, well-formed syntax: it
// gives none where a lenient reader would have to guess (a stray token, a
// name with a lone "#", an integer too large), and the caller then lets the
// object library read the file.
//
// A value owns nothing: its items and entries live in the memory resource it
// was read into (a reader of many definitions gives them an arena that it
// empties at once), and text written plainly is viewed in the bytes read.
// Values are plain data, copied as such; no destructor need run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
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

struct PdfEntry;

struct PdfValue {
    PdfKind kind = PdfKind::null;
    bool truth = false;
    int generation = 0;        // a reference's
    std::int64_t integer = 0;  // an integer; a reference's object number

    // A real as written; a string's bytes decoded; a name unescaped, with its "/".
    std::string_view text() const {
        return holds_text() ? std::string_view(static_cast<const char*>(data_), size_)
                            : std::string_view();
    }
    // An array's items.
    std::span<const PdfValue> items() const;
    // A dictionary's entries sorted by key; of a repeated key the last counts.
    std::span<const PdfEntry> entries() const;
    // The value of `key` in a dictionary, or null.
    const PdfValue* find(std::string_view key) const;

    // What the reader (or a caller making a value) sets: the text, items or
    // entries that the kind holds.
    void set_text(std::string_view text) {
        data_ = text.data();
        size_ = text.size();
    }
    void set_items(std::span<const PdfValue> items) {
        data_ = items.data();
        size_ = items.size();
    }
    void set_entries(std::span<const PdfEntry> entries);

  private:
    bool holds_text() const {
        return kind == PdfKind::real || kind == PdfKind::string || kind == PdfKind::name;
    }

    const void* data_ = nullptr;
    std::size_t size_ = 0;
};

struct PdfEntry {
    std::string_view key;  // with its "/"
    PdfValue value;
};

static_assert(std::is_trivially_copyable_v<PdfValue> && std::is_trivially_copyable_v<PdfEntry>);

inline std::span<const PdfValue> PdfValue::items() const {
    if (kind != PdfKind::array) return {};
    return {static_cast<const PdfValue*>(data_), size_};
}
inline std::span<const PdfEntry> PdfValue::entries() const {
    if (kind != PdfKind::dictionary) return {};
    return {static_cast<const PdfEntry*>(data_), size_};
}
inline void PdfValue::set_entries(std::span<const PdfEntry> entries) {
    data_ = entries.data();
    size_ = entries.size();
}

// Reads values one after another, reusing its working memory: a pass over
// many definitions then allocates only what the values keep. One reader per
// thread.
class PdfValueReader {
  public:
    // Reads the value starting at or after `at` (blanks and comments skipped)
    // and moves `at` past it; its items, entries and decoded text go into
    // `memory`, and plain text is viewed in `bytes`. None where the bytes
    // there are not a plain value.
    std::optional<PdfValue> read(std::string_view bytes, std::size_t& at,
                                 std::pmr::memory_resource& memory);

  private:
    friend class ValueParse;
    std::vector<PdfValue> items_;    // of the arrays being read, innermost last
    std::vector<PdfEntry> entries_;  // of the dictionaries being read, innermost last
};

// A value with the memory its items, entries and decoded text live in; its
// plain text is still viewed in the bytes it was read from.
struct PdfTree {
    std::shared_ptr<std::pmr::monotonic_buffer_resource> memory;
    PdfValue value;
};

// One value read as PdfValueReader::read reads it, into memory of its own.
std::optional<PdfTree> read_pdf_tree(std::string_view bytes, std::size_t& at);

}  // namespace ostrel
