/*
 * Reads one cross-reference section of a PDF byte buffer into XrefEntries. It tries the light
 * in-house reader first and falls back to qpdf's tokenizer and parser where the light reader
 * declines or a key it needs holds a reference. SectionParser::read sends the "xref" keyword to
 * the table reader and anything else to the stream reader. Both stream paths reduce their
 * dictionary to RowKeys, so stream_rows decodes the binary rows the same way whichever reader took
 * it. Trailers parsed by the library resolve references in the SectionContext's document, which is
 * made on first need. Any departure from plain syntax, and any exception from the library, becomes
 * the same "unusual" error, so the caller can hand the file to the library instead.
 */
#include "core/history/xref_entries.hpp"

#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDFTokenizer.hh>

#include "core/syntax/pdf_syntax.hpp"

namespace ostrel::history {
namespace {

// The single error that every rejected section returns. read_xref_entries maps exceptions to it as
// well, so callers never need to tell causes apart.
Error unusual() { return Error("cross-reference section not plainly well formed"); }

// Reads an offset or count from a library dictionary. Absent, non-integer and negative values all
// give none, so a missing /Prev and a malformed one look alike.
std::optional<std::uint64_t> offset_value(QPDFObjectHandle dict, const char* key) {
    QPDFObjectHandle value = dict.getKey(key);
    if (!value.isInteger() || value.getIntValue() < 0) return std::nullopt;
    return static_cast<std::uint64_t>(value.getIntValue());
}

// A run of decimal digits at `pos`, which then lies past them.
std::optional<std::uint64_t> digits(std::string_view bytes, std::size_t& pos) {
    // At most 18 digits are read, so the value stays below 10^18 and cannot overflow 64 bits.
    // Leading zeros count toward the cap: "0000000017" gives 17 and moves pos 10 bytes.
    std::size_t begin = pos;
    std::uint64_t value = 0;
    while (pos < bytes.size() && bytes[pos] >= '0' && bytes[pos] <= '9' && pos - begin < 18)
        value = value * 10 + static_cast<std::uint64_t>(bytes[pos++] - '0');
    // Fails when there is no digit at all, or when a digit is left over after the cap; an overlong
    // run is rejected rather than truncated.
    if (pos == begin || (pos < bytes.size() && bytes[pos] >= '0' && bytes[pos] <= '9'))
        return std::nullopt;
    return value;
}

// Skips only the bytes that is_pdf_whitespace accepts. A comment inside a table is not skipped, so
// it makes the next digits read fail.
void skip_white(std::string_view bytes, std::size_t& pos) {
    while (pos < bytes.size() && is_pdf_whitespace(bytes[pos])) ++pos;
}

// The regular bytes (a number or keyword) at `at` after blanks, moving `at` past them.
std::string_view next_word(std::string_view bytes, std::size_t& at) {
    at = skip_blank(bytes, at);
    const std::size_t start = at;
    while (at < bytes.size() && is_regular_byte(bytes[at])) ++at;
    return bytes.substr(start, at - start);
}

// True only for a non-empty run of 0-9. Signs and decimal points are refused, as the object and
// generation numbers of "N G obj" need.
bool plain_digits(std::string_view word) {
    return !word.empty() && word.find_first_not_of("0123456789") == std::string_view::npos;
}

// What the rows of a cross-reference stream are read by, from either reading
// of its dictionary.
struct RowKeys {
    // Filled by either library_row_keys or light_row_keys, so stream_rows never depends on which
    // reader took the dictionary.
    std::optional<std::uint64_t> prev;
    // The items of /W and of /Index where they are arrays: each an integer or none.
    std::optional<std::vector<std::optional<long long>>> widths;
    std::optional<std::vector<std::optional<long long>>> index;
    bool index_null = true;  // /Index absent or null
    std::optional<std::uint64_t> size;
};

// Keeps one slot per array item, with none for a non-integer. This lets stream_rows still check /W
// and /Index pairs by position and reject bad items.
std::vector<std::optional<long long>> library_integers(QPDFObjectHandle array) {
    std::vector<std::optional<long long>> items;
    for (int i = 0; i < array.getArrayNItems(); ++i) {
        QPDFObjectHandle item = array.getArrayItem(i);
        items.push_back(item.isInteger() ? std::optional<long long>(item.getIntValue())
                                         : std::nullopt);
    }
    return items;
}

// /Index is recorded both as its items (when it is an array) and as whether it is null. A present
// /Index that is neither array nor null leaves both unset and false, which stream_rows rejects.
RowKeys library_row_keys(QPDFObjectHandle dict) {
    RowKeys keys;
    keys.prev = offset_value(dict, "/Prev");
    if (QPDFObjectHandle widths = dict.getKey("/W"); widths.isArray())
        keys.widths = library_integers(widths);
    QPDFObjectHandle index = dict.getKey("/Index");
    if (index.isArray()) keys.index = library_integers(index);
    keys.index_null = index.isNull();
    keys.size = offset_value(dict, "/Size");
    return keys;
}

std::vector<std::optional<long long>> light_integers(const PdfValue& array) {
    std::vector<std::optional<long long>> items;
    items.reserve(array.items().size());
    for (const PdfValue& item : array.items()) {
        items.push_back(item.kind == PdfKind::integer ? std::optional<long long>(item.integer)
                                                      : std::nullopt);
    }
    return items;
}

// Same shape as library_row_keys, but over the light tree. A missing /Index counts as null here,
// just as an absent key reads as null through the library.
RowKeys light_row_keys(const PdfValue& dict) {
    RowKeys keys;
    keys.prev = light_offset(dict, "/Prev");
    if (const PdfValue* widths = dict.find("/W"); widths && widths->kind == PdfKind::array)
        keys.widths = light_integers(*widths);
    const PdfValue* index = dict.find("/Index");
    if (index && index->kind == PdfKind::array) keys.index = light_integers(*index);
    keys.index_null = !index || index->kind == PdfKind::null;
    keys.size = light_offset(dict, "/Size");
    return keys;
}

// Searches depth first through the value and everything nested in its array items and dictionary
// entries, stopping at the first reference.
bool holds_reference(const PdfValue& value) {
    if (value.kind == PdfKind::reference) return true;
    for (const PdfValue& item : value.items()) {
        if (holds_reference(item)) return true;
    }
    for (const PdfEntry& entry : value.entries()) {
        if (holds_reference(entry.value)) return true;
    }
    return false;
}

// Whether the keys the rows are read by are all direct: a reference would be
// resolved in the caller's document by the library's reading.
bool rows_keys_direct(const PdfValue& dict) {
    // Covers every key the light stream path reads, including /Length and the filter keys.
    // library_value would silently turn a reference in any of them into null.
    for (const char* key :
         {"/Type", "/W", "/Index", "/Size", "/Prev", "/Length", "/Filter", "/DecodeParms"}) {
        const PdfValue* value = dict.find(key);
        if (value && holds_reference(*value)) return false;
    }
    return true;
}

// A direct value as the library's object.
QPDFObjectHandle library_value(const PdfValue& value) {
    // Only direct values are expected here: references, like null, become the library's null.
    // Callers screen with holds_reference or rows_keys_direct first.
    switch (value.kind) {
        case PdfKind::boolean:
            return QPDFObjectHandle::newBool(value.truth);
        case PdfKind::integer:
            return QPDFObjectHandle::newInteger(value.integer);
        case PdfKind::real:
            // Reals keep their written text rather than passing through a parsed double.
            return QPDFObjectHandle::newReal(std::string(value.text()));
        case PdfKind::string:
            return QPDFObjectHandle::newString(std::string(value.text()));
        case PdfKind::name:
            return QPDFObjectHandle::newName(std::string(value.text()));
        case PdfKind::array: {
            QPDFObjectHandle array = QPDFObjectHandle::newArray();
            for (const PdfValue& item : value.items()) array.appendItem(library_value(item));
            return array;
        }
        case PdfKind::dictionary: {
            QPDFObjectHandle dict = QPDFObjectHandle::newDictionary();
            for (const PdfEntry& entry : value.entries())
                dict.replaceKey(std::string(entry.key), library_value(entry.value));
            return dict;
        }
        case PdfKind::null:
        case PdfKind::reference:
            break;
    }
    return QPDFObjectHandle::newNull();
}

// Where a stream's data starts: after its keyword, which ends at `after_keyword`, and one line end.
std::optional<std::size_t> stream_data_start(std::string_view bytes, std::size_t after_keyword) {
    // Only CRLF or LF is accepted after the keyword; a bare CR or any other byte rejects the
    // section. For example, "stream\r\n" with the keyword ending at 40 gives data at 42.
    if (bytes.substr(after_keyword, 2) == "\r\n") return after_keyword + 2;
    if (bytes.substr(after_keyword, 1) == "\n") return after_keyword + 1;
    return std::nullopt;
}

class SectionParser {
  public:
    // buffer_ and input_ expose `bytes` to the library's tokenizer, so the bytes must outlive the
    // parser. context_ is held by reference for every library parse.
    SectionParser(std::string_view bytes, SectionContext& context)
        : bytes_(bytes),
          buffer_(reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.data())), bytes.size()),
          input_(std::make_shared<BufferInputSource>("section", &buffer_)),
          context_(context) {}

