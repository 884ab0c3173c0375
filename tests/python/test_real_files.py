"""Files written by a real PDF tool (PyMuPDF), saved incrementally."""

import json
import os
import re
import subprocess

import pytest

import ostrel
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


# ---- Surgical saves of files as real tools write them ----

def run(*command):
    return subprocess.run([os.fspath(part) for part in command], capture_output=True, text=True)


def base_pdf(path):
    """Two pages with text and a title, saved by PyMuPDF (which writes an /ID)."""
    document = pymupdf.open()
    for number in (1, 2):
        document.new_page().insert_text((72, 72), f"Quarterly figures, page {number}")
    document.set_metadata({"title": "Figures report"})
    document.save(path)
    document.close()
    return path


def scribble_on(path, *, text_note=None, incremental=True):
    """An incremental update adding an ink annotation (and a text note) to page 1."""
    document = pymupdf.open(path)
    if text_note is not None:
        document[0].add_text_annot((300, 300), text_note)
        document.saveIncr()
        document.close()
        document = pymupdf.open(path)
    document[0].add_ink_annot([[(100, 100), (150, 180), (200, 120)]])
    document.saveIncr()
    document.close()


def packed_in_object_streams(tmp_path):
    path = tmp_path / "packed.pdf"
    assert run("qpdf", "--object-streams=generate", base_pdf(tmp_path / "b.pdf"), path).returncode == 0
    scribble_on(path)
    return path


def encrypted_with_empty_password(tmp_path):
    path = tmp_path / "encrypted.pdf"
    made = run("qpdf", "--encrypt", "", "owner", "256", "--", base_pdf(tmp_path / "b.pdf"), path)
    assert made.returncode == 0, made.stderr
    scribble_on(path)
    return path


def note_with_a_marker(tmp_path):
    path = base_pdf(tmp_path / "note.pdf")
    scribble_on(path, text_note="see\n%%EOF\nbelow")
    return path


def uncompressed_pdf_attached(tmp_path):
    inner = pymupdf.open()
    for _ in range(3):
        inner.new_page().insert_text((72, 72), "Attached page")
    outer = pymupdf.open(base_pdf(tmp_path / "outer.pdf"))
    outer.embfile_add("attached.pdf", inner.tobytes())
    path = tmp_path / "attached.pdf"
    outer.save(path, expand=255)
    outer.close()
    assert b"\n1 0 obj" in path.read_bytes()[path.read_bytes().index(b"/EmbeddedFile"):]
    scribble_on(path)
    return path


REAL_FILES = [packed_in_object_streams, encrypted_with_empty_password, note_with_a_marker,
              uncompressed_pdf_attached]


def qpdf_json(path):
    made = run("qpdf", "--json=2", "--json-key=qpdf", path)
    assert made.returncode in (0, 3), made.stderr
    header, objects = json.loads(made.stdout)["qpdf"]
    return objects


def plain_objects(objects):
    """The objects a surgical save writes, by number: not object or cross-reference streams,
    nor the null qpdf shows for a number that is referenced but not in the file."""
    out = {}
    for key, value in objects.items():
        if not key.startswith("obj:") or value == {"value": None}:
            continue
        dictionary = value.get("stream", {}).get("dict", {})
        if dictionary.get("/Type") in ("/ObjStm", "/XRef"):
            continue
        out[int(key.split()[0][4:])] = value
    return out


def page_facts(path):
    with pymupdf.open(path) as document:
        return {
            "pages": document.page_count,
            "annotations": [len(list(page.annots())) for page in document],
            "title": document.metadata["title"],
            "id": document.xref_get_key(-1, "ID")[1],
            "text": document[0].get_text(),
        }


@pytest.mark.parametrize("remove_ink", [False, True], ids=["everything", "without_ink"])
@pytest.mark.parametrize("make", REAL_FILES, ids=lambda make: make.__name__)
async def test_surgical_save_of_a_real_file_keeps_the_document(make, remove_ink, tmp_path):
    source = make(tmp_path)
    document = await PdfDocument.open(os.fspath(source))
    removed = await document.apply_strategy(["samsung"]) if remove_ink else []
    assert len(removed) == (1 if remove_ink else 0)
    document.set_removed_objects(removed)
    out = tmp_path / "out.pdf"
    await document.save(os.fspath(out), True)

    check = run("qpdf", "--check", out)
    assert check.returncode in (0, 3), check.stdout + check.stderr
    decrypted = run("qpdf", "--decrypt", out, tmp_path / "decrypted.pdf")
    assert decrypted.returncode in (0, 3), decrypted.stderr

    before, after = page_facts(source), page_facts(out)
    if remove_ink:
        before["annotations"][0] -= 1
    assert after == before
    # MuPDF writes each /ID string as hex or literal text depending on its bytes, which are random.
    assert re.match(r"\[[<(]", before["id"]) and before["title"] == "Figures report"

    # Differential check against qpdf: every written object is the source's, every
    # object of the source is written unless removed, and the trailer names the same.
    source_objects, out_objects = qpdf_json(source), qpdf_json(out)
    removed_numbers = {int(re.search(r"obj_num=(\d+)", repr(ref))[1]) for ref in removed}
    expected = {n: v for n, v in plain_objects(source_objects).items() if n not in removed_numbers}
    written = plain_objects(out_objects)
    assert written == expected
    for key in ("/Root", "/Info", "/ID", "/Encrypt"):
        assert out_objects["trailer"]["value"].get(key) == source_objects["trailer"]["value"].get(key)


@pytest.mark.parametrize("make", REAL_FILES, ids=lambda make: make.__name__)
async def test_a_save_prepared_by_the_scan_writes_what_an_unprepared_one_writes(make, tmp_path):
    source = make(tmp_path)
    written = []
    for prepare_save in (False, True):
        document = await ostrel.open(source, prepare_save=prepare_save)
        document.remove(await document.select("samsung"))
        out = tmp_path / f"prepared-{prepare_save}.pdf"
        manifest = await document.save(out)
        written.append((out.read_bytes(), manifest.global_signature, manifest.object_hashes))
    assert written[0] == written[1]
