"""Small PDF files written from bytes, so that a test states its input in a few lines.

    pdf = (PdfBuilder()
           .object(1, 0, catalog(2))
           .object(2, 0, pages_tree([3]))
           .object(3, 0, page(2))
           .end_section()
           .object(4, 0, ink_annotation(3))
           .end_section()
           .data())

A file is a base section plus update sections. Each section ends with cross-reference
data for the objects written since the previous one (a classic "xref" table and
"trailer", or a cross-reference stream), "startxref" and its own "%%EOF" line. Offsets
are exact. Bodies may be given as str (Latin-1) or bytes. Standard library only.
"""

from __future__ import annotations

import zlib

TABLE = "table"
STREAM = "stream"


def _b(text: str | bytes) -> bytes:
    return text.encode("latin-1") if isinstance(text, str) else bytes(text)


def zlib_compress(data: str | bytes, level: int = 9) -> bytes:
    """zlib (RFC 1950) compression, as a /FlateDecode filter expects it."""
    return zlib.compress(_b(data), level)


class PdfBuilder:
    def __init__(self, crlf: bool = False) -> None:
        self.eol = b"\r\n" if crlf else b"\n"
        self._out = bytearray(b"%PDF-1.7" + self.eol + b"%\xe2\xe3\xcf\xd3" + self.eol)
        self._section: list[tuple[int, int, int]] = []  # (num, gen, offset)
        self._offsets: dict[int, int] = {}
        self._highest = 0
        self._previous_xref: int | None = None

    def _line(self, text: str | bytes) -> None:
        self._out += _b(text) + self.eol

    def object_without_endobj(self, num: int, gen: int, body: str | bytes) -> PdfBuilder:
        """"N G obj" and the body, each on its own line, with no closing "endobj"."""
        self._section.append((num, gen, len(self._out)))
        self._offsets[num] = len(self._out)
        self._highest = max(self._highest, num)
        self._line(f"{num} {gen} obj")
        self._line(body)
        return self

    def object(self, num: int, gen: int, body: str | bytes) -> PdfBuilder:
        """"N G obj", the body and "endobj", each on its own line."""
        self.object_without_endobj(num, gen, body)
        self._line("endobj")
        return self

    def stream(self, num: int, gen: int, dict_entries: str, data: str | bytes,
               compress: bool, level: int = 9) -> PdfBuilder:
        """A stream object; `dict_entries` go inside << >> beside /Length (and
        /Filter /FlateDecode when `compress`)."""
        payload = zlib_compress(data, level) if compress else _b(data)
        entries = [f"/Length {len(payload)}"]
        if compress:
            entries.append("/Filter /FlateDecode")
        if dict_entries:
            entries.append(dict_entries)
        body = (_b("<< " + " ".join(entries) + " >>") + self.eol + b"stream" + self.eol
                + payload + self.eol + b"endstream")
        return self.object(num, gen, body)

    def raw(self, data: str | bytes) -> PdfBuilder:
        """Bytes written as they are (a stray comment, trailing garbage, a bare marker)."""
        self._out += _b(data)
        return self

    def end_section(self, style: str = TABLE, root: int = 1,
                    extra_trailer_entries: str = "") -> PdfBuilder:
        """Closes the section: cross-reference data, a trailer naming /Root `root` 0 R,
        /Size and /Prev (from the second section on), startxref and "%%EOF" plus a line end."""
        rows = sorted(self._section)
        xref_offset = len(self._out)
        entries = f"/Root {root} 0 R"
        if self._previous_xref is not None:
            entries += f" /Prev {self._previous_xref}"
        if extra_trailer_entries:
            entries += " " + extra_trailer_entries
        if style == TABLE:
            self._line("xref")
            self._line("0 1")
            # Every entry is 20 bytes: a space pads the line end when it is one byte.
            pad = " " if len(self.eol) == 1 else ""
            self._line("0000000000 65535 f" + pad)
            for first, run in _runs(rows):
                self._line(f"{first} {len(run)}")
                for _, gen, offset in run:
                    self._line(f"{offset:010d} {gen:05d} n{pad}")
            self._line("trailer")
            self._line(f"<< /Size {self._highest + 1} {entries} >>")
        elif style == STREAM:
            stream_num = self._highest + 1
            rows.append((stream_num, 0, xref_offset))
            index = "0 1 " + " ".join(f"{first} {len(run)}" for first, run in _runs(rows))
            data = b"\x00\x00\x00\x00\x00\xff\xff" + b"".join(
                b"\x01" + offset.to_bytes(4, "big") + gen.to_bytes(2, "big")
                for _, gen, offset in rows)
            self._line(f"{stream_num} 0 obj")
            self._line(f"<< /Type /XRef /Size {stream_num + 1} /W [1 4 2] /Index [{index}] "
                       f"/Length {len(data)} {entries} >>")
            self._line("stream")
            self._out += data + self.eol
            self._line("endstream")
            self._line("endobj")
            self._highest = stream_num
        else:
            raise ValueError(f"unknown cross-reference style {style!r}")
        self._line("startxref")
        self._line(str(xref_offset))
        self._line("%%EOF")
        self._previous_xref = xref_offset
        self._section = []
        return self

    def data(self) -> bytes:
        return bytes(self._out)

    def size(self) -> int:
        return len(self._out)

    def offset_of(self, num: int) -> int:
        """Offset of the header of the last object written with that number."""
        return self._offsets[num]

    def write(self, path) -> None:
        with open(path, "wb") as out:
            out.write(self._out)


def _runs(rows):
    """Groups rows sorted by number into runs of consecutive numbers (xref subsections)."""
    runs: list[tuple[int, list]] = []
    for row in rows:
        if runs and row[0] == runs[-1][0] + len(runs[-1][1]):
            runs[-1][1].append(row)
        else:
            runs.append((row[0], [row]))
    return runs


# Typical bodies.

def catalog(pages: int = 2) -> str:
    return f"<< /Type /Catalog /Pages {pages} 0 R >>"


def pages_tree(kids: list[int]) -> str:
    refs = " ".join(f"{kid} 0 R" for kid in kids)
    return f"<< /Type /Pages /Kids [{refs}] /Count {len(kids)} >>"


def page(parent: int, extra_entries: str = "") -> str:
    body = f"<< /Type /Page /Parent {parent} 0 R /MediaBox [0 0 612 792]"
    return body + (" " + extra_entries if extra_entries else "") + " >>"


def ink_annotation(page_num: int) -> str:
    return (f"<< /Type /Annot /Subtype /Ink /P {page_num} 0 R /Rect [10 10 90 90] "
            "/InkList [[10 10 50 50 90 10]] /C [1 0 0] >>")


def stamp_annotation(page_num: int) -> str:
    return (f"<< /Type /Annot /Subtype /Stamp /P {page_num} 0 R "
            "/Rect [100 100 200 150] /Name /Approved >>")


def page_content_text() -> str:
    """A page content stream's text: enough operators to look like content."""
    return ("q 1 0 0 1 72 720 cm Q\nBT /F1 12 Tf 72 700 Td (Hello, revisions) Tj ET\n"
            "0 0 1 RG 72 650 m 300 650 l S\n")


def base_document(crlf: bool = False, style: str = TABLE) -> PdfBuilder:
    """A three-object base document (catalog 1, pages 2, page 3 with content 4), one section."""
    return (PdfBuilder(crlf)
            .object(1, 0, catalog(2))
            .object(2, 0, pages_tree([3]))
            .object(3, 0, page(2, "/Contents 4 0 R"))
            .stream(4, 0, "", page_content_text(), True)
            .end_section(style))