    Result<XrefEntries> read(std::uint64_t offset) {
        // An offset at or past the end is rejected before any read.
        if (offset >= bytes_.size()) return unusual();
        std::size_t pos = offset;
        // No blanks are skipped before the keyword, so a table must start exactly at `offset`.
        // Anything else is tried as a stream object.
        if (bytes_.substr(pos, 4) == "xref") return table(pos + 4);
        return stream(pos);
    }

  private:
    // Reads subsection headers "start count" and their rows until the "trailer" keyword, then
    // reads the trailer dictionary after it.
    Result<XrefEntries> table(std::size_t pos) {
        XrefEntries entries;
        bool first_row = true;
        while (true) {
            skip_white(bytes_, pos);
            if (bytes_.substr(pos, 7) == "trailer") break;
            std::optional<std::uint64_t> start = digits(bytes_, pos);
            skip_white(bytes_, pos);
            std::optional<std::uint64_t> count = digits(bytes_, pos);
            // Object numbers must fit in int, so start + count above INT32_MAX is rejected and the
            // casts below cannot overflow.
            if (!start || !count || *start + *count > INT32_MAX) return unusual();
            for (std::uint64_t i = 0; i < *count; ++i) {
                skip_white(bytes_, pos);
                std::optional<std::uint64_t> field = digits(bytes_, pos);
                skip_white(bytes_, pos);
                std::optional<std::uint64_t> generation = digits(bytes_, pos);
                skip_white(bytes_, pos);
                // Each row is a field, a generation and one kind byte, which must be followed by
                // whitespace or the end. Generations above 65535 are refused.
                if (!field || !generation || *generation > 65535 || pos >= bytes_.size())
                    return unusual();
                char kind = bytes_[pos++];
                if (pos < bytes_.size() && !is_pdf_whitespace(bytes_[pos])) return unusual();
                // A table that starts at 1 with the free head of the list is
                // read by the library as starting at 0: leave it to it.
                if (first_row && *start == 1 && kind == 'f') return unusual();
                first_row = false;
                // The object number is start plus the row's index, so header "5 3" gives objects
                // 5, 6 and 7. Type is 1 for 'n' and 0 otherwise; any kind other than 'n' or 'f' is
                // rejected just below.
                XrefEntry entry{static_cast<int>(*start + i), kind == 'n' ? 1 : 0, *field,
                                static_cast<int>(*generation)};
                if (kind == 'n') {
                    entries.used.push_back(entry);
                } else if (kind == 'f') {
                    entries.free.push_back(entry);
                } else {
                    return unusual();
                }
            }
        }
        // Points just past the keyword; the dictionary follows after any blanks.
        entries.trailer.offset = pos + 7;
        // Light where no reference stands in the keys read here: the library's
        // reading would resolve it in the caller's document.
        if (std::optional<LightDictionary> light = read_light_dictionary(bytes_, pos + 7)) {
            const PdfValue* prev = light->dict.value.find("/Prev");
            const PdfValue* stream = light->dict.value.find("/XRefStm");
            // Only /Prev and /XRefStm are read from a table trailer, so only they must be direct
            // for the light reading to stand.
            if ((!prev || !holds_reference(*prev)) && (!stream || !holds_reference(*stream))) {
                entries.prev = light_offset(light->dict.value, "/Prev");
                entries.xref_stm = light_offset(light->dict.value, "/XRefStm");
                entries.trailer.light = std::move(light->dict);
                return entries;
            }
        }
        // Fallback: the library parses the trailer at the same place, resolving references in the
        // context document. A result that is not a dictionary rejects the section.
        input_->seek(static_cast<qpdf_offset_t>(pos + 7), SEEK_SET);
        QPDFTokenizer tokenizer;
        bool empty = false;
        QPDFObjectHandle trailer = QPDFObjectHandle::parse(input_, "trailer", tokenizer, empty,
                                                           nullptr, &context_.document());
        if (!trailer.isDictionary()) return unusual();
        entries.prev = offset_value(trailer, "/Prev");
        entries.xref_stm = offset_value(trailer, "/XRefStm");
        entries.trailer.library = trailer;
        return entries;
    }

