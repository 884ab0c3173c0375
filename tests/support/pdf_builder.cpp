/*
 * Builds PDF files as byte strings for tests by appending objects with a chosen line ending and
 * closing each batch with a cross-reference section, either a classic table or a binary xref
 * stream. Each object's byte offset is recorded twice: once for the open section and once for the
 * whole file. end_section writes the section, links it to the one before through /Prev and starts
 * a new section, so repeated calls produce incremental updates. Free helpers return dictionary
 * bodies for a catalog, page tree, page and annotations, and base_document joins them into a
 * one-page file.
 */
#include "support/pdf_builder.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace ostrel::testing {

// compressBound gives the worst-case size; compress2 lowers size to the bytes it actually wrote,
// so the resize trims the unused tail. Any zlib error becomes an exception.
std::string zlib_compress(std::string_view data) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                  reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()),
                  Z_BEST_COMPRESSION) != Z_OK) {
        throw std::runtime_error("compress2 failed");
    }
    out.resize(size);
    return out;
}

PdfBuilder::PdfBuilder(LineEnd line_end)
    : eol_(line_end == LineEnd::crlf ? "\r\n"
           : line_end == LineEnd::cr ? "\r"
                                     : "\n") {
    out_ = "%PDF-1.7" + eol_ + "%\xE2\xE3\xCF\xD3" + eol_;
}

void PdfBuilder::line(std::string_view text) {
    out_ += text;
    out_ += eol_;
}

PdfBuilder& PdfBuilder::object_without_endobj(std::uint64_t num, std::uint64_t gen,
                                              std::string_view body) {
    // The offset is taken before the "num gen obj" line is written, so it points at that header.
    // highest_ later sets /Size and numbers the xref stream.
    Written written{num, gen, out_.size()};
    section_.push_back(written);
    all_.push_back(written);
    highest_ = std::max(highest_, num);
    line(std::to_string(num) + " " + std::to_string(gen) + " obj");
    line(body);
    return *this;
}

PdfBuilder& PdfBuilder::object(std::uint64_t num, std::uint64_t gen, std::string_view body) {
    object_without_endobj(num, gen, body);
    line("endobj");
    return *this;
}

PdfBuilder& PdfBuilder::stream(std::uint64_t num, std::uint64_t gen, std::string_view dict_entries,
                               std::string_view data, bool compress) {
    // /Length counts the payload after compression, and the line ending before "endstream" falls
    // outside it.
    std::string payload = compress ? zlib_compress(data) : std::string(data);
    std::string dict = "<< /Length " + std::to_string(payload.size());
    if (compress) dict += " /Filter /FlateDecode";
    if (!dict_entries.empty()) dict += " " + std::string(dict_entries);
    dict += " >>";
    std::string body = dict + eol_ + "stream" + eol_ + payload + eol_ + "endstream";
    return object(num, gen, body);
}

PdfBuilder& PdfBuilder::raw(std::string_view bytes) {
    out_ += bytes;
    return *this;
}

