#include "core/history/xref_entries.hpp"

#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDFTokenizer.hh>

#include "core/syntax/pdf_syntax.hpp"

namespace ostrel::history {
namespace {

Error unusual() { return Error("cross-reference section not plainly well formed"); }

std::optional<std::uint64_t> offset_value(QPDFObjectHandle dict, const char* key) {
    QPDFObjectHandle value = dict.getKey(key);
    if (!value.isInteger() || value.getIntValue() < 0) return std::nullopt;
    return static_cast<std::uint64_t>(value.getIntValue());
}

// A run of decimal digits at `pos`, which then lies past them.
std::optional<std::uint64_t> digits(std::string_view bytes, std::size_t& pos) {
    std::size_t begin = pos;
    std::uint64_t value = 0;
    while (pos < bytes.size() && bytes[pos] >= '0' && bytes[pos] <= '9' && pos - begin < 18)
        value = value * 10 + static_cast<std::uint64_t>(bytes[pos++] - '0');
    if (pos == begin || (pos < bytes.size() && bytes[pos] >= '0' && bytes[pos] <= '9'))
        return std::nullopt;
    return value;
}

void skip_white(std::string_view bytes, std::size_t& pos) {
    while (pos < bytes.size() && is_pdf_whitespace(bytes[pos])) ++pos;
}

class SectionParser {
  public:
    SectionParser(std::string_view bytes, QPDF& context)
        : bytes_(bytes),
          buffer_(reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.data())), bytes.size()),
          input_(std::make_shared<BufferInputSource>("section", &buffer_)),
          context_(context) {}

    Result<XrefEntries> read(std::uint64_t offset) {
        if (offset >= bytes_.size()) return unusual();
        std::size_t pos = offset;
        if (bytes_.substr(pos, 4) == "xref") return table(pos + 4);
        return stream(pos);
    }