    // The light reading is used whenever its head parses and the row keys are direct. Otherwise
    // the library reads "N G obj", the dictionary and the stream keyword token by token.
    Result<XrefEntries> stream(std::size_t pos) {
        if (std::optional<LightDictionary> head = read_light_stream_head(bytes_, pos);
            head && rows_keys_direct(head->dict.value))
            return light_stream(std::move(*head));
        input_->seek(static_cast<qpdf_offset_t>(pos), SEEK_SET);
        QPDFTokenizer tokenizer;
        // Both header tokens must be integers, and "obj" must follow them.
        for (int header = 0; header < 2; ++header) {
            if (tokenizer.readToken(input_, "xref").getType() != QPDFTokenizer::tt_integer)
                return unusual();
        }
        if (!tokenizer.readToken(input_, "xref").isWord("obj")) return unusual();
        bool empty = false;
        const auto dict_at = static_cast<std::uint64_t>(input_->tell());
        QPDFObjectHandle dict = QPDFObjectHandle::parse(input_, "xref", tokenizer, empty, nullptr,
                                                        &context_.document());
        if (!dict.isDictionary() || !dict.getKey("/Type").isNameAndEquals("/XRef"))
            return unusual();
        if (!tokenizer.readToken(input_, "xref").isWord("stream")) return unusual();
        auto data = static_cast<std::size_t>(input_->tell());
        // Same line-end rule as stream_data_start: CRLF or LF only.
        if (bytes_.substr(data, 2) == "\r\n") {
            data += 2;
        } else if (bytes_.substr(data, 1) == "\n") {
            data += 1;
        } else {
            return unusual();
        }
        QPDFObjectHandle length = dict.getKey("/Length");
        // /Length must be a direct, non-negative integer no larger than the bytes left after the
        // data start, so the substring below stays inside the buffer.
        if (length.isIndirect() || !length.isInteger() || length.getIntValue() < 0 ||
            static_cast<std::uint64_t>(length.getIntValue()) > bytes_.size() - data)
            return unusual();
        // decode_stream may throw on bad data; read_xref_entries turns that into the unusual
        // error.
        std::string rows = decode_stream(
            dict, bytes_.substr(data, static_cast<std::size_t>(length.getIntValue())));
        Result<XrefEntries> entries = stream_rows(library_row_keys(dict), rows);
        if (entries) {
            // The trailer keeps the library's dictionary and offset only when the rows decoded.
            entries->trailer.library = dict;
            entries->trailer.offset = dict_at;
        }
        return entries;
    }

