"""ostrel.triage and the shell's triage command on folders of real-tool files."""

import hashlib
import json
import os
import pathlib
import pty
import select
import signal
import subprocess
import sys
import time

import pytest

import ostrel

pymupdf = pytest.importorskip("pymupdf")


def shell(*args, **kwargs):
    return subprocess.run([sys.executable, "-m", "ostrel", *args], **kwargs)


def real_tool_pdf(path, pages=1, scribbles=0, stamps=0):
    """A PyMuPDF document, then one incremental save per annotation."""
    document = pymupdf.open()
    for number in range(pages):
        document.new_page().insert_text((72, 72), f"Page {number + 1} of {path.name}")
    document.save(path)
    document.close()
    for count in range(scribbles + stamps):
        document = pymupdf.open(path)
        page = document[count % pages]
        if count < scribbles:
            page.add_ink_annot([[(100, 100 + count), (150, 180), (200, 120)]])
        else:
            page.add_stamp_annot(pymupdf.Rect(50, 50, 200, 100), stamp=count % 14)
        document.saveIncr()
        document.close()
    return path


@pytest.fixture
def collection(tmp_path):
    """Real-tool PDFs of several shapes, hidden and nested, beside files that are not PDFs."""
    root = tmp_path / "collection"
    (root / "nested" / ".hidden").mkdir(parents=True)
    real_tool_pdf(root / "plain.pdf")
    real_tool_pdf(root / "nested" / "scribbled.pdf", pages=2, scribbles=2)
    real_tool_pdf(root / "nested" / ".hidden" / "stamped", stamps=1, scribbles=1)
    (root / "nested" / "truncated.pdf").write_bytes(b"%PDF-1.7\n1 0 obj\n<<>>\n")
    (root / "notes.txt").write_text("not a pdf")
    (root / "link.pdf").symlink_to(root / "plain.pdf")
    return root


def by_path(records):
    return sorted(records, key=lambda record: record["path"])


async def collect(paths, jobs=None, history=True):
    return [record async for record in ostrel.triage(paths, jobs=jobs, history=history)]


