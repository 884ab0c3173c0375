"""The ostrel package: documents, records, identities, errors, cli() and types."""

import asyncio
import errno
import importlib.metadata
import inspect
import json
import os
import pathlib
import shutil
import subprocess
import sys
import textwrap

import pytest

import ostrel
from ostrel import ObjectId

pymupdf = pytest.importorskip("pymupdf")

REPO = pathlib.Path(__file__).resolve().parents[2]
SAMPLE = REPO / "samples" / "incremental.pdf"


@pytest.fixture
def scribbled_pdf(tmp_path):
    """A one-page PyMuPDF document, then an incremental save adding an ink annotation."""
    path = tmp_path / "scribbled.pdf"
    with pymupdf.open() as document:
        document.new_page().insert_text((72, 72), "Quarterly figures")
        document.save(path)
    with pymupdf.open(path) as document:
        document[0].add_ink_annot([[(100, 100), (150, 180), (200, 120)]])
        document.saveIncr()
    return path


@pytest.mark.parametrize("path", [SAMPLE, os.fspath(SAMPLE), os.fsencode(SAMPLE)],
                         ids=["PathLike", "str", "bytes"])
async def test_revisions_are_the_records_of_list_json(path):
    document = await ostrel.open(path)
    status, output = ostrel.cli(["list", "--json", os.fspath(SAMPLE)])
    assert status == 0
    expected = json.loads(output)
    assert [r.index for r in document.revisions] == [e["index"] for e in expected]
    for revision, e in zip(document.revisions, expected, strict=True):
        assert (revision.start_offset, revision.end_offset) == (e["start_offset"], e["end_offset"])
        assert revision.length == len(revision.byte_range) == e["end_offset"] - e["start_offset"]
        assert revision.label == e["assessment"]["label"]
        assert (revision.annotation_objects, revision.content_objects,
                revision.structural_objects) == (e["assessment"]["annotation_objects"],
                                                 e["assessment"]["content_objects"],
                                                 e["assessment"]["structural_objects"])
        assert dict(revision.action_counts) == e["action_counts"]
        assert list(revision.kind_counts.items()) == list(e["kind_counts"].items())
        trailer = e["trailer"]
        root = trailer.get("Root", {}).get("Reference", {}).get("id")
        assert revision.trailer.root == (ObjectId(root["obj_num"], root["gen_num"])
                                         if root else None)
        assert revision.trailer.size == trailer.get("Size", {}).get("Integer")
        assert revision.trailer.prev == trailer.get("Prev", {}).get("Integer")
        # The object list is what the counts count.
        assert len(revision.objects) == sum(revision.action_counts.values())
        assert all(o.revision == revision.index for o in revision.objects)
        assert all(revision.start_offset <= o.offset < o.body_offset <= revision.end_offset
                   for o in revision.objects)


def test_every_definition_is_listed_in_its_revision(annotated_pdf):
    document = ostrel.open_sync(annotated_pdf)
    listed = [[(o.id, o.action, o.kind) for o in r.objects] for r in document.revisions]
    assert listed[1:] == [
        [(ObjectId(5), "added", "annot"), (ObjectId(3), "redefined", "page")],
        [(ObjectId(6), "added", "annot"), (ObjectId(3), "redefined", "page")],
    ]
    ink = document.revisions[1].objects[0]
    assert ink.subtype_name == "Ink" and ink.type_name == "Annot"
    assert "ink_list" in ink.tags and "subtype=Ink" in ink.tags
    # Earlier definitions of object 3 are kept; the document's objects are the last ones.
    definitions_of_3 = [o for r in document.revisions for o in r.objects if o.id == ObjectId(3)]
    assert len(definitions_of_3) == 3
    assert definitions_of_3[0].offset < definitions_of_3[1].offset < definitions_of_3[2].offset
    assert document.objects[ObjectId(3)] == definitions_of_3[-1]
    assert list(document.objects) == sorted(document.objects)
    with pytest.raises(AttributeError):
        ink.kind = "page"  # type: ignore[misc]
    with pytest.raises(TypeError):
        document.revisions[0].action_counts["added"] = 0  # type: ignore[index]


