#include "core/syntax/pdf_value.hpp"

#include <algorithm>

#include "core/syntax/pdf_syntax.hpp"

namespace ostrel {
namespace {

// Arrays and dictionaries deeper than this are left to the object library.
constexpr int kDeepestNesting = 64;
// More digits than this may not fit a 64-bit integer.
constexpr std::size_t kLongestInteger = 18;
// References to larger numbers are left to the library: no file's table holds them.
constexpr std::int64_t kLargestObject = std::int64_t{1} << 30;

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool all_digits(std::string_view text) {
    return !text.empty() && text.size() <= kLongestInteger &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::int64_t digits_value(std::string_view digits) {
    std::int64_t value = 0;
    for (char c : digits) value = value * 10 + (c - '0');
    return value;
}

// Two entries of one dictionary exchanged member by member: their memory comes
// from the same resource, so each container only trades its pointers, where
// moving a whole entry through a temporary would take three moves of each.
void swap_entries(std::pair<std::pmr::string, PdfValue>& a,
                  std::pair<std::pmr::string, PdfValue>& b) {
    a.first.swap(b.first);
    PdfValue& x = a.second;
    PdfValue& y = b.second;
    std::swap(x.kind, y.kind);
    std::swap(x.truth, y.truth);
    std::swap(x.integer, y.integer);
    std::swap(x.generation, y.generation);
    x.text.swap(y.text);
    x.items.swap(y.items);
    x.entries.swap(y.entries);
}

// Stable; most dictionaries are small, and sorting them in place allocates nothing.
void sort_entries(std::pmr::vector<std::pair<std::pmr::string, PdfValue>>& entries) {
    auto by_key = [](const auto& a, const auto& b) { return a.first < b.first; };
    if (entries.size() > 16) {
        std::stable_sort(entries.begin(), entries.end(), by_key);
        return;
    }
    for (std::size_t i = 1; i < entries.size(); ++i) {
        for (std::size_t j = i; j > 0 && by_key(entries[j], entries[j - 1]); --j)
            swap_entries(entries[j], entries[j - 1]);
    }
}

class ValueReader {
  public:
    explicit ValueReader(std::string_view bytes) : bytes_(bytes) {}

    bool read(std::size_t& at, PdfValue& into, int depth) {
        at = skip_blank(bytes_, at);
        if (at >= bytes_.size() || depth > kDeepestNesting) return false;
        switch (bytes_[at]) {
            case '(':
                into.kind = PdfKind::string;
                return literal_string(at, into.text);
            case '<':
                if (bytes_.substr(at, 2) == "<<") return dictionary(at, into, depth);
                into.kind = PdfKind::string;
                return hex_string(at, into.text);
            case '[':
                return array(at, into, depth);
            case '/':
                into.kind = PdfKind::name;
                return name(at, into.text);
            default:
                return is_regular_byte(bytes_[at]) && word(at, into);
        }
    }

  private:
    std::size_t run_end(std::size_t from) const {
        while (from < bytes_.size() && is_regular_byte(bytes_[from])) ++from;
        return from;
    }

    // Escapes as the object library reads them; a line end inside the
    // string, of any kind, is read as one "\n".
    bool literal_string(std::size_t& at, std::pmr::string& text) {
        int depth = 0;
        for (std::size_t i = at; i < bytes_.size(); ++i) {
            char c = bytes_[i];
            if (c == '\\') {
                if (++i >= bytes_.size()) return false;
                c = bytes_[i];
                switch (c) {
                    case 'n':
                        text += '\n';
                        break;
                    case 'r':
                        text += '\r';
                        break;
                    case 't':
                        text += '\t';
                        break;
                    case 'b':
                        text += '\b';
                        break;
                    case 'f':
                        text += '\f';
                        break;
                    case '\r':
                        if (i + 1 < bytes_.size() && bytes_[i + 1] == '\n') ++i;
                        break;
                    case '\n':
                        break;
                    default:
                        if (c >= '0' && c <= '7') {
                            int code = 0;
                            for (int digits = 0; digits < 3 && i < bytes_.size() &&
                                                 bytes_[i] >= '0' && bytes_[i] <= '7';
                                 ++digits, ++i)
                                code = code * 8 + (bytes_[i] - '0');
                            text += static_cast<char>(code & 0xff);
                            --i;
                        } else {
                            text += c;
                        }
                }
            } else if (c == '\r') {
                if (i + 1 < bytes_.size() && bytes_[i + 1] == '\n') ++i;
                text += '\n';
            } else if (c == '(') {
                if (depth++ > 0) text += c;
            } else if (c == ')') {
                if (--depth == 0) {
                    at = i + 1;
                    return true;
                }
                text += c;
            } else {
                // Plain bytes up to the next one that means something, at once.
                std::size_t plain = i + 1;
                while (plain < bytes_.size() && !is_string_special(bytes_[plain])) ++plain;
                text.append(bytes_.data() + i, plain - i);
                i = plain - 1;
            }
        }
        return false;
    }

    static bool is_string_special(char c) { return c == '\\' || c == '(' || c == ')' || c == '\r'; }

    bool hex_string(std::size_t& at, std::pmr::string& text) {
        int high = -1;
        for (std::size_t i = at + 1; i < bytes_.size(); ++i) {
            const char c = bytes_[i];
            if (c == '>') {
                if (high >= 0) text += static_cast<char>(high << 4);
                at = i + 1;
                return true;
            }
            if (is_pdf_whitespace(c)) continue;
            const int digit = hex_digit(c);
            if (digit < 0) return false;
            if (high < 0) {
                high = digit;
            } else {
                text += static_cast<char>(high << 4 | digit);
                high = -1;
            }
        }
        return false;
    }

    // "#xx" escapes unescaped; a lone "#", an escaped zero byte or an empty
    // name are read differently by different readers, so not here.
    bool name(std::size_t& at, std::pmr::string& text) {
        const std::size_t end = run_end(at + 1);
        if (end == at + 1) return false;
        text = "/";
        for (std::size_t i = at + 1; i < end; ++i) {
            if (bytes_[i] != '#') {
                // The bytes up to the next escape, at once.
                const std::size_t escape = static_cast<std::size_t>(
                    std::find(bytes_.begin() + i, bytes_.begin() + end, '#') - bytes_.begin());
                text.append(bytes_.data() + i, escape - i);
                i = escape - 1;
                continue;
            }
            const int high = i + 2 < end ? hex_digit(bytes_[i + 1]) : -1;
            const int low = i + 2 < end ? hex_digit(bytes_[i + 2]) : -1;
            if (high < 0 || low < 0 || (high == 0 && low == 0)) return false;
            text += static_cast<char>(high << 4 | low);
            i += 2;
        }
        at = end;
        return true;
    }

    bool array(std::size_t& at, PdfValue& into, int depth) {
        into.kind = PdfKind::array;
        into.items.reserve(4);
        for (std::size_t i = skip_blank(bytes_, at + 1); i < bytes_.size();
             i = skip_blank(bytes_, i)) {
            if (bytes_[i] == ']') {
                at = i + 1;
                return true;
            }
            if (!read(i, into.items.emplace_back(), depth + 1)) return false;
        }
        return false;
    }

    bool dictionary(std::size_t& at, PdfValue& into, int depth) {
        into.kind = PdfKind::dictionary;
        auto& entries = into.entries;
        entries.reserve(8);
        for (std::size_t i = skip_blank(bytes_, at + 2); i < bytes_.size();
             i = skip_blank(bytes_, i)) {
            if (bytes_.substr(i, 2) == ">>") {
                at = i + 2;
                // Sorted by key, the last of a repeated key kept.
                sort_entries(entries);
                auto kept = entries.begin();
                for (auto entry = entries.begin(); entry != entries.end(); ++entry) {
                    if (std::next(entry) != entries.end() &&
                        std::next(entry)->first == entry->first)
                        continue;
                    if (kept != entry) *kept = std::move(*entry);
                    ++kept;
                }
                entries.erase(kept, entries.end());
                return true;
            }
            if (bytes_[i] != '/') return false;
            auto& entry = entries.emplace_back();
            if (!name(i, entry.first) || !read(i, entry.second, depth + 1)) return false;
        }
        return false;
    }

    // A number, a reference "N G R", or true, false and null.
    bool word(std::size_t& at, PdfValue& into) {
        const std::size_t end = run_end(at);
        const std::string_view text = bytes_.substr(at, end - at);
        if (text == "true" || text == "false") {
            into.kind = PdfKind::boolean;
            into.truth = text == "true";
        } else if (text == "null") {
            into.kind = PdfKind::null;
        } else if (all_digits(text) ||
                   ((text[0] == '-' || text[0] == '+') && all_digits(text.substr(1)))) {
            into.kind = PdfKind::integer;
            into.integer = text[0] == '-'   ? -digits_value(text.substr(1))
                           : text[0] == '+' ? digits_value(text.substr(1))
                                            : digits_value(text);
            at = end;
            return reference(at, into, !all_digits(text));
        } else if (is_real(text)) {
            into.kind = PdfKind::real;
            into.text = text;
        } else {
            return false;
        }
        at = end;
        return true;
    }

    // Digits, one point and more digits, with a minus sign or none.
    static bool is_real(std::string_view text) {
        if (!text.empty() && text[0] == '-') text.remove_prefix(1);
        const std::size_t point = text.find('.');
        if (point == std::string_view::npos || text.size() == 1 || text.size() > kLongestInteger)
            return false;
        const std::string_view whole = text.substr(0, point);
        const std::string_view fraction = text.substr(point + 1);
        auto digits = [](std::string_view part) {
            return std::all_of(part.begin(), part.end(),
                               [](char c) { return c >= '0' && c <= '9'; });
        };
        return digits(whole) && digits(fraction);
    }

    // Turns the integer just read into a reference when "G R" follow it; false
    // for what looks like a reference to an object number no file may use.
    bool reference(std::size_t& at, PdfValue& into, bool with_sign) {
        const std::size_t generation = skip_blank(bytes_, at);
        const std::size_t generation_end = run_end(generation);
        const std::string_view digits = bytes_.substr(generation, generation_end - generation);
        if (!all_digits(digits)) return true;
        const std::size_t keyword = skip_blank(bytes_, generation_end);
        if (keyword >= bytes_.size() || bytes_[keyword] != 'R' || run_end(keyword) != keyword + 1)
            return true;
        const std::int64_t gen = digits_value(digits);
        if (with_sign || into.integer <= 0 || into.integer >= kLargestObject || gen >= (1 << 16))
            return false;
        into.kind = PdfKind::reference;
        into.generation = static_cast<int>(gen);
        at = keyword + 1;
        return true;
    }

    std::string_view bytes_;
};

}  // namespace

const PdfValue* PdfValue::find(std::string_view key) const {
    // Most dictionaries are small: a look at each key's length first is quicker
    // than comparing bytes all the way down a binary search.
    if (entries.size() <= 16) {
        for (const auto& [name, value] : entries) {
            if (name.size() == key.size() && std::string_view(name) == key) return &value;
        }
        return nullptr;
    }
    auto found = std::lower_bound(
        entries.begin(), entries.end(), key,
        [](const auto& entry, std::string_view k) { return std::string_view(entry.first) < k; });
    return found != entries.end() && found->first == key ? &found->second : nullptr;
}

std::optional<PdfValue> read_pdf_value(std::string_view bytes, std::size_t& at,
                                       std::pmr::memory_resource* memory) {
    PdfValue value{PdfValue::allocator_type(memory)};
    std::size_t position = at;
    if (!ValueReader(bytes).read(position, value, 0)) return std::nullopt;
    at = position;
    return value;
}

}  // namespace ostrel
