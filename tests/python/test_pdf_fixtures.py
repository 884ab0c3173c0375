"""The fixture builder itself: a real reader must accept what it writes."""

import re
import subprocess

import pytest

from pdf_fixtures import (STREAM, TABLE, base_document, ink_annotation, page,
                          stamp_annotation)


def three_revisions(crlf, first_style, update_style):
    return (base_document(crlf, first_style)
            .object(5, 0, ink_annotation(3))
            .object(3, 0, page(2, "/Contents 4 0 R /Annots [5 0 R]"))
            .end_section(update_style)
            .object(6, 0, stamp_annotation(3))
            .end_section(update_style))


@pytest.mark.parametrize("crlf", [False, True], ids=["lf", "crlf"])
@pytest.mark.parametrize("first_style,update_style",
                         [(TABLE, TABLE), (STREAM, STREAM), (TABLE, STREAM)])
def test_qpdf_accepts_offsets_and_chain(tmp_path, crlf, first_style, update_style):
    builder = three_revisions(crlf, first_style, update_style)
    path = tmp_path / "fixture.pdf"
    builder.write(path)
    check = subprocess.run(["qpdf", "--check", str(path)], capture_output=True, text=True)
    assert check.returncode == 0, check.stdout + check.stderr  # 3 would mean warnings
    xref = subprocess.run(["qpdf", "--show-xref", str(path)], capture_output=True, text=True,
                          check=True).stdout
    offsets = {int(n): int(o) for n, o in re.findall(r"^(\d+)/0: uncompressed; offset = (\d+)",
                                                     xref, re.M)}
    for num in (3, 5, 6):
        assert offsets[num] == builder.offset_of(num)
    eol = b"\r\n" if crlf else b"\n"
    assert builder.data().count(b"%%EOF" + eol) == 3
    assert builder.data().endswith(b"%%EOF" + eol)


def test_missing_endobj_and_trailing_bytes():
    data = (base_document()
            .object_without_endobj(5, 0, "<< /Type /Annot >>")
            .end_section()
            .raw("% stray bytes after the last marker\n")
            .data())
    assert b"5 0 obj\n<< /Type /Annot >>\nxref\n" in data
    assert data.endswith(b"%%EOF\n% stray bytes after the last marker\n")
