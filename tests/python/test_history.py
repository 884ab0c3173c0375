"""The structural history (`ostrel history`, `ostrel restore`, `ostrel.history`)
on files written by real tools."""

import asyncio
import hashlib
import json
import os
import subprocess

import pymupdf
import pytest

import ostrel
from ostrel._native import ext

from history_fixtures import (EDITS, base_pdf, copy, fill_field, form_pdf, qpdf, sign,
                              throwaway_signer, timestamp, update)
from pdf_fixtures import base_document, page


def shell(*args):
    status, out, err = ext.run_shell(["ostrel", *map(str, args)], True)
    return status, out, err


def history(path):
    """The document; the object library's own reading must give the same bytes."""
    status, out, err = shell("history", path, "--json")
    assert status == 0, err
    os.environ["OSTREL_HISTORY_READER"] = "library"
    try:
        assert shell("history", path, "--json") == (status, out, err)
    finally:
        del os.environ["OSTREL_HISTORY_READER"]
    return json.loads(out)


def page_one_keys(version):
    pages = [o for o in version["objects"] if o["type"] == "/Page" and o["action"] == "redefined"]
    return pages[0]["changed_keys"] if pages else None


@pytest.mark.parametrize("kind", sorted(EDITS))
def test_each_kind_of_update_gets_its_verdict(tmp_path, kind):
    edit, verdict, keys = EDITS[kind]
    path = update(base_pdf(tmp_path / f"{kind}.pdf"), edit)
    document = history(path)
    assert [v["verdict"] for v in document["versions"]] == ["base", verdict]
    second = document["versions"][1]
    assert second["changes"][0] == verdict
    assert second["start_offset"] == document["versions"][0]["end_offset"]
    assert second["end_offset"] == path.stat().st_size
    assert second["sha256"] == hashlib.sha256(path.read_bytes()).hexdigest()
    if keys is not None:
        assert page_one_keys(second) == keys
        assert any("only /Annots changed" in line for line in second["evidence"])
    assert document["trailing_bytes"] == 0


def test_a_marker_in_a_note_is_a_false_boundary_inside_a_string(tmp_path):
    path = update(base_pdf(tmp_path / "note.pdf"), EDITS["note"][0])
    document = history(path)
    assert len(document["versions"]) == 2
    assert document["versions"][1]["revisions"] == [2, 3, 4]
    assert [b["reason"] for b in document["false_boundaries"]] == ["string", "string"]
    assert [b["revision"] for b in document["false_boundaries"]] == [2, 3]
    annotation = [o for o in document["versions"][1]["objects"] if o["subtype"] == "/Text"]
    assert annotation and annotation[0]["action"] == "added"


def test_filling_a_form_field_is_form_fill(tmp_path):
    path = update(form_pdf(tmp_path / "form.pdf"), fill_field)
    version = history(path)["versions"][1]
    assert version["verdict"] == "form_fill"
    assert [o["changed_keys"] for o in version["objects"] if "/V" in o["changed_keys"]] == [["/V"]]
    assert "field 'name' (8 0 R): /V changed" in version["evidence"]


def test_linearized_then_updated(tmp_path):
    base = base_pdf(tmp_path / "base.pdf")
    path = tmp_path / "linearized.pdf"
    qpdf("--linearize", str(base), str(path))
    update(path, EDITS["ink"][0])
    document = history(path)
    assert [v["verdict"] for v in document["versions"]] == ["base", "annotations"]
    assert document["versions"][0]["revisions"] == [1, 2]
    assert [(b["revision"], b["reason"]) for b in document["false_boundaries"]] == [
        (1, "linearization")]


def test_object_streams_then_updated(tmp_path):
    base = base_pdf(tmp_path / "base.pdf")
    path = tmp_path / "packed.pdf"
    qpdf("--object-streams=generate", str(base), str(path))
    update(path, EDITS["ink"][0])
    first, second = history(path)["versions"]
    assert first["xref"] == "stream"
    assert any(o["packed_in"] is not None for o in first["objects"])
    assert second["verdict"] == "annotations"
    assert page_one_keys(second) == ["/Annots"]


def test_a_file_locked_by_a_user_password_is_classified_by_its_keys(tmp_path):
    path = tmp_path / "locked.pdf"
    qpdf("--encrypt", "user", "owner", "256", "--", str(base_pdf(tmp_path / "base.pdf")), str(path))
    document = pymupdf.open(path)
    assert document.authenticate("user")
    EDITS["ink"][0](document)
    document.saveIncr()
    document.close()
    first, second = history(path)["versions"]
    assert second["verdict"] == "annotations"
    assert page_one_keys(second) == ["/Annots"]
    for version in (first, second):
        assert any("classified by dictionary keys alone" in line for line in version["evidence"])


