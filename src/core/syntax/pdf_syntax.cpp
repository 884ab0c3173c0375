/*
 * Finds where PDF values and dictionaries end in raw bytes without building objects, and reads a
 * few plain values from their byte slices. value_end_at_depth dispatches on the first byte. Arrays
 * and dictionaries go to container_end, which calls back into it with a depth capped at
 * kDeepestNesting; literal strings go to literal_string_end. parse_dictionary cuts a dictionary
 * into key and value slices using value_end. dictionary_end skips a whole dictionary by counting
 * "<<" and ">>". IntegerReader keeps up to three peeked tokens, so a reference "N G R" is spotted
 * without reading its tokens twice.
 */
#include "core/syntax/pdf_syntax.hpp"

#include <charconv>

namespace ostrel {
namespace {

// Arrays and dictionaries deeper than this are not read (a hostile file could
// otherwise nest without bound).
constexpr int kDeepestNesting = 64;

// from_chars takes no sign for an unsigned type, so "+5" and "-5" give none. So does a value past
// the uint64 range, and trailing bytes such as ".5" in "1.5" fail the end check.
std::optional<std::uint64_t> digits_value(std::string_view digits) {
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

// The end of a literal string whose "(" is at `from`: parentheses nest, a
// backslash escapes the byte after it.
std::optional<std::size_t> literal_string_end(std::string_view bytes, std::size_t from) {
    // The "(" at `from` raises depth to 1, and the string ends when depth returns to 0. Example:
    // "(a(b)c)" ends after its last ")".
    int depth = 0;
    for (std::size_t at = from; at < bytes.size(); ++at) {
        const char c = bytes[at];
        if (c == '\\') {
            // Skipping the escaped byte keeps "\)" from closing the string; a backslash as the
            // last byte steps past the end, and the result is none.
            ++at;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')' && --depth == 0) {
            return at + 1;
        }
    }
    return std::nullopt;
}

std::size_t regular_run_end(std::string_view bytes, std::size_t from) {
    while (from < bytes.size() && is_regular_byte(bytes[from])) ++from;
    return from;
}

std::optional<std::size_t> value_end_at_depth(std::string_view bytes, std::size_t from, int depth);

// The end of the items of an array or dictionary opened just before `from`,
// through the closing `close` (one or two bytes).
std::optional<std::size_t> container_end(std::string_view bytes, std::size_t from,
                                         std::string_view close, int depth) {
    // Past the limit the value counts as unreadable, so every enclosing call gives none too.
    if (depth > kDeepestNesting) return std::nullopt;
    for (std::size_t at = skip_blank(bytes, from); at < bytes.size(); at = skip_blank(bytes, at)) {
        // The close check must come first: ")", "]" and ">" cannot start a value and would fail
        // below.
        if (bytes.substr(at, close.size()) == close) return at + close.size();
        const std::optional<std::size_t> end = value_end_at_depth(bytes, at, depth + 1);
        // A value that ended where it began would leave the loop stuck at the same position, so it
        // counts as failure.
        if (!end || *end == at) return std::nullopt;
        at = *end;
    }
    return std::nullopt;
}

std::optional<std::size_t> value_end_at_depth(std::string_view bytes, std::size_t from, int depth) {
    if (from >= bytes.size()) return std::nullopt;
    const char c = bytes[from];
    if (c == '(') return literal_string_end(bytes, from);
    if (c == '<') {
        if (bytes.substr(from, 2) == "<<") return container_end(bytes, from + 2, ">>", depth);
        // A hexadecimal string runs to the first ">"; its contents are not checked.
        const std::size_t close = bytes.find('>', from);
        if (close == std::string_view::npos) return std::nullopt;
        return close + 1;
    }
    if (c == '[') return container_end(bytes, from + 1, "]", depth);
    // "/" alone ends just after the slash.
    if (c == '/') return regular_run_end(bytes, from + 1);
    // Other delimiters such as ")", "]" or "{" cannot start a value.
    if (!is_regular_byte(c)) return std::nullopt;
    const std::size_t end = regular_run_end(bytes, from);
    // "N G R" is one value.
    if (digits_value(bytes.substr(from, end - from))) {
        const std::size_t generation = skip_blank(bytes, end);
        const std::size_t generation_end = regular_run_end(bytes, generation);
        if (generation_end > generation &&
            digits_value(bytes.substr(generation, generation_end - generation))) {
            const std::size_t keyword = skip_blank(bytes, generation_end);
            if (keyword < bytes.size() && bytes[keyword] == 'R' &&
                regular_run_end(bytes, keyword) == keyword + 1) {
                return keyword + 1;
            }
        }
    }
    return end;
}

}  // namespace

// With depth starting at 0, containers may nest 65 levels; a 66th gives none.
std::optional<std::size_t> value_end(std::string_view bytes, std::size_t from) {
    return value_end_at_depth(bytes, from, 0);
}

std::optional<std::size_t> dictionary_end(std::string_view bytes, std::size_t from) {
    // Only "<<" and ">>" change depth. Literal strings, comments and hexadecimal strings are
    // stepped over, so a ">>" inside them does not count.
    int depth = 0;
    for (std::size_t at = from; at < bytes.size(); ++at) {
        switch (bytes[at]) {
            case '(': {
                const std::optional<std::size_t> end = literal_string_end(bytes, at);
                if (!end) return std::nullopt;
                // One before the end, because the loop's ++at then moves past the ")".
                at = *end - 1;
                break;
            }
            case '%':
                // The scan stops before the line end, which the loop then passes over as an
                // ordinary byte.
                while (at + 1 < bytes.size() && bytes[at + 1] != '\n' && bytes[at + 1] != '\r')
                    ++at;
                break;
            case '<':
                if (at + 1 < bytes.size() && bytes[at + 1] == '<') {
                    ++depth;
                    ++at;
                } else {
                    // Jumping to a lone "<"'s ">" keeps that ">" from being paired with the next
                    // byte as ">>".
                    const std::size_t close = bytes.find('>', at);
                    if (close == std::string_view::npos) return std::nullopt;
                    at = close;
                }
                break;
            case '>':
                if (at + 1 < bytes.size() && bytes[at + 1] == '>') {
                    ++at;
                    if (--depth == 0) return at + 1;
                }
                break;
            default:
                break;
        }
    }
    return std::nullopt;
}

const std::string_view* Dictionary::find(std::string_view key) const {
    // Searching from the back makes the last of a repeated key win.
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
        if (entry->key == key) return &entry->value;
    }
    return nullptr;
}

std::optional<Dictionary> parse_dictionary(std::string_view bytes, std::size_t from) {
    Dictionary dictionary;
    if (!parse_dictionary(bytes, from, dictionary)) return std::nullopt;
    return dictionary;
}

bool parse_dictionary(std::string_view bytes, std::size_t from, Dictionary& into) {
    // `into` is cleared only after this check, so a wrong start leaves it as it was.
    if (bytes.substr(from, 2) != "<<") return false;
    into.entries.clear();
    for (std::size_t at = skip_blank(bytes, from + 2); at < bytes.size();) {
        if (bytes.substr(at, 2) == ">>") {
            into.end = at + 2;
            return true;
        }
        // Example: in "<< /A 1 /B >>", the value for /B starts at ">>", which value_end rejects,
        // so parsing fails.
        if (bytes[at] != '/') return false;
        const std::size_t key_end = regular_run_end(bytes, at + 1);
        const std::size_t value = skip_blank(bytes, key_end);
        const std::optional<std::size_t> end = value_end(bytes, value);
        if (!end || *end == value) return false;
        into.entries.push_back(
            {bytes.substr(at + 1, key_end - at - 1), bytes.substr(value, *end - value)});
        at = skip_blank(bytes, *end);
    }
    return false;
}

const IntegerReader::Token& IntegerReader::peek(std::size_t i) {
    // Tokens already held are kept; only the missing ones up to i are read, each starting where
    // the one before it ended, or at at_ for the first.
    for (; read_ahead_ <= i; ++read_ahead_) {
        Token& token = ahead_[read_ahead_];
        token.start = skip_blank(bytes_, read_ahead_ == 0 ? at_ : ahead_[read_ahead_ - 1].end);
        token.end = regular_run_end(bytes_, token.start);
        token.digits = digits_value(bytes_.substr(token.start, token.end - token.start));
    }
    return ahead_[i];
}

std::optional<std::uint64_t> IntegerReader::next() {
    const Token value = peek(0);
    if (!value.digits) {
        // "+5", a string, an array...: the general parse.
        read_ahead_ = 0;
        const std::optional<std::size_t> end = value_end(bytes_, value.start);
        if (!end) return std::nullopt;
        at_ = *end;
        // as_integer allows one leading "+"; a string or array is skipped but yields none.
        return as_integer(bytes_.substr(value.start, *end - value.start));
    }
    // Plain digits followed by a generation and "R" are a reference.
    if (peek(1).digits) {
        const Token& keyword = peek(2);
        if (keyword.end == keyword.start + 1 && bytes_[keyword.start] == 'R') return std::nullopt;
    }
    at_ = value.end;
    // Token 0 is shifted out, so the remaining peeked tokens stay in order for the next call.
    for (std::size_t i = 1; i < read_ahead_; ++i) ahead_[i - 1] = ahead_[i];
    --read_ahead_;
    return value.digits;
}

std::optional<std::uint64_t> as_integer(std::string_view value) {
    // Only one "+" is dropped; "-3" still fails because digits_value takes no sign.
    if (!value.empty() && value.front() == '+') value.remove_prefix(1);
    return digits_value(value);
}

std::optional<ObjectRef> as_reference(std::string_view value) {
    // Example: for "12 0 R" the number is "12", the generation "0", and the first non-blank byte
    // after it must be the final "R". "12 R" fails because the generation "R" is not digits.
    if (value.empty() || value.back() != 'R') return std::nullopt;
    const std::size_t number_end = regular_run_end(value, 0);
    const std::size_t generation = skip_blank(value, number_end);
    const std::size_t generation_end = regular_run_end(value, generation);
    const auto number = digits_value(value.substr(0, number_end));
    const auto gen = digits_value(value.substr(generation, generation_end - generation));
    if (!number || !gen || skip_blank(value, generation_end) != value.size() - 1) {
        return std::nullopt;
    }
    return ObjectRef{*number, *gen};
}

std::optional<std::string_view> as_name(std::string_view value) {
    // The slash is removed, but "#xx" escapes stay as written.
    if (value.empty() || value.front() != '/') return std::nullopt;
    return value.substr(1);
}

}  // namespace ostrel
