#include "core/rewrite/file_structure.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>

#include "core/platform/file_io.hpp"
#include "core/platform/substring_search.hpp"
#include "core/syntax/pdf_syntax.hpp"

namespace ostrel {
namespace {

// The most of a definition's or trailer's dictionary that is read; a larger
// one is taken for a definition without stream data.
constexpr std::size_t kLargestDictionary = std::size_t{1} << 20;
// Dictionaries up to about this size are read without looking further.
constexpr std::size_t kShortDictionary = 4096;
// Bytes read at once beyond what is asked for.
constexpr std::size_t kReadAhead = std::size_t{1} << 20;
// Line ends are looked for this many bytes at a time: a small view moves the
// window in small steps, each keeping few bytes.
constexpr std::size_t kLineScan = std::size_t{64} << 10;
// How far a header ("N G obj") or the bytes after a /Length are looked at.
constexpr std::size_t kHeaderView = 256;
// Views of up to kLargestDictionary + kHeaderView bytes, and read-ahead.
constexpr std::size_t kWindowBytes = kLargestDictionary + kHeaderView + kReadAhead;
// Items between two looks at the stop signal.
constexpr unsigned kItemsPerStopCheck = 4096;

// A window onto the file that slides forward as the pass moves on, plus a
// scratch buffer for searches that run far ahead (which leave the window where
// the pass is).
class SourceWindow {
  public:
    SourceWindow(FileHandle file, std::uint64_t size)
        : file_(std::move(file)),
          size_(size),
          window_(new char[kWindowBytes]),
          scratch_(new char[kReadAhead]) {}

    std::uint64_t size() const { return size_; }

    // Up to `want` (at most kLargestDictionary + kHeaderView) bytes from
    // `offset` on: fewer only at the end of the file. Views taken before stay
    // valid unless this one moves the window (it holds none of these bytes).
    Result<std::string_view> view(std::uint64_t offset, std::size_t want) {
        if (offset >= size_) return std::string_view();
        const std::uint64_t end = std::min<std::uint64_t>(size_, offset + want);
        if (offset < begin_ || end > begin_ + length_) {
            if (Status status = refill(offset); !status) return std::move(status).error();
        }
        return std::string_view(window_.get() + (offset - begin_),
                                static_cast<std::size_t>(std::min<std::uint64_t>(
                                    end - offset, begin_ + length_ - offset)));
    }

    // Bytes from `offset` on, as many as are at hand: from the window when it
    // holds `offset` and a little more, else (up to `want` bytes) from a
    // scratch buffer. The window stays as it is.
    Result<std::string_view> chunk(std::uint64_t offset, std::size_t want = kReadAhead) {
        if (offset >= size_) return std::string_view();
        if (offset >= begin_ && offset + 64 <= begin_ + length_) {
            return std::string_view(window_.get() + (offset - begin_),
                                    static_cast<std::size_t>(begin_ + length_ - offset));
        }
        want = static_cast<std::size_t>(
            std::min<std::uint64_t>(std::min(want, kReadAhead), size_ - offset));
        Result<std::size_t> got = read_at(file_, offset, scratch_.get(), want);
        if (!got) return std::move(got).error();
        return std::string_view(scratch_.get(), *got);
    }

  private:
    Status refill(std::uint64_t offset) {
        if (offset >= begin_ && offset <= begin_ + length_) {
            const auto keep = static_cast<std::size_t>(begin_ + length_ - offset);
            std::memmove(window_.get(), window_.get() + (offset - begin_), keep);
            length_ = keep;
        } else {
            length_ = 0;
        }
        begin_ = offset;
        const std::size_t room = kWindowBytes - length_;
        Result<std::size_t> got = read_at(file_, begin_ + length_, window_.get() + length_, room);
        if (!got) return std::move(got).error();
        length_ += *got;
        return {};
    }