def test_object_id_is_a_value():
    assert ObjectId(21, 0) == ObjectId(21) == ObjectId.of((21, 0))
    assert len({ObjectId(21, 0), ObjectId(21), ObjectId(21, 1)}) == 2
    assert sorted([ObjectId(9), ObjectId(8, 1), ObjectId(8)]) == [ObjectId(8), ObjectId(8, 1),
                                                                  ObjectId(9)]
    assert (ObjectId(8, 1).num, ObjectId(8, 1).gen) == (8, 1)
    assert repr(ObjectId(8, 1)) == "ObjectId(num=8, gen=1)"
    assert str(ObjectId(8, 1)) == "8 1 R"
    assert ObjectId(8) != (8, 0)
    with pytest.raises(AttributeError):
        ObjectId(8).num = 9  # type: ignore[misc]
    for bad, error in [((-1, 0), ValueError), ((1, 2**64), ValueError), (("1", 0), TypeError),
                       ((1.0, 0), TypeError)]:
        with pytest.raises(error):
            ObjectId(*bad)
    with pytest.raises(TypeError):
        ObjectId.of((1, 2, 3))  # type: ignore[arg-type]


async def test_the_scribble_is_selected_removed_and_saved(scribbled_pdf, tmp_path):
    document = await ostrel.open(scribbled_pdf)
    ink = await document.select(subtype="/Ink")
    assert ink == await document.select("samsung") == document.select_sync(subtype="Ink")
    assert len(ink) == 1 and await document.select(["acrobat"]) == []
    document.remove(ink)
    document.remove([(ink[0].num, ink[0].gen)])  # a pair works too; removing twice is harmless
    assert document.removed == frozenset(ink)
    out = tmp_path / "clean.pdf"
    manifest = await document.save(out)
    assert not manifest.truncated
    assert len(manifest.global_signature) == 64 and ink[0].num not in manifest.object_hashes
    check = subprocess.run(["qpdf", "--check", os.fspath(out)], capture_output=True, text=True)
    assert check.returncode in (0, 3), check.stdout + check.stderr
    with pymupdf.open(out) as clean:
        assert list(clean[0].annots()) == [] and "Quarterly figures" in clean[0].get_text()
    document.restore(ink)
    assert document.removed == frozenset()
    whole = document.save_sync(tmp_path / "whole.pdf", surgical=False)
    assert whole.truncated and whole.object_hashes == {}
    assert (tmp_path / "whole.pdf").read_bytes() == scribbled_pdf.read_bytes()


async def test_select_needs_one_criterion_and_a_known_strategy():
    document = await ostrel.open(SAMPLE)
    for arguments in [{}, {"strategy": "samsung", "subtype": "/Ink"}]:
        with pytest.raises(TypeError):
            await document.select(**arguments)
    with pytest.raises(ostrel.UnknownStrategyError, match="Unknown strategy: crayon") as caught:
        await document.select("crayon")
    assert isinstance(caught.value, ValueError) and isinstance(caught.value, ostrel.Error)


async def test_system_failures_are_the_matching_os_errors(tmp_path):
    shutil.copy(SAMPLE, tmp_path / "a.pdf")
    document = await ostrel.open(tmp_path / "a.pdf")
    cases = [
        (ostrel.open(tmp_path / "missing.pdf"), FileNotFoundError, errno.ENOENT, "missing.pdf"),
        (ostrel.open(tmp_path), IsADirectoryError, errno.EISDIR, None),
        (ostrel.open(tmp_path / "a.pdf" / "x.pdf"), NotADirectoryError, errno.ENOTDIR, "x.pdf"),
        (document.save(tmp_path / "no" / "out.pdf"), FileNotFoundError, errno.ENOENT, "out.pdf"),
        (document.save(tmp_path), IsADirectoryError, errno.EISDIR, None),
    ]
    for call, error_type, code, name in cases:
        with pytest.raises(error_type) as caught:
            await call
        assert caught.value.errno == code
        if name is not None:
            assert caught.value.filename.endswith(name)
    with pytest.raises(ValueError, match="null"):
        await ostrel.open(f"{tmp_path}/a.pdf\0.evil")


async def test_failures_a_caller_handles_apart_have_their_own_classes(tmp_path):
    not_pdf = tmp_path / "notes.txt"
    not_pdf.write_bytes(b"just text\n")
    with pytest.raises(ostrel.NotAPdfError, match="No %%EOF markers found"):
        await ostrel.open(not_pdf)
    source = tmp_path / "a.pdf"
    shutil.copy(SAMPLE, source)
    document = await ostrel.open(source)
    source.write_bytes(SAMPLE.read_bytes()[:500])
    for surgical in (True, False):
        with pytest.raises(ostrel.SourceChangedError, match="changed since it was scanned"):
            await document.save(tmp_path / "out.pdf", surgical=surgical)
    assert issubclass(ostrel.SourceChangedError, ostrel.Error)
    assert not (tmp_path / "out.pdf").exists()


