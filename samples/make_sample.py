"""Writes samples/incremental.pdf, the small incremental PDF the README runs on.

    python3 samples/make_sample.py

Three revisions: a two-page base document with compressed page content, then an
update that adds an ink drawing to page 1 and rewrites that page's /Annots, then
an update that adds an "Approved" stamp to page 2. The output is committed;
run this again only when the sample should change.
"""

import pathlib
import sys

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "python"))

from pdf_fixtures import (PdfBuilder, catalog, ink_annotation, page,  # noqa: E402
                          pages_tree, stamp_annotation)

FONT = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"
RESOURCES = "/Resources << /Font << /F1 5 0 R >> >>"


def page_text(title: str, lines: list[str]) -> str:
    text = [f"BT /F1 18 Tf 72 720 Td ({title}) Tj ET"]
    for i, line in enumerate(lines):
        text.append(f"BT /F1 11 Tf 72 {680 - 16 * i} Td ({line}) Tj ET")
    text.append("q 0.2 0.3 0.8 RG 2 w 72 700 m 540 700 l S Q")
    return "\n".join(text) + "\n"


def build() -> bytes:
    page1 = page_text("Quarterly report", [
        "Revenue grew in every region this quarter.",
        "The board approved the new budget on 3 March.",
        "See page 2 for the figures."])
    page2 = page_text("Figures", [
        "North  1,204", "South    987", "East   1,530", "West     842"])
    page1_entries = f"/Contents 6 0 R {RESOURCES}"
    page2_entries = f"/Contents 7 0 R {RESOURCES}"
    return (PdfBuilder()
            .object(1, 0, catalog(2))
            .object(2, 0, pages_tree([3, 4]))
            .object(3, 0, page(2, page1_entries))
            .object(4, 0, page(2, page2_entries))
            .object(5, 0, FONT)
            .stream(6, 0, "", page1, compress=True)
            .stream(7, 0, "", page2, compress=True)
            .end_section()
            # A reviewer draws on page 1.
            .object(8, 0, ink_annotation(3))
            .object(3, 0, page(2, page1_entries + " /Annots [8 0 R]"))
            .end_section()
            # An approver stamps page 2.
            .object(9, 0, stamp_annotation(4))
            .object(4, 0, page(2, page2_entries + " /Annots [9 0 R]"))
            .end_section()
            .data())


if __name__ == "__main__":
    (HERE / "incremental.pdf").write_bytes(build())
