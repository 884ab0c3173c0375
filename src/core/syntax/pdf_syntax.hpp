// The little PDF object syntax a surgical save reads: dictionaries at the top
// of a definition or a trailer, and the plain values in them (integers,
// references, names). Values are kept as the bytes they were written with, so
// that a string such as an /ID is carried over exactly.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/model.hpp"

namespace ostrel {

namespace syntax_detail {
enum : std::uint8_t { kWhitespace = 1, kDelimiter = 2 };
inline constexpr auto kClasses = [] {
    std::array<std::uint8_t, 256> classes{};
    for (unsigned char c : std::string_view(" \n\r\t\f\0", 6)) classes[c] = kWhitespace;
    for (unsigned char c : std::string_view("()<>[]{}/%")) classes[c] = kDelimiter;
    return classes;
}();
}  // namespace syntax_detail

inline bool is_pdf_whitespace(char c) {
    return syntax_detail::kClasses[static_cast<unsigned char>(c)] == syntax_detail::kWhitespace;
}
inline bool is_pdf_delimiter(char c) {
    return syntax_detail::kClasses[static_cast<unsigned char>(c)] == syntax_detail::kDelimiter;
}
// Neither white space nor a delimiter: part of a keyword, number or name.
inline bool is_regular_byte(char c) {
    return syntax_detail::kClasses[static_cast<unsigned char>(c)] == 0;
}

// The position of the first byte at or after `from` that is neither white
// space nor in a comment (bytes.size() when there is none). Inline: the
// readers call it between any two tokens.
inline std::size_t skip_blank(std::string_view bytes, std::size_t from) {
    while (from < bytes.size()) {
        if (is_pdf_whitespace(bytes[from])) {
            ++from;
        } else if (bytes[from] == '%') {
            while (from < bytes.size() && bytes[from] != '\n' && bytes[from] != '\r') ++from;
        } else {
            break;
        }
    }
    return from;
}

// The end of the value that starts at `from` (after skip_blank): a number, a
// reference "N G R", a name, a literal or hexadecimal string, an array, a
// dictionary or a keyword. None when the bytes end inside it.
std::optional<std::size_t> value_end(std::string_view bytes, std::size_t from);

struct DictionaryEntry {
    std::string_view key;    // without its "/"
    std::string_view value;  // the value's bytes as written
};

struct Dictionary {
    std::vector<DictionaryEntry> entries;
    std::size_t end = 0;  // just after its closing ">>"

    // The value of `key`, or null. Of repeated keys the last counts.
    const std::string_view* find(std::string_view key) const;
};

// Just after the ">>" that closes the dictionary whose "<<" is at `from`,
// found without reading its entries (strings, comments and nesting are
// followed). None when the bytes end first.
std::optional<std::size_t> dictionary_end(std::string_view bytes, std::size_t from);

// The dictionary whose "<<" is at `from` (after skip_blank). None when the
// bytes there are not a whole dictionary.
std::optional<Dictionary> parse_dictionary(std::string_view bytes, std::size_t from);
// The same into `into`, whose storage is reused (a pass over many
// definitions then allocates nothing per definition); false where the other
// gives none, leaving `into` unspecified.
bool parse_dictionary(std::string_view bytes, std::size_t from, Dictionary& into);

// Values read one after another, each as an integer the way skip_blank,
// value_end and as_integer read it together, but looking at each token about
// once: an object stream's index is thousands of plain numbers.
class IntegerReader {
  public:
    explicit IntegerReader(std::string_view bytes) : bytes_(bytes) {}

    // The next value as an integer; none when it is no integer or there is none.
    std::optional<std::uint64_t> next();

  private:
    struct Token {
        std::size_t start = 0;
        std::size_t end = 0;                  // == start where no keyword, number or name starts
        std::optional<std::uint64_t> digits;  // when it is plain digits
    };
    // The i-th token from the next value on (i < 3), read once.
    const Token& peek(std::size_t i);

    std::string_view bytes_;
    std::size_t at_ = 0;  // where the next value's blanks begin
    Token ahead_[3];
    std::size_t read_ahead_ = 0;  // how many of ahead_ hold tokens
};

// A value as a non-negative integer ("123"), a reference ("12 0 R") or a
// name ("/ObjStm", returned without its "/", as written).
std::optional<std::uint64_t> as_integer(std::string_view value);
std::optional<ObjectRef> as_reference(std::string_view value);
std::optional<std::string_view> as_name(std::string_view value);

}  // namespace ostrel
