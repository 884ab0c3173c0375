"""Files written by a real PDF tool (PyMuPDF), saved incrementally."""

import os
import subprocess

import pytest

from ostrel import PdfDocument, run_cli

pymupdf = pytest.importorskip("pymupdf")


@pytest.fixture
def scribbled_pdf(tmp_path):
    """A one-page document, then an incremental save that adds an ink annotation."""
    path = tmp_path / "scribbled.pdf"
    document = pymupdf.open()
    page = document.new_page()
    page.insert_text((72, 72), "Quarterly figures")
    document.save(path)
    document.close()
    document = pymupdf.open(path)
    document[0].add_ink_annot([[(100, 100), (150, 180), (200, 120)]])
    document.saveIncr()
    document.close()
    return path


async def test_the_scribble_is_found_and_removed(scribbled_pdf, tmp_path):
    document = await PdfDocument.open(os.fspath(scribbled_pdf))
    assert document.get_summary().split("\n")[1] == "Revisions: 2"
    ink = await document.apply_strategy(["samsung"])
    assert len(ink) == 1
    document.set_removed_objects(ink)
    out = tmp_path / "clean.pdf"
    await document.save(os.fspath(out), True)
    check = subprocess.run(["qpdf", "--check", os.fspath(out)], capture_output=True, text=True)
    assert check.returncode == 0, check.stdout + check.stderr
    assert b"/InkList" not in out.read_bytes()
    with pymupdf.open(out) as clean:
        assert clean.page_count == 1
        assert "Quarterly figures" in clean[0].get_text()


def test_extract_gives_back_the_version_before_the_scribble(scribbled_pdf, tmp_path, capfd):
    out = tmp_path / "before.pdf"
    run_cli(["ostrel", "extract", os.fspath(scribbled_pdf), "-r", "1", "-o", os.fspath(out)])
    assert capfd.readouterr().out == f"Successfully extracted revision to {out}\n"
    with pymupdf.open(out) as before:
        assert list(before[0].annots()) == []
        assert "Quarterly figures" in before[0].get_text()