    // The same read by the light reader, whose dictionary `head` holds no
    // reference where the rows are read from.
    Result<XrefEntries> light_stream(LightDictionary head) {
        const PdfValue& dict = head.dict.value;
        const PdfValue* type = dict.find("/Type");
        if (!type || type->kind != PdfKind::name || type->text() != "/XRef") return unusual();
        std::size_t at = head.end;
        // The next word after the dictionary must be exactly "stream"; `at` then lies just past it
        // for stream_data_start.
        if (next_word(bytes_, at) != "stream") return unusual();
        const std::optional<std::size_t> data = stream_data_start(bytes_, at);
        const std::optional<std::uint64_t> length = light_offset(dict, "/Length");
        if (!data || !length || *length > bytes_.size() - *data) return unusual();
        // Only /Filter and /DecodeParms are converted, since decode_stream reads no other key.
        // Null values are left out, as if absent.
        QPDFObjectHandle filters = QPDFObjectHandle::newDictionary();
        for (const char* key : {"/Filter", "/DecodeParms"}) {
            if (const PdfValue* value = dict.find(key); value && value->kind != PdfKind::null)
                filters.replaceKey(key, library_value(*value));
        }
        std::string rows =
            decode_stream(filters, bytes_.substr(*data, static_cast<std::size_t>(*length)));
        Result<XrefEntries> entries = stream_rows(light_row_keys(dict), rows);
        if (entries) {
            entries->trailer.offset = head.dict_at;
            entries->trailer.light = std::move(head.dict);
        }
        return entries;
    }

