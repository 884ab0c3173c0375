#include "core/rewrite/file_structure.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "core/platform/file_io.hpp"
#include "core/platform/substring_search.hpp"
#include "core/rewrite/structure_pass.hpp"
#include "core/syntax/pdf_syntax.hpp"

namespace ostrel {
namespace structure_detail {

Result<Preamble> read_preamble(SourceWindow& source) {
    Result<std::string_view> start = source.view(0, kHeaderView);
    if (!start) return std::move(start).error();
    const std::string_view bytes = *start;
    Preamble preamble;
    if (bytes.size() >= 8 && bytes.starts_with("%PDF-") && is_digit(bytes[5]) && bytes[6] == '.' &&
        is_digit(bytes[7])) {
        preamble.version = std::string(bytes.substr(5, 3));
    }
    std::size_t line = 0;
    while (line < bytes.size() && !is_line_end(bytes[line])) ++line;
    while (line < bytes.size() && is_line_end(bytes[line])) ++line;
    if (line < bytes.size() && bytes[line] == '%') {
        std::size_t at = line + 1;
        while (at < bytes.size() && static_cast<unsigned char>(bytes[at]) >= 0x80) ++at;
        while (at < bytes.size() && (bytes[at] == ' ' || bytes[at] == '\t')) ++at;
        if (at > line + 1 && at < bytes.size() && is_digit(bytes[at])) preamble.comment_header = at;
    }
    return preamble;
}

}  // namespace structure_detail

namespace {

using namespace structure_detail;

// Line ends are looked for this many bytes at a time: a small view moves the
// window in small steps, each keeping few bytes.
constexpr std::size_t kLineScan = std::size_t{64} << 10;

// The first occurrence of a fixed byte string at or after an offset. Asked
// with ascending offsets, it looks at every byte of the file about once: an
// answer (or the lack of one) is remembered for the questions that follow.
class ForwardSearch {
  public:
    explicit ForwardSearch(std::string_view needle) : needle_(needle) {}

    Result<std::optional<std::uint64_t>> find(SourceWindow& source, std::uint64_t from) {
        const std::uint64_t length = needle_.size();
        std::uint64_t resume = from;
        if (from >= from_ && (found_ ? from <= *found_ : from <= to_)) {
            if (found_) return found_;
            if (to_ >= source.size()) return std::optional<std::uint64_t>();
            resume = std::max(from, to_ + 1 > length ? to_ + 1 - length : 0);
        } else {
            from_ = from;
            to_ = from;
            found_.reset();
        }
        for (;;) {
            Result<std::string_view> bytes = source.chunk(resume);
            if (!bytes) return std::move(bytes).error();
            const std::size_t hit = find_substring(*bytes, needle_);
            if (hit != std::string_view::npos) {
                found_ = resume + hit;
                to_ = *found_ + length;
                return found_;
            }
            to_ = resume + bytes->size();
            if (bytes->size() < length || to_ >= source.size()) {
                to_ = source.size();
                return std::optional<std::uint64_t>();
            }
            resume = to_ + 1 - length;
        }
    }

