#include "core/syntax/pdf_value.hpp"

#include <algorithm>
#include <cstring>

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

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The value of plain digits, in one look at them; none for anything else.
std::optional<std::int64_t> integer_of(std::string_view digits) {
    if (digits.empty() || digits.size() > kLongestInteger) return std::nullopt;
    std::int64_t value = 0;
    for (char c : digits) {
        if (!is_digit(c)) return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// Stable; most dictionaries are small, and an insertion sort of plain
// entries allocates nothing.
void sort_entries(std::span<PdfEntry> entries) {
    auto by_key = [](const PdfEntry& a, const PdfEntry& b) { return a.key < b.key; };
    if (entries.size() > 16) {
        std::stable_sort(entries.begin(), entries.end(), by_key);
        return;
    }
    for (std::size_t i = 1; i < entries.size(); ++i) {
        for (std::size_t j = i; j > 0 && by_key(entries[j], entries[j - 1]); --j)
            std::swap(entries[j], entries[j - 1]);
    }
}

// `items` copied into `memory`.
template <class T>
std::span<const T> kept(std::span<const T> items, std::pmr::memory_resource& memory) {
    if (items.empty()) return {};
    void* place = memory.allocate(items.size_bytes(), alignof(T));
    std::memcpy(place, items.data(), items.size_bytes());
    return {static_cast<const T*>(place), items.size()};
}

}  // namespace

// One value read: the reader's working stacks, and where what is kept goes.
class ValueParse {
  public:
    ValueParse(PdfValueReader& reader, std::string_view bytes, std::pmr::memory_resource& memory)
        : items_(reader.items_), entries_(reader.entries_), bytes_(bytes), memory_(memory) {}

    bool read(std::size_t& at, PdfValue& into, int depth) {
        at = skip_blank(bytes_, at);
        if (at >= bytes_.size() || depth > kDeepestNesting) return false;
        switch (bytes_[at]) {
            case '(':
                into.kind = PdfKind::string;
                return literal_string(at, into);
            case '<':
                if (bytes_.substr(at, 2) == "<<") return dictionary(at, into, depth);
                into.kind = PdfKind::string;
                return hex_string(at, into);
            case '[':
                return array(at, into, depth);
            case '/': {
                into.kind = PdfKind::name;
                std::string_view text;
                if (!name(at, text)) return false;
                into.set_text(text);
                return true;
            }
            default:
                return is_regular_byte(bytes_[at]) && word(at, into);
        }
    }

  private:
    std::size_t run_end(std::size_t from) const {
        while (from < bytes_.size() && is_regular_byte(bytes_[from])) ++from;
        return from;
    }

    // Room for `size` bytes of decoded text.
    char* text_room(std::size_t size) { return static_cast<char*>(memory_.allocate(size, 1)); }

    // Text without escapes nor carriage returns is the bytes between the
    // parentheses as they are; any other is decoded.
    bool literal_string(std::size_t& at, PdfValue& into) {
        int depth = 0;
        bool plain = true;
        std::size_t close = at;
        for (; close < bytes_.size(); ++close) {
            const char c = bytes_[close];
            if (c == '\\') {
                plain = false;
                ++close;
            } else if (c == '\r') {
                plain = false;
            } else if (c == '(') {
                ++depth;
            } else if (c == ')' && --depth == 0) {
                break;
            }
        }
        if (close >= bytes_.size()) return false;
        if (plain) {
            into.set_text(bytes_.substr(at + 1, close - at - 1));
        } else {
            char* const text = text_room(close - at);
            into.set_text(std::string_view(text, decode_literal(at + 1, close, text)));
        }
        at = close + 1;
        return true;
    }

    // Escapes as the object library reads them; a line end inside the
    // string, of any kind, is read as one "\n". Returns the decoded length,
    // at most the length of [from, close).
    std::size_t decode_literal(std::size_t from, std::size_t close, char* out) const {
        char* const start = out;
        for (std::size_t i = from; i < close; ++i) {
            char c = bytes_[i];
            if (c == '\\') {
                c = bytes_[++i];
                switch (c) {
                    case 'n':
                        *out++ = '\n';
                        break;
                    case 'r':
                        *out++ = '\r';
                        break;
                    case 't':
                        *out++ = '\t';
                        break;
                    case 'b':
                        *out++ = '\b';
                        break;
                    case 'f':
                        *out++ = '\f';
                        break;
                    case '\r':
                        if (i + 1 < close && bytes_[i + 1] == '\n') ++i;
                        break;
                    case '\n':
                        break;
                    default:
                        if (c >= '0' && c <= '7') {
                            int code = 0;
                            for (int digits = 0;
                                 digits < 3 && i < close && bytes_[i] >= '0' && bytes_[i] <= '7';
                                 ++digits, ++i)
                                code = code * 8 + (bytes_[i] - '0');
                            *out++ = static_cast<char>(code & 0xff);
                            --i;
                        } else {
                            *out++ = c;
                        }
                }
            } else if (c == '\r') {
                if (i + 1 < close && bytes_[i + 1] == '\n') ++i;
                *out++ = '\n';
            } else {
                *out++ = c;
            }
        }
        return static_cast<std::size_t>(out - start);
    }

    bool hex_string(std::size_t& at, PdfValue& into) {
        const std::size_t close = bytes_.find('>', at + 1);
        if (close == std::string_view::npos) return false;
        char* const text = text_room((close - at) / 2 + 1);
        std::size_t length = 0;
        int high = -1;
        for (std::size_t i = at + 1; i < close; ++i) {
            const char c = bytes_[i];
            if (is_pdf_whitespace(c)) continue;
            const int digit = hex_digit(c);
            if (digit < 0) return false;
            if (high < 0) {
                high = digit;
            } else {
                text[length++] = static_cast<char>(high << 4 | digit);
                high = -1;
            }
        }
        if (high >= 0) text[length++] = static_cast<char>(high << 4);
        into.set_text(std::string_view(text, length));
        at = close + 1;
        return true;
    }

    // "#xx" escapes unescaped; a lone "#", an escaped zero byte or an empty
    // name are read differently by different readers, so not here. A name
    // without escapes is its bytes as they are.
    bool name(std::size_t& at, std::string_view& text) {
        const std::size_t end = run_end(at + 1);
        if (end == at + 1) return false;
        const std::string_view written = bytes_.substr(at, end - at);
        if (written.find('#') == std::string_view::npos) {
            text = written;
            at = end;
            return true;
        }
        char* const out = text_room(written.size());
        std::size_t length = 0;
        out[length++] = '/';
        for (std::size_t i = at + 1; i < end; ++i) {
            if (bytes_[i] != '#') {
                out[length++] = bytes_[i];
                continue;
            }
            const int high = i + 2 < end ? hex_digit(bytes_[i + 1]) : -1;
            const int low = i + 2 < end ? hex_digit(bytes_[i + 2]) : -1;
            if (high < 0 || low < 0 || (high == 0 && low == 0)) return false;
            out[length++] = static_cast<char>(high << 4 | low);
            i += 2;
        }
        text = std::string_view(out, length);
        at = end;
        return true;
    }

    // The items are gathered on the reader's stack, then kept at their number.
    bool array(std::size_t& at, PdfValue& into, int depth) {
        into.kind = PdfKind::array;
        const std::size_t base = items_.size();
        for (std::size_t i = skip_blank(bytes_, at + 1); i < bytes_.size();
             i = skip_blank(bytes_, i)) {
            if (bytes_[i] == ']') {
                at = i + 1;
                into.set_items(kept(std::span<const PdfValue>(items_).subspan(base), memory_));
                items_.resize(base);
                return true;
            }
            PdfValue item;
            if (!read(i, item, depth + 1)) return false;
            items_.push_back(item);
        }
        return false;
    }

    bool dictionary(std::size_t& at, PdfValue& into, int depth) {
        into.kind = PdfKind::dictionary;
        const std::size_t base = entries_.size();
        for (std::size_t i = skip_blank(bytes_, at + 2); i < bytes_.size();
             i = skip_blank(bytes_, i)) {
            if (bytes_.substr(i, 2) == ">>") {
                at = i + 2;
                // Sorted by key, the last of a repeated key kept.
                const std::span<PdfEntry> entries = std::span<PdfEntry>(entries_).subspan(base);
                sort_entries(entries);
                std::size_t count = 0;
                for (std::size_t e = 0; e < entries.size(); ++e) {
                    if (e + 1 < entries.size() && entries[e + 1].key == entries[e].key) continue;
                    entries[count++] = entries[e];
                }
                into.set_entries(kept(std::span<const PdfEntry>(entries.first(count)), memory_));
                entries_.resize(base);
                return true;
            }
            if (bytes_[i] != '/') return false;
            PdfEntry entry;
            if (!name(i, entry.key) || !read(i, entry.value, depth + 1)) return false;
            entries_.push_back(entry);
        }
        return false;
    }

    // A number, a reference "N G R", or true, false and null.
    bool word(std::size_t& at, PdfValue& into) {
        const std::size_t end = run_end(at);
        const std::string_view text = bytes_.substr(at, end - at);
        const bool with_sign = text[0] == '-' || text[0] == '+';
        if (const std::optional<std::int64_t> magnitude = integer_of(text.substr(with_sign))) {
            into.kind = PdfKind::integer;
            into.integer = text[0] == '-' ? -*magnitude : *magnitude;
            at = end;
            return reference(at, into, with_sign);
        }
        if (text == "true" || text == "false") {
            into.kind = PdfKind::boolean;
            into.truth = text == "true";
        } else if (text == "null") {
            into.kind = PdfKind::null;
        } else if (is_real(text)) {
            into.kind = PdfKind::real;
            into.set_text(text);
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
        // Most integers are followed by something other than digits.
        if (generation >= bytes_.size() || !is_digit(bytes_[generation])) return true;
        const std::size_t generation_end = run_end(generation);
        const std::optional<std::int64_t> gen =
            integer_of(bytes_.substr(generation, generation_end - generation));
        if (!gen) return true;
        const std::size_t keyword = skip_blank(bytes_, generation_end);
        if (keyword >= bytes_.size() || bytes_[keyword] != 'R' || run_end(keyword) != keyword + 1)
            return true;
        if (with_sign || into.integer <= 0 || into.integer >= kLargestObject || *gen >= (1 << 16))
            return false;
        into.kind = PdfKind::reference;
        into.generation = static_cast<int>(*gen);
        at = keyword + 1;
        return true;
    }

    std::vector<PdfValue>& items_;
    std::vector<PdfEntry>& entries_;
    std::string_view bytes_;
    std::pmr::memory_resource& memory_;
};

const PdfValue* PdfValue::find(std::string_view key) const {
    const std::span<const PdfEntry> all = entries();
    // Most dictionaries are small: a look at each key's length first is quicker
    // than comparing bytes all the way down a binary search.
    if (all.size() <= 16) {
        for (const PdfEntry& entry : all) {
            if (entry.key.size() == key.size() && entry.key == key) return &entry.value;
        }
        return nullptr;
    }
    auto found =
        std::lower_bound(all.begin(), all.end(), key,
                         [](const PdfEntry& entry, std::string_view k) { return entry.key < k; });
    return found != all.end() && found->key == key ? &found->value : nullptr;
}

std::optional<PdfValue> PdfValueReader::read(std::string_view bytes, std::size_t& at,
                                             std::pmr::memory_resource& memory) {
    items_.clear();
    entries_.clear();
    PdfValue value;
    std::size_t position = at;
    if (!ValueParse(*this, bytes, memory).read(position, value, 0)) return std::nullopt;
    at = position;
    return value;
}

std::optional<PdfTree> read_pdf_tree(std::string_view bytes, std::size_t& at) {
    PdfTree tree{std::make_shared<std::pmr::monotonic_buffer_resource>(), {}};
    PdfValueReader reader;
    std::optional<PdfValue> value = reader.read(bytes, at, *tree.memory);
    if (!value) return std::nullopt;
    tree.value = *value;
    return tree;
}

}  // namespace ostrel
