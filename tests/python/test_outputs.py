"""Where open and save read and write: paths, targets that are not files, a source that changed."""

import os
import stat

import pytest

from ostrel.ostrel_core import PdfDocument

SOURCE_CHANGED = "The source changed since it was scanned: open it again before saving"


async def test_a_nul_in_a_path_is_refused_at_the_call(annotated_pdf, tmp_path):
    document = await PdfDocument.open(os.fspath(annotated_pdf))
    # Before, the NUL ended the path for the system: these named annotated.pdf and out.pdf.
    calls = [
        lambda: PdfDocument.open(os.fspath(annotated_pdf) + "\0.evil"),
        lambda: document.save(os.fspath(tmp_path / "out.pdf") + "\0.evil", True),
        lambda: document.save(path=os.fspath(tmp_path / "out.pdf") + "\0", surgical=False),
    ]
    for call in calls:
        with pytest.raises(ValueError) as raised:
            call()
        assert str(raised.value) == "embedded null byte"
    assert sorted(os.listdir(tmp_path)) == ["annotated.pdf"]


@pytest.mark.parametrize("surgical", [True, False])
async def test_device_targets_are_written_through_never_replaced(annotated_pdf, tmp_path, surgical):
    null, full = tmp_path / "null", tmp_path / "full"
    try:
        os.mknod(null, stat.S_IFCHR | 0o666, os.makedev(1, 3))
        os.mknod(full, stat.S_IFCHR | 0o666, os.makedev(1, 7))
    except PermissionError:
        pytest.skip("this process may not make device nodes")
    document = await PdfDocument.open(os.fspath(annotated_pdf))
    await document.save(os.fspath(null), surgical)
    with pytest.raises(RuntimeError, match="^No space left on device$"):
        await document.save(os.fspath(full), surgical)
    for node, device in ((null, os.makedev(1, 3)), (full, os.makedev(1, 7))):
        info = os.lstat(node)
        assert stat.S_ISCHR(info.st_mode) and info.st_rdev == device


@pytest.mark.parametrize("surgical", [True, False])
async def test_a_source_rewritten_after_the_open_is_refused(annotated_pdf, tmp_path, surgical):
    document = await PdfDocument.open(os.fspath(annotated_pdf))
    original = annotated_pdf.read_bytes()
    # Another program writes a longer file under the same name: a truncation save used to
    # copy a prefix of it and report success.
    annotated_pdf.write_bytes(b"%PDF-1.4\n% another document\n" + original)
    target = tmp_path / "out.pdf"
    with pytest.raises(RuntimeError) as raised:
        await document.save(os.fspath(target), surgical)
    assert str(raised.value) == SOURCE_CHANGED
    assert not target.exists()