  private:
    std::string_view needle_;
    std::uint64_t from_ = 0;
    std::uint64_t to_ = 0;
    std::optional<std::uint64_t> found_;
};

// The header pattern's white space: [\t\n\v\f\r ].
bool is_header_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_word_byte(char c) {
    return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

// The digits from `at` on, as a number; `at` moves past them. None when there
// are none or they overflow.
std::optional<std::uint64_t> read_number(const char*& at, const char* end) {
    const char* start = at;
    std::uint64_t value = 0;
    bool overflow = false;
    for (; at != end && is_digit(*at); ++at) {
        const auto digit = static_cast<std::uint64_t>(*at - '0');
        overflow |= value > (UINT64_MAX - digit) / 10;
        value = value * 10 + digit;
    }
    if (at == start || overflow) return std::nullopt;
    return value;
}

// Moves `at` past header white space; whether there was any.
bool skip_header_space(const char*& at, const char* end) {
    const char* start = at;
    while (at != end && is_header_space(*at)) ++at;
    return at != start;
}

// "N G obj" at the start of `bytes`, with no word byte after "obj", of at most
// kHeaderView bytes. Runs for every line that starts with a digit, so it
// parses in place.
std::optional<Header> header_at(std::string_view bytes) {
    const char* at = bytes.data();
    const char* end = at + bytes.size();
    const std::optional<std::uint64_t> number = read_number(at, end);
    if (!number || !skip_header_space(at, end)) return std::nullopt;
    const std::optional<std::uint64_t> generation = read_number(at, end);
    if (!generation || !skip_header_space(at, end)) return std::nullopt;
    if (end - at < 3 || at[0] != 'o' || at[1] != 'b' || at[2] != 'j') return std::nullopt;
    at += 3;
    if (at != end && is_word_byte(*at)) return std::nullopt;
    const auto length = static_cast<std::size_t>(at - bytes.data());
    if (length > kHeaderView) return std::nullopt;
    return Header{*number, *generation, length};
}

bool trailer_at(std::string_view bytes) {
    return bytes.starts_with("trailer") && (bytes.size() == 7 || !is_regular_byte(bytes[7]));
}

// Finds items and words by searching the bytes, each about once.
class ByteLocator {
  public:
    explicit ByteLocator(SourceWindow& source) : source_(source) {}

    Status start(std::optional<std::uint64_t> comment_header) {
        comment_header_ = comment_header;
        return {};
    }

    std::size_t most_definitions() const { return 0; }

    Result<std::optional<std::uint64_t>> first(Word word, std::uint64_t from) {
        switch (word) {
            case Word::endobj:
                return endobj_.find(source_, from);
            case Word::stream:
                return stream_word_.find(source_, from);
            case Word::endstream:
                return endstream_.find(source_, from);
        }
        return std::optional<std::uint64_t>();
    }

    // The first item that starts in [from, limit).
    Result<std::optional<Item>> next_item(std::uint64_t from, std::uint64_t limit) {
        if (from >= limit) return std::optional<Item>();
        const auto candidate = [&](std::uint64_t offset) -> Result<std::optional<Item>> {
            if (offset < from || offset >= limit) return std::optional<Item>();
            return item_at(offset);
        };
        if (from == 0 || (comment_header_ && from <= *comment_header_)) {
            for (std::uint64_t offset : {std::uint64_t{0}, comment_header_.value_or(0)}) {
                if (offset < from) continue;
                Result<std::optional<Item>> item = candidate(offset);
                if (!item || *item) return item;
            }
        }
        // Lines that start after a line end, from just before `from` on; only
        // those that open with a digit or "t" can hold an item.
        std::uint64_t at = from == 0 ? 0 : from - 1;
        while (at + 1 < limit) {
            Result<std::string_view> bytes = source_.view(at, kLineScan);
            if (!bytes) return std::move(bytes).error();
            // Fewer than two bytes only at the end of the file.
            const auto length =
                static_cast<std::size_t>(std::min<std::uint64_t>(bytes->size(), limit - at));
            if (length < 2) break;
            const std::size_t start = find_item_line_start(bytes->substr(0, length));
            if (start == std::string_view::npos) {
                // The last byte may end a line that starts in the next view.
                at += length - 1;
                continue;
            }
            const std::uint64_t line_start = at + start;
            Result<std::optional<Item>> item = item_at(line_start);
            if (!item || *item) return item;
            at = line_start;
        }
        return std::optional<Item>();
    }

    // Just after the "endobj" of the usual definition: a short one with
    // neither the word "stream" nor a line that may start an item before its
    // first "endobj". None for any other, which the general path reads.
    // (Equivalent to that path for these: a definition without "stream" is
    // plain, and one without an item before its "endobj" is whole.)
    Result<std::optional<std::uint64_t>> short_plain_end(std::uint64_t body) {
        if (comment_header_ && *comment_header_ >= body) return std::optional<std::uint64_t>();
        Result<std::string_view> bytes = source_.view(body, kShortDictionary);
        if (!bytes) return std::move(bytes).error();
        // Only up to the first line that may start an item (the byte before
        // `body` ends "obj", so none starts at `body` itself): so the bytes
        // looked at here are never looked at again for a later definition, and
        // a file of headers without "endobj" costs time linear in its size.
        const std::string_view scope = bytes->substr(0, find_item_line_start(*bytes));
        const std::size_t endobj = find_substring(scope, kEndObj);
        if (endobj == std::string_view::npos) return std::optional<std::uint64_t>();
        // Any "stream" that starts before the "endobj" ends before its last byte.
        if (find_substring(bytes->substr(0, endobj + kEndObj.size() - 1), kStreamWord) !=
            std::string_view::npos) {
            return std::optional<std::uint64_t>();
        }
        return std::optional<std::uint64_t>(body + endobj + kEndObj.size());
    }

  private:
    // The item at `offset`, which starts a line, if there is one there. The
    // view reaches one byte past the longest header, to see what follows it.
    Result<std::optional<Item>> item_at(std::uint64_t offset) {
        Result<std::string_view> bytes = source_.view(offset, kHeaderView + 1);
        if (!bytes) return std::move(bytes).error();
        if (bytes->empty()) return std::optional<Item>();
        if (is_digit(bytes->front())) {
            if (std::optional<Header> header = header_at(*bytes))
                return std::optional<Item>(Item{offset, header});
        } else if (bytes->front() == 't' && trailer_at(*bytes)) {
            return std::optional<Item>(Item{offset, std::nullopt});
        }
        return std::optional<Item>();
    }

    SourceWindow& source_;
    std::optional<std::uint64_t> comment_header_;
    ForwardSearch endobj_{kEndObj};
    ForwardSearch endstream_{kEndStream};
    ForwardSearch stream_word_{kStreamWord};
};

}  // namespace

Result<FileStructure> read_file_structure(const std::string& path, std::stop_token stop) {
    Result<FileHandle> file = open_for_reading(path);
    if (!file) return std::move(file).error();
    struct stat status {};
    if (::fstat(file->fd(), &status) != 0) return Error::from_errno(errno, path);
    const ByteSource bytes = ByteSource::of_file(*file);
    // This pass looks at every byte: the window is filled whole each time.
    SourceWindow source(bytes, static_cast<std::uint64_t>(status.st_size), SIZE_MAX);
    ByteLocator locator(source);
    return StructurePass<ByteLocator>(source, locator, stop).run();
}

}  // namespace ostrel