    // /W must hold three integers from 0 to 8, so each field fits in 64 bits. For example, W [1 2
    // 1] gives rows of 4 bytes.
    Result<XrefEntries> stream_rows(const RowKeys& keys, const std::string& rows) {
        XrefEntries entries;
        entries.prev = keys.prev;
        if (!keys.widths || keys.widths->size() != 3) return unusual();
        std::size_t w[3];
        std::size_t row_size = 0;
        for (int i = 0; i < 3; ++i) {
            const std::optional<long long> item = (*keys.widths)[i];
            if (!item || *item < 0 || *item > 8) return unusual();
            w[i] = static_cast<std::size_t>(*item);
            row_size += w[i];
        }
        // An all-zero /W would read no bytes per row, so it is refused.
        if (row_size == 0) return unusual();
        std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
        // /Index gives (start, count) pairs. Without an /Index array, /Index must be absent or
        // null, and /Size gives the single range from 0 to Size.
        if (keys.index) {
            const std::vector<std::optional<long long>>& index = *keys.index;
            if (index.size() % 2 != 0) return unusual();
            for (std::size_t i = 0; i < index.size(); i += 2) {
                if (!index[i] || *index[i] < 0 || !index[i + 1] || *index[i + 1] < 0)
                    return unusual();
                ranges.emplace_back(*index[i], *index[i + 1]);
            }
        } else {
            if (!keys.size || !keys.index_null) return unusual();
            ranges.emplace_back(0, *keys.size);
        }
        std::size_t at = 0;
        for (auto [start, count] : ranges) {
            // As in tables, object numbers must fit in int.
            if (start + count > INT32_MAX) return unusual();
            for (std::uint64_t i = 0; i < count; ++i) {
                // Each row must be wholly present in the decoded data; any bytes after the last
                // row are ignored.
                if (rows.size() - at < row_size) return unusual();
                // Type defaults to 1 when its width is 0, and the other fields default to 0.
                // Fields are big-endian: under W [1 2 1], row 01 00 0A 00 gives type 1, offset 10,
                // generation 0.
                std::uint64_t fields[3] = {w[0] == 0 ? 1u : 0u, 0, 0};
                for (int f = 0; f < 3; ++f) {
                    if (w[f] == 0) continue;
                    std::uint64_t value = 0;
                    for (std::size_t b = 0; b < w[f]; ++b)
                        value = (value << 8) | static_cast<unsigned char>(rows[at++]);
                    fields[f] = value;
                }
                // Types above 2, and second fields beyond int, are rejected.
                if (fields[0] > 2 || fields[2] > INT32_MAX) return unusual();
                XrefEntry entry{static_cast<int>(start + i), static_cast<int>(fields[0]), fields[1],
                                static_cast<int>(fields[2])};
                if (entry.type == 2 && fields[1] > INT32_MAX) return unusual();
                // Every stream row, free ones included, goes into used, in stream order.
                entries.used.push_back(entry);
            }
        }
        return entries;
    }

    std::string_view bytes_;
    Buffer buffer_;
    std::shared_ptr<InputSource> input_;
    SectionContext& context_;
};

}  // namespace

// Returns the caller's document when one was given. Otherwise it makes an empty one, with warnings
// suppressed, on the first call and returns that same one afterwards, so all library readings
// through one context share it.
QPDF& SectionContext::document() {
    if (given_) return *given_;
    if (!own_) {
        own_ = std::make_unique<QPDF>();
        own_->setSuppressWarnings(true);
        own_->emptyPDF();
    }
    return *own_;
}

