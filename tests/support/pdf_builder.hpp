// Writes small PDF files from bytes for tests: a base section plus update
// sections, each closed by a cross-reference section (a classic table and
// trailer, or a cross-reference stream) and its own %%EOF line.
//
//   std::string pdf = PdfBuilder()
//       .object(1, 0, "<< /Type /Catalog /Pages 2 0 R >>")
//       .object(2, 0, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
//       .object(3, 0, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>")
//       .end_section()
//       .object(4, 0, ink_annotation(3))
//       .end_section()
//       .bytes();
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::testing {

// `cr` is the old Mac line end: a lone carriage return.
enum class LineEnd { lf, crlf, cr };
enum class XrefStyle { table, stream };

// zlib (RFC 1950) compression of `data`.
std::string zlib_compress(std::string_view data);

class PdfBuilder {
  public:
    explicit PdfBuilder(LineEnd line_end = LineEnd::lf);

    // "N G obj", the body, "endobj", each on its own line.
    PdfBuilder& object(std::uint64_t num, std::uint64_t gen, std::string_view body);
    // The same without the closing "endobj" line.
    PdfBuilder& object_without_endobj(std::uint64_t num, std::uint64_t gen, std::string_view body);
    // A stream object; `dict_entries` go inside << >> beside /Length (and
    // /Filter /FlateDecode when `compress`).
    PdfBuilder& stream(std::uint64_t num, std::uint64_t gen, std::string_view dict_entries,
                       std::string_view data, bool compress);
    // Bytes written as they are.
    PdfBuilder& raw(std::string_view bytes);
    // Closes the section: cross-reference data for the objects written since
    // the last section, a trailer naming /Root `root` 0 R, /Size and /Prev
    // (from the second section on), startxref and "%%EOF" plus a line end.
    PdfBuilder& end_section(XrefStyle style = XrefStyle::table, std::uint64_t root = 1,
                            std::string_view extra_trailer_entries = "");

    const std::string& bytes() const { return out_; }
    // Offset of the header of the last object written with that number.
    std::uint64_t offset_of(std::uint64_t num) const;

  private:
    struct Written {
        std::uint64_t num;
        std::uint64_t gen;
        std::uint64_t offset;
    };
    void line(std::string_view text);

    std::string eol_;
    std::string out_;
    std::vector<Written> section_;
    std::vector<Written> all_;
    std::uint64_t highest_ = 0;
    std::uint64_t previous_xref_ = 0;
    bool has_previous_ = false;
};

// Typical bodies.
std::string catalog(std::uint64_t pages = 2);
std::string pages_tree(const std::vector<std::uint64_t>& kids);
std::string page(std::uint64_t parent, std::string_view extra_entries = "");
std::string ink_annotation(std::uint64_t page);
std::string stamp_annotation(std::uint64_t page);
// A page content stream's text: enough operators to look like content.
std::string page_content_text();

// A three-object base document (catalog 1, pages 2, page 3 with content 4).
PdfBuilder base_document(LineEnd line_end = LineEnd::lf, XrefStyle style = XrefStyle::table);

}  // namespace ostrel::testing