    FileHandle file_;
    std::uint64_t size_;
    std::unique_ptr<char[]> window_;
    std::unique_ptr<char[]> scratch_;
    std::uint64_t begin_ = 0;
    std::size_t length_ = 0;
};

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

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_line_end(char c) { return c == '\n' || c == '\r'; }
// The header pattern's white space: [\t\n\v\f\r ].
bool is_header_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_word_byte(char c) {
    return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

struct Header {
    std::uint64_t number = 0;
    std::uint64_t generation = 0;
    std::size_t length = 0;  // through "obj"
};

// The digits from `at` on, as a number; `at` moves past them. None when there
// are none or they overflow.
std::optional<std::uint64_t> read_number(const char*& at, const char* end) {
    const char* start = at;
    std::uint64_t value = 0;
    bool overflow = false;
    for (; at != end && is_digit(*at); ++at) {
        overflow |= value > (UINT64_MAX - 9) / 10;
        value = value * 10 + static_cast<std::uint64_t>(*at - '0');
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

// "N G obj" at the start of `bytes`, with no word byte after "obj". Runs for
// every line that starts with a digit, so it parses in place.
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
    return Header{*number, *generation, static_cast<std::size_t>(at - bytes.data())};
}

bool trailer_at(std::string_view bytes) {
    return bytes.starts_with("trailer") && (bytes.size() == 7 || !is_regular_byte(bytes[7]));
}

// A definition's header or a "trailer" keyword.
struct Item {
    std::uint64_t offset = 0;
    std::optional<Header> header;  // none for a trailer
};

class StructurePass {
  public:
    StructurePass(SourceWindow& source, std::stop_token stop) : source_(source), stop_(stop) {}

    Result<FileStructure> run() {
        if (Status status = read_version(); !status) return std::move(status).error();
        std::uint64_t position = 0;
        unsigned items = 0;
        for (;;) {
            if (++items % kItemsPerStopCheck == 0 && stop_.stop_requested())
                return Error::cancelled();
            Result<std::optional<Item>> item = next_item(position, source_.size());
            if (!item) return std::move(item).error();
            if (!*item) break;
            Result<std::uint64_t> next = (*item)->header ? definition(**item) : trailer(**item);
            if (!next) return std::move(next).error();
            position = *next;
        }
        return std::move(structure_);
    }

  private:
    // "%PDF-x.y" at the start, and where a header on the binary comment's line would start.
    Status read_version() {
        Result<std::string_view> start = source_.view(0, kHeaderView);
        if (!start) return std::move(start).error();
        const std::string_view bytes = *start;
        if (bytes.size() >= 8 && bytes.starts_with("%PDF-") && is_digit(bytes[5]) &&
            bytes[6] == '.' && is_digit(bytes[7])) {
            structure_.version = std::string(bytes.substr(5, 3));
        }
        std::size_t line = 0;
        while (line < bytes.size() && !is_line_end(bytes[line])) ++line;
        while (line < bytes.size() && is_line_end(bytes[line])) ++line;
        if (line < bytes.size() && bytes[line] == '%') {
            std::size_t at = line + 1;
            while (at < bytes.size() && static_cast<unsigned char>(bytes[at]) >= 0x80) ++at;
            while (at < bytes.size() && (bytes[at] == ' ' || bytes[at] == '\t')) ++at;
            if (at > line + 1 && at < bytes.size() && is_digit(bytes[at])) comment_header_ = at;
        }
        return {};
    }

    // The item at `offset`, which starts a line, if there is one there.
    Result<std::optional<Item>> item_at(std::uint64_t offset) {
        Result<std::string_view> bytes = source_.view(offset, kHeaderView);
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

    Result<std::uint64_t> trailer(const Item& item) {
        Result<std::string_view> bytes = source_.view(item.offset, kLargestDictionary);
        if (!bytes) return std::move(bytes).error();
        const std::size_t start = skip_blank(*bytes, 7);
        if (std::optional<Dictionary> dictionary = parse_dictionary(*bytes, start)) {
            note_trailer(*dictionary);
            return item.offset + dictionary->end;
        }
        return item.offset + 7;
    }

    void note_trailer(const Dictionary& dictionary) {
        TrailerFacts& facts = structure_.trailer;
        if (const std::string_view* root = dictionary.find("Root")) {
            if (auto ref = as_reference(*root)) facts.root = ref;
        }
        if (const std::string_view* info = dictionary.find("Info")) {
            if (auto ref = as_reference(*info)) facts.info = ref;
        }
        if (const std::string_view* encrypt = dictionary.find("Encrypt")) {
            if (auto ref = as_reference(*encrypt)) facts.encrypt = ref;
        }
        if (const std::string_view* id = dictionary.find("ID")) {
            if (id->starts_with("[")) facts.id = std::string(*id);
        }
        if (const std::string_view* size = dictionary.find("Size")) {
            if (auto value = as_integer(*size))
                facts.largest_size = std::max(facts.largest_size, *value);
        }
    }

    // Records the definition that `item` starts; returns where the pass goes on.
    Result<std::uint64_t> definition(const Item& item) {
        Definition found;
        found.number = item.header->number;
        found.generation = item.header->generation;
        found.offset = item.offset;
        const std::uint64_t body = item.offset + item.header->length;
        Result<std::optional<std::uint64_t>> short_end = short_plain_end(body);
        if (!short_end) return std::move(short_end).error();
        if (*short_end) {
            found.length = **short_end - found.offset;
            structure_.definitions.push_back(found);
            return **short_end;
        }

        // Without the word "stream" before its first "endobj" it cannot have
        // stream data, and its dictionary need not be read.
        Result<std::optional<std::uint64_t>> endobj = endobj_.find(source_, body);
        if (!endobj) return std::move(endobj).error();
        Result<std::optional<std::uint64_t>> word = stream_word_.find(source_, body);
        if (!word) return std::move(word).error();
        if (!*word || (*endobj && **word > **endobj)) return plain_definition(found, body);

        Result<std::optional<std::size_t>> dictionary = dictionary_at(body);
        if (!dictionary) return std::move(dictionary).error();
        // The window holds the dictionary: nothing has moved it since.
        Result<std::string_view> bytes =
            source_.view(body, *dictionary ? **dictionary + kHeaderView : 0);
        if (!bytes) return std::move(bytes).error();
        std::uint64_t after_value = body;
        if (*dictionary) {
            after_value = body + **dictionary;
            const std::size_t keyword = skip_blank(*bytes, **dictionary);
            const std::string_view rest = bytes->substr(keyword);
            if (rest.starts_with("stream") && rest.size() > 6 && is_line_end(rest[6])) {
                const std::size_t line_end = rest.substr(6, 2) == "\r\n" ? 2 : 1;
                const std::uint64_t data = body + keyword + 6 + line_end;
                // Only a stream's entries are read. Its searches leave the window,
                // and so the entries' bytes, in place.
                if (parse_dictionary(bytes->substr(0, **dictionary), skip_blank(*bytes, 0),
                                     entries_)) {
                    return stream_definition(found, entries_, data);
                }
            }
        }
        return plain_definition(found, after_value);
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

    // The end of the dictionary that opens a definition's body at `body`, if it has one.
    // A short one is read from a small view; a longer one only up to the next
    // line that starts a definition or trailer, so that a file of headers
    // followed by unterminated dictionaries costs time linear in its size.
    // (The view asked for reaches kHeaderView past the part parsed, so that the
    // caller can look after the dictionary without moving the window.)
    Result<std::optional<std::size_t>> dictionary_at(std::uint64_t body) {
        Result<std::string_view> bytes = source_.view(body, kShortDictionary + kHeaderView);
        if (!bytes) return std::move(bytes).error();
        const std::size_t start = skip_blank(*bytes, 0);
        if (bytes->substr(start, 2) != "<<") return std::optional<std::size_t>();
        if (std::optional<std::size_t> end =
                dictionary_end(bytes->substr(0, kShortDictionary), start)) {
            return end;
        }
        if (bytes->size() < kShortDictionary + kHeaderView) return std::optional<std::size_t>();
        Result<std::optional<Item>> next = next_item(body + 1, body + kLargestDictionary);
        if (!next) return std::move(next).error();
        const std::uint64_t limit = *next ? (*next)->offset : body + kLargestDictionary;
        const auto parsed = static_cast<std::size_t>(limit - body);
        bytes = source_.view(body, std::min(parsed + kHeaderView, kLargestDictionary));
        if (!bytes) return std::move(bytes).error();
        return dictionary_end(bytes->substr(0, parsed), start);
    }

    Result<std::uint64_t> plain_definition(Definition& found, std::uint64_t after_value) {
        Result<std::optional<std::uint64_t>> endobj = endobj_.find(source_, after_value);
        if (!endobj) return std::move(endobj).error();
        const std::uint64_t limit = *endobj ? **endobj : source_.size();
        Result<std::optional<Item>> next = next_item(after_value, limit);
        if (!next) return std::move(next).error();
        if (*next) {
            found.shape =
                (*next)->header ? DefinitionShape::runs_into_next : DefinitionShape::no_endobj;
            structure_.definitions.push_back(found);
            return (*next)->offset;
        }
        if (!*endobj) {
            found.shape = DefinitionShape::no_endobj;
            structure_.definitions.push_back(found);
            return source_.size();
        }
        found.length = **endobj + kEndObj.size() - found.offset;
        structure_.definitions.push_back(found);
        return **endobj + kEndObj.size();
    }

    Result<std::uint64_t> stream_definition(Definition& found, const Dictionary& dictionary,
                                            std::uint64_t data) {
        std::optional<std::uint64_t> data_end;
        if (const std::string_view* length = dictionary.find("Length")) {
            if (std::optional<std::uint64_t> bytes = as_integer(*length);
                bytes && *bytes <= source_.size() - std::min(source_.size(), data)) {
                Result<bool> ends = endstream_follows(data + *bytes);
                if (!ends) return std::move(ends).error();
                if (*ends) data_end = data + *bytes;
            }
        }
        if (!data_end) {
            Result<std::optional<std::uint64_t>> first = endstream_.find(source_, data);
            if (!first) return std::move(first).error();
            // Without "endstream" the definition is read as one without data.
            if (!*first) return plain_definition(found, data);
            data_end = *first;
        }
        Result<std::optional<std::uint64_t>> endobj =
            endobj_.find(source_, *data_end + kEndStream.size());
        if (!endobj) return std::move(endobj).error();
        if (!*endobj) {
            found.shape = DefinitionShape::no_endobj;
            structure_.definitions.push_back(found);
            return data;
        }
        found.length = **endobj + kEndObj.size() - found.offset;
        const std::string_view* type = dictionary.find("Type");
        const std::optional<std::string_view> type_name =
            type ? as_name(*type) : std::optional<std::string_view>();
        if (type_name == "XRef") {
            found.role = DefinitionRole::cross_reference_stream;
            note_trailer(dictionary);
        } else if (type_name == "ObjStm" || looks_like_object_stream(dictionary)) {
            found.role = DefinitionRole::object_stream;
            found.object_stream = static_cast<std::uint32_t>(structure_.object_streams.size());
            structure_.object_streams.push_back(
                object_stream(dictionary, structure_.definitions.size(), data, *data_end - data));
        }
        structure_.definitions.push_back(found);
        return **endobj + kEndObj.size();
    }

    // An object stream whose /Type is misspelt still has /N and /First and no
    // other purpose: its packed objects must not be lost.
    static bool looks_like_object_stream(const Dictionary& dictionary) {
        const std::string_view* count = dictionary.find("N");
        const std::string_view* first = dictionary.find("First");
        return count && first && as_integer(*count) && as_integer(*first);
    }

    static ObjectStreamSource object_stream(const Dictionary& dictionary, std::size_t definition,
                                            std::uint64_t data, std::uint64_t length) {
        ObjectStreamSource source;
        source.definition = definition;
        source.data_offset = data;
        source.data_length = length;
        if (const std::string_view* count = dictionary.find("N")) source.count = as_integer(*count);
        if (const std::string_view* first = dictionary.find("First"))
            source.first = as_integer(*first);
        if (const std::string_view* filter = dictionary.find("Filter")) {
            std::string_view name = *filter;
            // A one-element array names one filter too.
            if (name.starts_with("[") && name.ends_with("]")) {
                name = name.substr(1, name.size() - 2);
                while (!name.empty() && is_pdf_whitespace(name.front())) name.remove_prefix(1);
                while (!name.empty() && is_pdf_whitespace(name.back())) name.remove_suffix(1);
            }
            if (as_name(name) == "FlateDecode") {
                source.compressed = true;
            } else {
                source.other_filter = true;
            }
        }
        if (const std::string_view* parameters = dictionary.find("DecodeParms")) {
            if (*parameters != "null") source.other_filter = true;
        }
        return source;
    }

    // Whether "endstream" follows `offset` after optional white space.
    Result<bool> endstream_follows(std::uint64_t offset) {
        Result<std::string_view> bytes = source_.chunk(offset, kHeaderView);
        if (!bytes) return std::move(bytes).error();
        std::size_t at = 0;
        while (at < bytes->size() && at < kHeaderView && is_pdf_whitespace((*bytes)[at])) ++at;
        return bytes->substr(at).starts_with(kEndStream);
    }

    static constexpr std::string_view kEndObj = "endobj";
    static constexpr std::string_view kEndStream = "endstream";
    static constexpr std::string_view kStreamWord = "stream";

    SourceWindow& source_;
    std::stop_token stop_;
    FileStructure structure_;
    std::optional<std::uint64_t> comment_header_;
    Dictionary entries_;  // of the stream definition at hand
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
    SourceWindow source(std::move(file).value(), static_cast<std::uint64_t>(status.st_size));
    return StructurePass(source, stop).run();
}

}  // namespace ostrel
