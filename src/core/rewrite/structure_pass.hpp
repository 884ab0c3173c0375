// The pass that makes a file's structural view (see file_structure.hpp), apart
// from how it finds its way: a locator names where items (headers and
// "trailer" keywords that start a line) and the words "endobj", "stream" and
// "endstream" lie, and the pass reads what it parses (dictionaries, and the
// bytes after a /Length) through a window. Two locators share it: one that
// searches the bytes, one that looks the places up in the scan's index.
//
// A locator provides:
//   Status start(std::optional<std::uint64_t> comment_header)
//       before anything else; where a header on the binary comment's line starts
//   Result<std::optional<Item>> next_item(std::uint64_t from, std::uint64_t limit)
//       the first item that starts in [from, limit)
//   Result<std::optional<std::uint64_t>> first(Word word, std::uint64_t from)
//       the first occurrence of `word` that starts at or after `from`
//   std::size_t most_definitions() const
//       after start(): how many definitions there can be at most, if known (else 0)
//   Result<std::optional<std::uint64_t>> short_plain_end(std::uint64_t body)
//       a shortcut for a short plain definition: just after its "endobj", or
//       none to take the general path (see the byte locator)
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/rewrite/file_structure.hpp"
#include "core/rewrite/identity_order.hpp"
#include "core/rewrite/source_window.hpp"
#include "core/syntax/pdf_syntax.hpp"

namespace ostrel::structure_detail {

// Dictionaries up to about this size are read without looking further.
inline constexpr std::size_t kShortDictionary = 4096;
// Items between two looks at the stop signal.
inline constexpr unsigned kItemsPerStopCheck = 4096;

inline constexpr std::string_view kEndObj = "endobj";
inline constexpr std::string_view kEndStream = "endstream";
inline constexpr std::string_view kStreamWord = "stream";

enum class Word : std::uint8_t { endobj, stream, endstream };

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_line_end(char c) { return c == '\n' || c == '\r'; }

struct Header {
    std::uint64_t number = 0;
    std::uint64_t generation = 0;
    std::size_t length = 0;  // through "obj"
};

// A definition's header or a "trailer" keyword.
struct Item {
    std::uint64_t offset = 0;
    std::optional<Header> header;  // none for a trailer
};

// "%PDF-x.y" at the start, and where a header on the binary comment's line
// would start: after the comment's bytes (0x80 and above) and any blanks.
struct Preamble {
    std::string version;
    std::optional<std::uint64_t> comment_header;
};
Result<Preamble> read_preamble(SourceWindow& source);

template <class Locator>
class StructurePass {
  public:
    StructurePass(SourceWindow& source, Locator& locator, std::stop_token stop)
        : source_(source), locator_(locator), stop_(stop) {}

    Result<FileStructure> run() {
        Result<Preamble> preamble = read_preamble(source_);
        if (!preamble) return std::move(preamble).error();
        structure_.version = std::move(preamble->version);
        if (Status status = locator_.start(preamble->comment_header); !status)
            return std::move(status).error();
        // Room for all at once: growing by doubling would copy them, and the
        // scan keeps this table beside its own.
        structure_.definitions.reserve(locator_.most_definitions());
        std::uint64_t position = 0;
        unsigned items = 0;
        for (;;) {
            if (++items % kItemsPerStopCheck == 0 && stop_.stop_requested())
                return Error::cancelled();
            Result<std::optional<Item>> item = locator_.next_item(position, source_.size());
            if (!item) return std::move(item).error();
            if (!*item) break;
            Result<std::uint64_t> next = (*item)->header ? definition(**item) : trailer(**item);
            if (!next) return std::move(next).error();
            position = *next;
        }
        structure_.latest = latest_definitions(structure_.definitions);
        return std::move(structure_);
    }

  private:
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
        Result<std::optional<std::uint64_t>> short_end = locator_.short_plain_end(body);
        if (!short_end) return std::move(short_end).error();
        if (*short_end) {
            found.length = **short_end - found.offset;
            structure_.definitions.push_back(found);
            return **short_end;
        }

        // Without the word "stream" before its first "endobj" it cannot have
        // stream data, and its dictionary need not be read.
        Result<std::optional<std::uint64_t>> endobj = locator_.first(Word::endobj, body);
        if (!endobj) return std::move(endobj).error();
        Result<std::optional<std::uint64_t>> word = locator_.first(Word::stream, body);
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
        Result<std::optional<Item>> next = locator_.next_item(body + 1, body + kLargestDictionary);
        if (!next) return std::move(next).error();
        const std::uint64_t limit = *next ? (*next)->offset : body + kLargestDictionary;
        const auto parsed = static_cast<std::size_t>(limit - body);
        bytes = source_.view(body, std::min(parsed + kHeaderView, kLargestDictionary));
        if (!bytes) return std::move(bytes).error();
        return dictionary_end(bytes->substr(0, parsed), start);
    }

    Result<std::uint64_t> plain_definition(Definition& found, std::uint64_t after_value) {
        Result<std::optional<std::uint64_t>> endobj = locator_.first(Word::endobj, after_value);
        if (!endobj) return std::move(endobj).error();
        const std::uint64_t limit = *endobj ? **endobj : source_.size();
        Result<std::optional<Item>> next = locator_.next_item(after_value, limit);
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
            Result<std::optional<std::uint64_t>> first = locator_.first(Word::endstream, data);
            if (!first) return std::move(first).error();
            // Without "endstream" the definition is read as one without data.
            if (!*first) return plain_definition(found, data);
            data_end = *first;
        }
        Result<std::optional<std::uint64_t>> endobj =
            locator_.first(Word::endobj, *data_end + kEndStream.size());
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

    SourceWindow& source_;
    Locator& locator_;
    std::stop_token stop_;
    FileStructure structure_;
    Dictionary entries_;  // of the stream definition at hand
};

}  // namespace ostrel::structure_detail