async def test_records_match_the_shell_and_list(collection, tmp_path):
    records = by_path(await collect([collection], jobs=2))
    out = tmp_path / "records.jsonl"
    done = shell("triage", os.fspath(collection), "--jsonl", os.fspath(out),
                 capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert done.stdout == ""
    assert done.stderr.startswith("Triaged 5 files (1 error), 1 skipped (not PDF): ")
    assert by_path(json.loads(line) for line in out.read_text().splitlines()) == records

    names = [os.path.relpath(record["path"], collection) for record in records]
    assert names == ["link.pdf", "nested/.hidden/stamped", "nested/scribbled.pdf",
                     "nested/truncated.pdf", "plain.pdf"]
    for record in records:
        data = pathlib.Path(record["path"]).read_bytes()
        assert record["size"] == len(data)
        assert record["sha256"] == hashlib.sha256(data).hexdigest()
        assert record["history_error"] is None
        if record["error"] is None:
            listed = shell("list", "--json", record["path"], capture_output=True, text=True)
            assert record["revisions"] == json.loads(listed.stdout)
            told = shell("history", "--json", record["path"], capture_output=True, text=True)
            assert record["history"] == json.loads(told.stdout)
        else:
            assert record["revisions"] is None and record["history"] is None
    assert [len(record["revisions"] or []) for record in records] == [1, 3, 3, 0, 1]

    # Without the history, the same records with it null.
    for record in records:
        record["history"] = None
    assert by_path(await collect([collection], jobs=2, history=False)) == records


async def test_paths_are_checked_and_a_missing_one_is_a_record(tmp_path):
    with pytest.raises(TypeError):
        await collect(os.fspath(tmp_path))
    with pytest.raises(ValueError):
        await collect([tmp_path], jobs=0)
    [record] = await collect([tmp_path / "absent.pdf"])
    assert record["error"].endswith("absent.pdf: No such file or directory")
    assert record["size"] is None and record["revisions"] is None


@pytest.fixture
def many_files(tmp_path):
    """Thousands of names for one real-tool file: a run that lasts long enough to watch."""
    source = real_tool_pdf(tmp_path / "source.pdf", scribbles=1)
    folder = tmp_path / "many"
    folder.mkdir()
    for number in range(10000):
        os.link(source, folder / f"{number:05}.pdf")
    return folder


async def test_closing_early_stops_the_run(many_files):
    started = time.monotonic()
    iterator = ostrel.triage([many_files], jobs=1)
    first = await anext(iterator)
    await iterator.aclose()
    assert first["error"] is None
    assert time.monotonic() - started < 2


def test_progress_only_on_a_terminal(many_files, tmp_path):
    controller, terminal = pty.openpty()
    shown = b""
    process = None
    try:
        with (tmp_path / "out.jsonl").open("wb") as out:
            # Without the history, which the bar does not show: the run stays short under
            # the sanitizers too.
            process = subprocess.Popen([sys.executable, "-m", "ostrel", "triage", "--jobs", "1",
                                        "--no-history", os.fspath(many_files)],
                                       stdout=out, stderr=terminal)
        os.close(terminal)
        terminal = -1
        # The terminal is read while the run goes on: a terminal nobody reads fills up and
        # holds the writer, as a real one does.
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline:
            if not select.select([controller], [], [], 1)[0]:
                continue
            try:
                chunk = os.read(controller, 65536)
            except OSError:  # the terminal's other side is closed: all was read
                break
            if not chunk:
                break
            shown += chunk
        done = subprocess.CompletedProcess(process.args, process.wait(timeout=10))
    finally:
        if process is not None and process.poll() is None:
            process.kill()
        os.close(controller)
        if terminal >= 0:
            os.close(terminal)
    assert done.returncode == 0
    text = shown.decode()
    assert "\r[" in text and "files/s" in text and "MB/s" in text and "left" in text
    assert text.rstrip().split("\r")[-1].startswith("Triaged 10000 files (0 errors)")

    quiet = shell("triage", os.fspath(many_files / "00000.pdf"), capture_output=True, text=True,
                  timeout=120)
    assert quiet.stderr.count("\n") == 1 and "\r" not in quiet.stderr


def test_ctrl_c_stops_within_a_second_leaving_whole_lines(many_files, tmp_path,
                                                          ctrl_c_reaches_children):
    out = tmp_path / "out.jsonl"
    process = subprocess.Popen([sys.executable, "-m", "ostrel", "triage", "--jobs", "1",
                                os.fspath(many_files), "--jsonl", os.fspath(out)],
                               stderr=subprocess.PIPE, text=True)
    try:
        while not out.exists() or out.stat().st_size < 10000:  # under way
            assert process.poll() is None, "finished before it could be interrupted"
            time.sleep(0.01)
        process.send_signal(signal.SIGINT)
        interrupted = time.monotonic()
        process.wait(timeout=10)
        stopped_after = time.monotonic() - interrupted
    finally:
        process.kill()
        process.wait()
    assert process.returncode == 130
    assert stopped_after < 1.0
    assert "(interrupted)" in process.stderr.read()
    process.stderr.close()
    lines = out.read_bytes().split(b"\n")
    assert lines[-1] == b""  # ends on a whole line
    assert 0 < len(lines) - 1 < 10000
    assert all(json.loads(line)["error"] is None for line in lines[:-1])


def test_an_ignored_ctrl_c_stays_ignored(many_files, tmp_path):
    """Started with SIGINT ignored, as a script's background job is, the run ignores it."""
    out = tmp_path / "out.jsonl"
    # Without the history, the whole run stays short under the sanitizers too.
    process = subprocess.Popen([sys.executable, "-m", "ostrel", "triage", "--jobs", "1",
                                "--no-history", os.fspath(many_files), "--jsonl", os.fspath(out)],
                               stderr=subprocess.PIPE, text=True,
                               preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_IGN))
    try:
        while not out.exists() or out.stat().st_size < 10000:  # under way
            assert process.poll() is None, "finished before it could be interrupted"
            time.sleep(0.01)
        process.send_signal(signal.SIGINT)
        process.wait(timeout=120)
    finally:
        process.kill()
        process.wait()
    assert process.returncode == 0
    assert "(interrupted)" not in process.stderr.read()
    process.stderr.close()
    assert out.read_bytes().count(b"\n") == 10000