def test_an_embedded_pdf_is_no_version_of_its_own(tmp_path):
    inner = base_pdf(tmp_path / "inner.pdf").read_bytes()
    document = pymupdf.open()
    document.new_page()
    document.embfile_add("inner.pdf", inner)
    path = tmp_path / "outer.pdf"
    document.save(path, expand=True)  # the attachment's bytes as they are
    result = history(path)
    assert len(result["versions"]) == 1
    assert {b["reason"] for b in result["false_boundaries"]} == {"embedded_file"}


@pytest.fixture(scope="module")
def signer(tmp_path_factory):
    return throwaway_signer(tmp_path_factory.mktemp("signer"))


def pdfsig(path):
    return subprocess.run(["pdfsig", str(path)], capture_output=True, text=True).stdout


def test_signed_then_annotated_with_docmdp(tmp_path, signer):
    base = base_pdf(tmp_path / "base.pdf")
    signed = sign(base, tmp_path / "signed.pdf", signer, docmdp=2)
    path = update(copy(signed, tmp_path / "annotated.pdf"), EDITS["ink"][0])
    document = history(path)
    assert [v["verdict"] for v in document["versions"]] == ["base", "signature", "annotations"]
    (signature,) = document["signatures"]
    assert signature["field"] == "Signature1"
    assert signature["version"] == 2
    assert signature["signed_end"] == signed.stat().st_size
    assert signature["whole_file"] is False
    assert signature["intact"] is True
    assert signature["docmdp"] == 2
    assert signature["after"] == ["annotations"]
    assert signature["permitted"] is False

    restored = tmp_path / "restored.pdf"
    status, out, err = shell("restore", path, "--signature", 1, "-o", restored)
    assert status == 0, err
    assert restored.read_bytes() == path.read_bytes()[:signature["signed_end"]]
    assert "Total document signed" in pdfsig(restored)
    assert "Total document signed" not in pdfsig(path)


def test_a_signed_file_alone_is_wholly_signed_and_a_changed_byte_is_not_intact(tmp_path, signer):
    path = sign(base_pdf(tmp_path / "base.pdf"), tmp_path / "signed.pdf", signer)
    (signature,) = history(path)["signatures"]
    assert (signature["whole_file"], signature["intact"]) == (True, True)
    assert (signature["docmdp"], signature["permitted"], signature["after"]) == (None, None, [])

    data = bytearray(path.read_bytes())
    data[signature["byte_range"][1] - 30] ^= 0x01  # a byte of the signed first range
    path.write_bytes(bytes(data))
    (signature,) = history(path)["signatures"]
    assert signature["intact"] is False


def test_a_document_timestamp_is_checked_by_its_message_imprint(tmp_path, signer):
    path = timestamp(base_pdf(tmp_path / "base.pdf"), tmp_path / "stamped.pdf", signer)
    (stamp,) = history(path)["signatures"]
    assert (stamp["subfilter"], stamp["whole_file"], stamp["intact"]) == (
        "/ETSI.RFC3161", True, True)
    data = bytearray(path.read_bytes())
    data[stamp["byte_range"][1] - 30] ^= 0x01
    path.write_bytes(bytes(data))
    assert history(path)["signatures"][0]["intact"] is False


def test_restore_writes_a_genuine_version_safely(tmp_path):
    path = update(base_pdf(tmp_path / "ink.pdf"), EDITS["ink"][0])
    first = history(path)["versions"][0]
    out = tmp_path / "v1.pdf"
    assert shell("restore", path, "--version", 1, "-o", out)[0] == 0
    assert out.read_bytes() == path.read_bytes()[:first["end_offset"]]
    assert subprocess.run(["qpdf", "--check", str(out)], capture_output=True).returncode in (0, 3)

    status, _, err = shell("restore", path, "--version", 2, "-o", out)
    assert (status, err) == (1, f"ostrel: Output file {out} already exists. Use --force to overwrite.\n")
    assert out.read_bytes() == path.read_bytes()[:first["end_offset"]]
    assert shell("restore", path, "--version", 2, "-o", out, "--force")[0] == 0
    assert out.read_bytes() == path.read_bytes()