PdfBuilder& PdfBuilder::end_section(XrefStyle style, std::uint64_t root,
                                    std::string_view extra_trailer_entries) {
    // A sorted copy keeps ascending order without disturbing section_. Each row is emitted as its
    // own one-entry subsection, so gaps between numbers need no free entries.
    std::vector<Written> rows = section_;
    std::sort(rows.begin(), rows.end(),
              [](const Written& a, const Written& b) { return a.num < b.num; });
    // This offset is where the section starts. It is written after startxref and becomes the next
    // section's /Prev.
    std::uint64_t xref_offset = out_.size();
    std::string trailer_entries = "/Root " + std::to_string(root) + " 0 R";
    if (has_previous_) trailer_entries += " /Prev " + std::to_string(previous_xref_);
    if (!extra_trailer_entries.empty()) trailer_entries += " " + std::string(extra_trailer_entries);

    if (style == XrefStyle::table) {
        // Objects numbered 1 to 4 give /Size 5, counting the free entry 0.
        std::uint64_t size = highest_ + 1;
        line("xref");
        line("0 1");
        line("0000000000 65535 f ");
        for (const Written& row : rows) {
            line(std::to_string(row.num) + " 1");
            char entry[32];
            // Each entry holds a ten-digit zero-padded offset and a five-digit generation.
            std::snprintf(entry, sizeof entry, "%010llu %05llu n ",
                          static_cast<unsigned long long>(row.offset),
                          static_cast<unsigned long long>(row.gen));
            line(entry);
        }
        line("trailer");
        line("<< /Size " + std::to_string(size) + " " + trailer_entries + " >>");
    } else {
        // The xref stream is itself an object, numbered one above the highest so far. Its own row
        // points at xref_offset, where its header begins. For base_document this is object 5, with
        // /Size 6.
        std::uint64_t stream_num = highest_ + 1;
        rows.push_back({stream_num, 0, xref_offset});
        std::uint64_t size = stream_num + 1;
        std::string data;
        std::string index = "0 1";
        // Each row is seven bytes to match /W [1 4 2]: a type byte, four big-endian bytes of
        // field2 and two of field3. For example, put_row(0, 0, 65535) gives 00 00 00 00 00 FF FF.
        auto put_row = [&data](int type, std::uint64_t field2, std::uint64_t field3) {
            data += static_cast<char>(type);
            for (int shift = 24; shift >= 0; shift -= 8)
                data += static_cast<char>((field2 >> shift) & 0xFF);
            data += static_cast<char>((field3 >> 8) & 0xFF);
            data += static_cast<char>(field3 & 0xFF);
        };
        put_row(0, 0, 65535);
        for (const Written& row : rows) {
            index += " " + std::to_string(row.num) + " 1";
            put_row(1, row.offset, row.gen);
        }
        line(std::to_string(stream_num) + " 0 obj");
        line("<< /Type /XRef /Size " + std::to_string(size) + " /W [1 4 2] /Index [" + index +
             "] /Length " + std::to_string(data.size()) + " " + trailer_entries + " >>");
        line("stream");
        out_ += data;
        out_ += eol_;
        line("endstream");
        line("endobj");
        // Counting the stream object here keeps the next section from reusing its number and makes
        // its /Size include it.
        highest_ = stream_num;
    }
    line("startxref");
    line(std::to_string(xref_offset));
    line("%%EOF");
    previous_xref_ = xref_offset;
    has_previous_ = true;
    section_.clear();
    return *this;
}

// The search runs from the newest entry, so an object rewritten in a later update reports its
// latest offset. An unknown number throws out_of_range.
std::uint64_t PdfBuilder::offset_of(std::uint64_t num) const {
    for (auto it = all_.rbegin(); it != all_.rend(); ++it) {
        if (it->num == num) return it->offset;
    }
    throw std::out_of_range("no object with that number");
}

std::string catalog(std::uint64_t pages) {
    return "<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R >>";
}

std::string pages_tree(const std::vector<std::uint64_t>& kids) {
    std::string list;
    // Kids are joined by spaces. {3} gives "3 0 R" and /Count 1.
    for (auto kid : kids) list += (list.empty() ? "" : " ") + std::to_string(kid) + " 0 R";
    return "<< /Type /Pages /Kids [" + list + "] /Count " + std::to_string(kids.size()) + " >>";
}

std::string page(std::uint64_t parent, std::string_view extra_entries) {
    std::string body =
        "<< /Type /Page /Parent " + std::to_string(parent) + " 0 R /MediaBox [0 0 612 792]";
    if (!extra_entries.empty()) body += " " + std::string(extra_entries);
    return body + " >>";
}

std::string ink_annotation(std::uint64_t page_num) {
    return "<< /Type /Annot /Subtype /Ink /P " + std::to_string(page_num) +
           " 0 R /Rect [10 10 90 90] /InkList [[10 10 50 50 90 10]] /C [1 0 0] >>";
}

std::string stamp_annotation(std::uint64_t page_num) {
    return "<< /Type /Annot /Subtype /Stamp /P " + std::to_string(page_num) +
           " 0 R /Rect [100 100 200 150] /Name /Approved >>";
}

std::string page_content_text() {
    return "q 1 0 0 1 72 720 cm Q\nBT /F1 12 Tf 72 700 Td (Hello, revisions) Tj ET\n"
           "0 0 1 RG 72 650 m 300 650 l S\n";
}

// Object 1 is the catalog, pointing at page tree 2. The tree holds page 3, whose content is
// compressed stream 4. All four close in one section of the requested style.
PdfBuilder base_document(LineEnd line_end, XrefStyle style) {
    PdfBuilder builder(line_end);
    builder.object(1, 0, catalog(2))
        .object(2, 0, pages_tree({3}))
        .object(3, 0, page(2, "/Contents 4 0 R"))
        .stream(4, 0, "", page_content_text(), true)
        .end_section(style);
    return builder;
}

}  // namespace ostrel::testing
