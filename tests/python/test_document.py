"""PdfDocument: open, summary, strategies, the removal list and saves."""

import asyncio
import hashlib
import os
import re
import subprocess

import pytest

from ostrel.ostrel_core import PdfDocument, PyObjectRef


def refs(objects):
    return sorted((int(m[1]), int(m[2])) for m in re.finditer(r"obj_num=(\d+), gen_num=(\d+)", repr(objects)))


def qpdf(*args):
    return subprocess.run(["qpdf", *map(os.fspath, args)], capture_output=True, text=True)


async def test_open_and_summary(annotated_pdf):
    document = await PdfDocument.open(os.fspath(annotated_pdf))
    summary = document.get_summary()
    assert summary == repr(document) == str(document)
    lines = summary.split("\n")
    assert lines[:3] == [f"Document: {annotated_pdf}", "Revisions: 3", "Total Objects: 6"]
    assert re.fullmatch(r"  Revision 1: Offset 0\.\.\d+, Trailer keys: 2", lines[3])
    assert re.fullmatch(r"  Revision 3: Offset \d+\.\.\d+, Trailer keys: 3", lines[5])
    assert re.fullmatch(r"Sample Object: \d+ 0 at offset \d+, kind: \w+, body_size: \d+, trailer_type: "
                        r"(Reference|Integer)", lines[6])
    assert lines[7:] == [""]


async def test_open_failures_arrive_when_awaited(tmp_path):
    pending = PdfDocument.open(os.fspath(tmp_path / "missing.pdf"))
    with pytest.raises(RuntimeError) as raised:
        await pending
    assert raised.value.args == (f"Failed to open {tmp_path / 'missing.pdf'}",)


async def test_samsung_selects_ink_and_changes_nothing(annotated_pdf, tmp_path):
    document = await PdfDocument.open(os.fspath(annotated_pdf))
    before = document.get_summary()
    selected = await document.apply_strategy(["samsung"])
    assert refs(selected) == [(5, 0)]
    assert refs(await document.apply_strategy(("acrobat", "samsung"))) == [(5, 0)]
    assert await document.apply_strategy(["acrobat"]) == []
    assert await document.apply_strategy([]) == []
    assert document.get_summary() == before
    # Selecting removes nothing until the list is set.
    untouched = await document.save(os.fspath(tmp_path / "all.pdf"), True)
    assert 5 in untouched.object_hashes


@pytest.mark.parametrize("names, bad", [(["bogus"], "bogus"), (["samsung", "Samsung"], "Samsung"), ([""], "")])
async def test_unknown_strategy_fails_the_awaitable(annotated_pdf, names, bad):
    document = await PdfDocument.open(os.fspath(annotated_pdf))
    pending = document.apply_strategy(names)
    with pytest.raises(RuntimeError) as raised:
        await pending
    assert raised.value.args == (f"Unknown strategy: {bad}",)


async def test_removing_ink_writes_a_valid_pdf_without_it(annotated_pdf, tmp_path):
    document = await PdfDocument.open(os.fspath(annotated_pdf))
    document.set_removed_objects(await document.apply_strategy(["samsung"]))
    out = tmp_path / "clean.pdf"
    manifest = await document.save(os.fspath(out), True)
    assert sorted(manifest.object_hashes) == [1, 2, 3, 4, 6]
    assert qpdf("--check", out).returncode == 0
    assert qpdf("--show-npages", out).stdout.strip() == "1"
    assert b"/InkList" not in out.read_bytes()
    # The signature is the digest of the stream objects' digests, in write order.
    streams = [manifest.object_hashes[k] for k in sorted(manifest.object_hashes)
               if manifest.object_hashes[k] != "skipped"]
    assert manifest.global_signature == hashlib.sha256("".join(streams).encode()).hexdigest()
    assert manifest.object_hashes is not manifest.object_hashes
    with pytest.raises(AttributeError):
        manifest.global_signature = "x"


async def test_truncation_save(annotated_pdf, tmp_path):
    annotated_pdf.write_bytes(annotated_pdf.read_bytes() + b"stray bytes")
    document = await PdfDocument.open(os.fspath(annotated_pdf))
    document.set_removed_objects([PyObjectRef(5, 0)])
    out = tmp_path / "cut.pdf"
    manifest = await document.save(os.fspath(out), False)
    assert (manifest.global_signature, manifest.object_hashes) == ("truncation-only-no-audit", {})
    assert out.read_bytes() == annotated_pdf.read_bytes()[:-len(b"stray bytes")]


async def test_removal_list_is_all_or_nothing(annotated_pdf, tmp_path):
    document = await PdfDocument.open(os.fspath(annotated_pdf))
    document.set_removed_objects((PyObjectRef(6, 0), PyObjectRef(6, 0), PyObjectRef(99, 0)))
    for bad, message in [([PyObjectRef(5, 0), 5], "argument 'ids': 'int' object cannot be converted to 'PyObjectRef'"),
                         ("ids", "argument 'ids': a str cannot be taken as a list of items"),
                         ({PyObjectRef(5, 0)}, "argument 'ids': 'set' object cannot be converted to 'Sequence'")]:
        with pytest.raises(TypeError) as raised:
            document.set_removed_objects(bad)
        assert str(raised.value) == message
    manifest = await document.save(os.fspath(tmp_path / "out.pdf"), True)
    assert sorted(manifest.object_hashes) == [1, 2, 3, 4, 5]


async def test_a_pending_save_keeps_its_snapshot(annotated_pdf, tmp_path):
    document = await PdfDocument.open(os.fspath(annotated_pdf))
    pending = document.save(os.fspath(tmp_path / "a.pdf"), True)
    document.set_removed_objects([PyObjectRef(5, 0)])
    later = document.save(os.fspath(tmp_path / "b.pdf"), True)
    del document
    first, second = await asyncio.gather(pending, later)
    assert 5 in first.object_hashes and 5 not in second.object_hashes


@pytest.mark.parametrize("call, message", [
    (lambda d: d.save("x.pdf"), "PdfDocument.save() missing 1 required positional argument: 'surgical'"),
    (lambda d: d.save("x.pdf", 1), "argument 'surgical': 'int' object cannot be converted to 'bool'"),
    (lambda d: d.save("x.pdf", None), "argument 'surgical': 'NoneType' object cannot be converted to 'bool'"),
    (lambda d: d.apply_strategy("samsung"), "argument 'strategies': a str cannot be taken as a list of items"),
    (lambda d: d.get_summary(1), "PdfDocument.get_summary() takes no arguments (1 given)"),
])
async def test_call_time_errors(annotated_pdf, call, message):
    document = await PdfDocument.open(os.fspath(annotated_pdf))
    with pytest.raises(TypeError) as raised:
        call(document)
    assert str(raised.value) == message


async def test_numpy_bool_is_a_bool(annotated_pdf, tmp_path):
    numpy = pytest.importorskip("numpy")
    document = await PdfDocument.open(os.fspath(annotated_pdf))
    manifest = await document.save(os.fspath(tmp_path / "out.pdf"), numpy.bool_(False))
    assert manifest.global_signature == "truncation-only-no-audit"