@pytest.mark.parametrize("args, message", [
    (["--version", "3"], "ostrel: Version 3 out of range (1..2)\n"),
    (["--signature", "1"], "ostrel: The file has no signatures\n"),
])
def test_restore_refuses_what_is_not_there(tmp_path, args, message):
    path = update(base_pdf(tmp_path / "ink.pdf"), EDITS["ink"][0])
    out = tmp_path / "out.pdf"
    assert shell("restore", path, *args, "-o", out)[1:] == ("", message)
    assert not out.exists()


def test_restore_needs_exactly_one_choice(tmp_path):
    path = base_pdf(tmp_path / "base.pdf")
    assert shell("restore", path, "-o", tmp_path / "out.pdf")[0] == 2
    assert shell("restore", path, "--version", 1, "--signature", 1, "-o", tmp_path / "o.pdf")[0] == 2


def test_a_broken_chain_falls_back_to_the_raw_revisions(tmp_path):
    path = update(base_pdf(tmp_path / "ink.pdf"), EDITS["ink"][0])
    data = path.read_bytes()
    # Point every startxref nowhere.
    data = data.replace(b"startxref\n", b"startxref\n9").replace(b"startxref\r\n", b"startxref\r\n9")
    path.write_bytes(data + b"junk after the end")
    document = history(path)
    assert [v["xref"] for v in document["versions"]] == ["broken", "broken"]
    assert any("raw revisions" in line for line in document["versions"][0]["evidence"])
    assert document["trailing_bytes"] == len(b"junk after the end")


def test_not_a_pdf_is_a_clear_error(tmp_path):
    path = tmp_path / "x.pdf"
    path.write_bytes(b"hello")
    assert shell("history", path)[1:] == ("", "ostrel: No %%EOF markers found. Not a valid PDF.\n")


def test_text_form_names_versions_signatures_and_boundaries(tmp_path):
    path = update(base_pdf(tmp_path / "note.pdf"), EDITS["note"][0])
    status, out, _ = shell("history", path)
    assert status == 0
    assert "Version 2: annotations" in out
    assert "only /Annots changed" in out
    assert "(revision 2): string" in out
    assert out.endswith("Trailing bytes after the last version: 0\n")


def test_the_awaitable_equals_the_json_document(tmp_path):
    path = update(base_pdf(tmp_path / "ink.pdf"), EDITS["ink"][0])
    result = asyncio.run(ostrel.history(path))
    assert result == history(path)
    assert list(result) == ["schema", "file", "versions", "false_boundaries", "trailing_bytes",
                            "signatures"]
    assert result["schema"] == "ostrel-history/1"
    with pytest.raises(RuntimeError, match="Failed to read"):
        asyncio.run(ostrel.history(tmp_path / "missing.pdf"))


async def triage_records(path):
    return [record async for record in ostrel.triage([path])]


def test_bytes_that_are_not_utf8_are_replaced_in_every_json_output(tmp_path):
    # A subtype and a subfilter with a #FF byte, a field name that is no UTF-16,
    # and an information string that is no UTF-8.
    path = tmp_path / "bytes.pdf"
    (base_document()
     .object(1, 0, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [6 0 R] >> >>")
     .object(6, 0, "<< /FT /Sig /T <FEFFD800> /V 7 0 R /Type /Annot /Subtype /Widget "
                   "/Rect [0 0 0 0] /P 3 0 R >>")
     .object(7, 0, "<< /Type /Sig /SubFilter /x#FF /ByteRange [0 1 2 3] /Contents <00> >>")
     .object(5, 0, "<< /Type /Annot /Subtype /Ink#FF /P 3 0 R /Rect [0 0 9 9] >>")
     .object(8, 0, "<< /Producer (caf\xe9 \xc3\x28) >>")
     .object(3, 0, page(2, "/Annots [5 0 R 6 0 R] /Contents 4 0 R"))
     .end_section(extra_trailer_entries="/Info 8 0 R")).write(path)

    told = history(path)
    assert "/Ink\ufffd" in [o["subtype"] for o in told["versions"][1]["objects"]]
    assert "new Ink\ufffd annotation 5 0 R on page 1" in told["versions"][1]["evidence"]
    assert [s["subfilter"] for s in told["signatures"]] == ["/x\ufffd"]
    assert asyncio.run(ostrel.history(path)) == told

    status, _, err = shell("triage", path, "--jsonl", tmp_path / "records.jsonl")
    assert status == 0, err
    line = json.loads((tmp_path / "records.jsonl").read_bytes().decode("utf-8"))
    assert line["history"] == told and line["history_error"] is None
    [record] = asyncio.run(triage_records(path))
    assert record == line