// Returns the stored library reading when there is one. Otherwise it parses at `offset` into
// `context`, so `bytes` must be the same buffer the section was read from.
QPDFObjectHandle SectionTrailer::read_by_library(std::string_view bytes, QPDF& context) const {
    if (library.isInitialized()) return library;
    Buffer buffer(reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.data())), bytes.size());
    auto input = std::make_shared<BufferInputSource>("trailer", &buffer);
    input->seek(static_cast<qpdf_offset_t>(offset), SEEK_SET);
    QPDFTokenizer tokenizer;
    bool empty = false;
    return QPDFObjectHandle::parse(input, "trailer", tokenizer, empty, nullptr, &context);
}

// A light dictionary counts /Encrypt only when it is present and not null. A library dictionary
// also counts it when the value is indirect, whatever that points to.
bool SectionTrailer::names_encryption() const {
    if (light) {
        const PdfValue* encryption = light->value.find("/Encrypt");
        return encryption && encryption->kind != PdfKind::null;
    }
    QPDFObjectHandle encryption = QPDFObjectHandle(library).getKey("/Encrypt");
    return encryption.isIndirect() || !encryption.isNull();
}

// Absent keys, non-integers and negative integers give none.
std::optional<std::uint64_t> light_offset(const PdfValue& dict, std::string_view key) {
    const PdfValue* value = dict.find(key);
    if (!value || value->kind != PdfKind::integer || value->integer < 0) return std::nullopt;
    return static_cast<std::uint64_t>(value->integer);
}

// dict_at is the position after blanks and is recorded before the "<<" check. end is `at` as
// read_pdf_tree leaves it.
std::optional<LightDictionary> read_light_dictionary(std::string_view bytes, std::size_t from) {
    std::size_t at = skip_blank(bytes, from);
    LightDictionary head;
    head.dict_at = at;
    if (bytes.substr(at, 2) != "<<") return std::nullopt;
    std::optional<PdfTree> dict = read_pdf_tree(bytes, at);
    if (!dict || dict->value.kind != PdfKind::dictionary) return std::nullopt;
    head.dict = std::move(*dict);
    head.end = at;
    return head;
}

// Requires two unsigned digit words and then "obj", followed by a dictionary after blanks.
std::optional<LightDictionary> read_light_stream_head(std::string_view bytes, std::size_t offset) {
    std::size_t at = offset;
    if (!plain_digits(next_word(bytes, at)) || !plain_digits(next_word(bytes, at)) ||
        next_word(bytes, at) != "obj")
        return std::nullopt;
    return read_light_dictionary(bytes, at);
}

Result<XrefEntries> read_xref_entries(std::string_view bytes, std::uint64_t offset,
                                      SectionContext& context) {
    // Any exception the library throws while parsing or decoding becomes the same unusual error.
    try {
        return SectionParser(bytes, context).read(offset);
    } catch (const std::exception&) {
        return unusual();
    }
}

// Decodes through a fresh throwaway document on each call, so nothing is added to any caller's
// document.
std::string decode_stream(QPDFObjectHandle dict, std::string_view raw) {
    QPDF decoder;
    decoder.setSuppressWarnings(true);
    decoder.emptyPDF();
    QPDFObjectHandle stream = QPDFObjectHandle::newStream(&decoder, std::string(raw));
    QPDFObjectHandle own = QPDFObjectHandle::newDictionary();
    for (const char* key : {"/Filter", "/DecodeParms"}) {
        // The filter keys are unparsed with references resolved and then parsed again, giving
        // values detached from dict's own document.
        if (dict.hasKey(key))
            own.replaceKey(key, QPDFObjectHandle::parse(dict.getKey(key).unparseResolved()));
    }
    // /Length is set to the raw size so the library reads exactly `raw`.
    own.replaceKey("/Length", QPDFObjectHandle::newInteger(static_cast<long long>(raw.size())));
    stream.replaceDict(own);
    // Decodes at the library's generalized level.
    std::shared_ptr<Buffer> data = stream.getStreamData(qpdf_dl_generalized);
    return std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
}

}  // namespace ostrel::history