def test_sync_twins_work_inside_a_running_event_loop():
    async def notebook_cell():
        return ostrel.open_sync(SAMPLE).summary

    assert asyncio.run(notebook_cell()).split("\n")[1] == "Revisions: 3"


def test_cli_returns_status_and_text(tmp_path, capfd):
    out = tmp_path / "rev1.pdf"
    cases = [
        (["list", SAMPLE], 0, "Revisions found: 3\n"),
        (["extract", SAMPLE, "-r", "1", "-o", out], 0, f"Successfully extracted revision to {out}\n"),
        (["--help"], 0, None),
        (["list", "--bogus", SAMPLE], 2, None),
        (["inspect", tmp_path / "missing.pdf"], 1, "ostrel: cannot open "),
    ]
    for args, status, start in cases:
        got_status, output = ostrel.cli(args)
        assert got_status == status, output
        if start is not None:
            assert output.startswith(start), output
        assert output.strip()
    assert "Usage" in ostrel.cli(["--help"])[1]
    assert capfd.readouterr() == ("", "")  # nothing leaked past the capture


def test_public_names_are_documented_and_versioned():
    assert ostrel.__version__ == importlib.metadata.version("ostrel")
    # The native module's own names keep their fixed surface, without docstrings.
    ours = [getattr(ostrel, name) for name in ostrel.__all__
            if getattr(getattr(ostrel, name), "__module__", None) != "builtins"]
    public = [value for value in ours if inspect.isclass(value) or inspect.isfunction(value)]
    public += [attribute for cls in public if inspect.isclass(cls)
               for member, attribute in vars(cls).items()
               if not member.startswith("_") and (callable(attribute) or
                                                  isinstance(attribute, property))]
    assert ostrel.Document.save in public and ostrel.Revision.length in public
    assert [value for value in public if not inspect.getdoc(value)] == []


def test_the_shell_command_starts_light_and_the_api_stays_whole():
    probe = textwrap.dedent("""
        import sys
        import ostrel.__main__
        heavy = sorted({"asyncio", "dataclasses", "importlib.metadata"} & set(sys.modules))
        import ostrel.triage, ostrel.history  # the submodules behind two functions' names
        print(heavy, callable(ostrel.triage), callable(ostrel.history), ostrel.Document.__name__)
    """)
    shown = subprocess.run([sys.executable, "-c", probe], capture_output=True, text=True,
                           check=True).stdout
    assert shown.split() == ["[]", "True", "True", "Document"]


def run_mypy(folder: pathlib.Path, *args: str) -> subprocess.CompletedProcess[str]:
    return subprocess.run([sys.executable, "-m", "mypy", "--strict", "--cache-dir",
                           os.fspath(folder / "mypy-cache"), *args],
                          capture_output=True, text=True, cwd=folder, timeout=300)


def test_the_package_passes_strict_type_checking(tmp_path):
    pytest.importorskip("mypy")
    result = run_mypy(tmp_path, os.fspath(REPO / "python" / "ostrel"))
    assert result.returncode == 0, result.stdout + result.stderr


def test_the_package_passes_pyright_in_strict_mode(tmp_path):
    pytest.importorskip("pyright")
    # The native modules have stubs only: that their source is not Python is no fault.
    config = tmp_path / "pyrightconfig.json"
    config.write_text(json.dumps({"typeCheckingMode": "strict",
                                  "reportMissingModuleSource": False}))
    # The PyPI package carries pyright and Node; its notice of newer versions stays out.
    result = subprocess.run([sys.executable, "-m", "pyright", "--warnings", "-p",
                             os.fspath(config), "--pythonpath", sys.executable,
                             os.fspath(REPO / "python" / "ostrel")],
                            capture_output=True, text=True, cwd=tmp_path, timeout=300,
                            env={**os.environ, "PYRIGHT_PYTHON_IGNORE_WARNINGS": "1"})
    assert result.returncode == 0, result.stdout + result.stderr


def test_users_code_is_checked_against_the_installed_package_types(tmp_path):
    pytest.importorskip("mypy")
    user = tmp_path / "user.py"
    user.write_text(textwrap.dedent("""
        import ostrel

        async def main() -> None:
            document = await ostrel.open("a.pdf")
            ids: list[ostrel.ObjectId] = await document.select(subtype="/Ink")
            document.remove(ids)
            manifest = await document.save("b.pdf", surgical=True)
            signature: str = manifest.global_signature
            wrong: int = document.revisions[0].label
    """))
    result = run_mypy(tmp_path, "user.py")
    # Only the deliberate mistake: the package's types are seen (py.typed), not Any.
    assert result.returncode == 1
    assert result.stdout.count("error:") == 1 and "user.py:10" in result.stdout, result.stdout