  private:
    Result<XrefEntries> table(std::size_t pos) {
        XrefEntries entries;
        bool first_row = true;
        while (true) {
            skip_white(bytes_, pos);
            if (bytes_.substr(pos, 7) == "trailer") break;
            std::optional<std::uint64_t> start = digits(bytes_, pos);
            skip_white(bytes_, pos);
            std::optional<std::uint64_t> count = digits(bytes_, pos);
            if (!start || !count || *start + *count > INT32_MAX) return unusual();
            for (std::uint64_t i = 0; i < *count; ++i) {
                skip_white(bytes_, pos);
                std::optional<std::uint64_t> field = digits(bytes_, pos);
                skip_white(bytes_, pos);
                std::optional<std::uint64_t> generation = digits(bytes_, pos);
                skip_white(bytes_, pos);
                if (!field || !generation || *generation > 65535 || pos >= bytes_.size())
                    return unusual();
                char kind = bytes_[pos++];
                if (pos < bytes_.size() && !is_pdf_whitespace(bytes_[pos])) return unusual();
                // A table that starts at 1 with the free head of the list is
                // read by the library as starting at 0: leave it to it.
                if (first_row && *start == 1 && kind == 'f') return unusual();
                first_row = false;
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
        input_->seek(static_cast<qpdf_offset_t>(pos + 7), SEEK_SET);
        QPDFTokenizer tokenizer;
        bool empty = false;
        entries.trailer =
            QPDFObjectHandle::parse(input_, "trailer", tokenizer, empty, nullptr, &context_);
        if (!entries.trailer.isDictionary()) return unusual();
        entries.prev = offset_value(entries.trailer, "/Prev");
        entries.xref_stm = offset_value(entries.trailer, "/XRefStm");
        return entries;
    }

    Result<XrefEntries> stream(std::size_t pos) {
        input_->seek(static_cast<qpdf_offset_t>(pos), SEEK_SET);
        QPDFTokenizer tokenizer;
        for (int header = 0; header < 2; ++header) {
            if (tokenizer.readToken(input_, "xref").getType() != QPDFTokenizer::tt_integer)
                return unusual();
        }
        if (!tokenizer.readToken(input_, "xref").isWord("obj")) return unusual();
        bool empty = false;
        QPDFObjectHandle dict =
            QPDFObjectHandle::parse(input_, "xref", tokenizer, empty, nullptr, &context_);
        if (!dict.isDictionary() || !dict.getKey("/Type").isNameAndEquals("/XRef"))
            return unusual();
        if (!tokenizer.readToken(input_, "xref").isWord("stream")) return unusual();
        auto data = static_cast<std::size_t>(input_->tell());
        if (bytes_.substr(data, 2) == "\r\n") {
            data += 2;
        } else if (bytes_.substr(data, 1) == "\n") {
            data += 1;
        } else {
            return unusual();
        }
        QPDFObjectHandle length = dict.getKey("/Length");
        if (length.isIndirect() || !length.isInteger() || length.getIntValue() < 0 ||
            static_cast<std::uint64_t>(length.getIntValue()) > bytes_.size() - data)
            return unusual();
        std::string rows = decode_stream(
            dict, bytes_.substr(data, static_cast<std::size_t>(length.getIntValue())));
        return stream_rows(dict, rows);
    }

    Result<XrefEntries> stream_rows(QPDFObjectHandle dict, const std::string& rows) {
        XrefEntries entries;
        entries.trailer = dict;
        entries.prev = offset_value(dict, "/Prev");
        QPDFObjectHandle widths = dict.getKey("/W");
        if (!widths.isArray() || widths.getArrayNItems() != 3) return unusual();
        std::size_t w[3];
        std::size_t row_size = 0;
        for (int i = 0; i < 3; ++i) {
            QPDFObjectHandle item = widths.getArrayItem(i);
            if (!item.isInteger() || item.getIntValue() < 0 || item.getIntValue() > 8)
                return unusual();
            w[i] = static_cast<std::size_t>(item.getIntValue());
            row_size += w[i];
        }
        if (row_size == 0) return unusual();
        std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
        QPDFObjectHandle index = dict.getKey("/Index");
        if (index.isArray()) {
            if (index.getArrayNItems() % 2 != 0) return unusual();
            for (int i = 0; i < index.getArrayNItems(); i += 2) {
                std::optional<std::uint64_t> start = array_offset(index, i);
                std::optional<std::uint64_t> count = array_offset(index, i + 1);
                if (!start || !count) return unusual();
                ranges.emplace_back(*start, *count);
            }
        } else {
            std::optional<std::uint64_t> size = offset_value(dict, "/Size");
            if (!size || !index.isNull()) return unusual();
            ranges.emplace_back(0, *size);
        }
        std::size_t at = 0;
        for (auto [start, count] : ranges) {
            if (start + count > INT32_MAX) return unusual();
            for (std::uint64_t i = 0; i < count; ++i) {
                if (rows.size() - at < row_size) return unusual();
                std::uint64_t fields[3] = {w[0] == 0 ? 1u : 0u, 0, 0};
                for (int f = 0; f < 3; ++f) {
                    if (w[f] == 0) continue;
                    std::uint64_t value = 0;
                    for (std::size_t b = 0; b < w[f]; ++b)
                        value = (value << 8) | static_cast<unsigned char>(rows[at++]);
                    fields[f] = value;
                }
                if (fields[0] > 2 || fields[2] > INT32_MAX) return unusual();
                XrefEntry entry{static_cast<int>(start + i), static_cast<int>(fields[0]), fields[1],
                                static_cast<int>(fields[2])};
                if (entry.type == 2 && fields[1] > INT32_MAX) return unusual();
                entries.used.push_back(entry);
            }
        }
        return entries;
    }

    static std::optional<std::uint64_t> array_offset(QPDFObjectHandle array, int i) {
        QPDFObjectHandle item = array.getArrayItem(i);
        if (!item.isInteger() || item.getIntValue() < 0) return std::nullopt;
        return static_cast<std::uint64_t>(item.getIntValue());
    }

    std::string_view bytes_;
    Buffer buffer_;
    std::shared_ptr<InputSource> input_;
    QPDF& context_;
};

}  // namespace

Result<XrefEntries> read_xref_entries(std::string_view bytes, std::uint64_t offset, QPDF& context) {
    try {
        return SectionParser(bytes, context).read(offset);
    } catch (const std::exception&) {
        return unusual();
    }
}

std::string decode_stream(QPDFObjectHandle dict, std::string_view raw) {
    QPDF decoder;
    decoder.setSuppressWarnings(true);
    decoder.emptyPDF();
    QPDFObjectHandle stream = QPDFObjectHandle::newStream(&decoder, std::string(raw));
    QPDFObjectHandle own = QPDFObjectHandle::newDictionary();
    for (const char* key : {"/Filter", "/DecodeParms"}) {
        if (dict.hasKey(key))
            own.replaceKey(key, QPDFObjectHandle::parse(dict.getKey(key).unparseResolved()));
    }
    own.replaceKey("/Length", QPDFObjectHandle::newInteger(static_cast<long long>(raw.size())));
    stream.replaceDict(own);
    std::shared_ptr<Buffer> data = stream.getStreamData(qpdf_dl_generalized);
    return std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
}

}  // namespace ostrel::history
