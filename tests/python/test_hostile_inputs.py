"""Inputs that try to make a scan endless or end the process: shared deflate bombs, devices,
pipes, FIFOs, a file cut while it is read."""

import asyncio
import faulthandler
import os
import shutil
import subprocess
import sys
import threading
import time

import pytest

from hostile_fixtures import shared_bomb_pdf
from ostrel.ostrel_core import PdfDocument, run_cli
from pdf_fixtures import base_document


async def timed_open(path):
    started = time.monotonic()
    document = await PdfDocument.open(os.fspath(path))
    return time.monotonic() - started, document


async def test_streams_sharing_one_bomb_cost_about_what_the_bomb_costs_once(tmp_path):
    # 128 MiB decoded per stream start: without a scan-wide allowance, 10 starts decode
    # 1.25 GiB and 40 decode 5 GiB.
    few, many = tmp_path / "10.pdf", tmp_path / "40.pdf"
    few.write_bytes(shared_bomb_pdf(10, 128))
    many.write_bytes(shared_bomb_pdf(40, 128))
    await timed_open(few)  # warm the page cache
    few_seconds, _ = await timed_open(few)
    many_seconds, document = await timed_open(many)
    print(f"10 headers: {few_seconds:.3f} s, 40 headers: {many_seconds:.3f} s")
    assert many_seconds < 2 * few_seconds + 0.3
    assert "Revisions: 1" in document.get_summary()


async def test_cancelled_opens_give_their_workers_back_at_once(tmp_path):
    # The padding raises the allowance to 4 GiB: each open decodes for seconds.
    bomb = tmp_path / "bomb.pdf"
    bomb.write_bytes(shared_bomb_pdf(40, 128, padding=64 << 20))
    small = tmp_path / "small.pdf"
    base_document().write(small)
    assert small.stat().st_size < 2048
    opens = [PdfDocument.open(os.fspath(bomb)) for _ in range(4)]  # one per worker
    await asyncio.sleep(1)  # well into the decoding
    for future in opens:
        future.cancel()
    seconds, _ = await timed_open(small)
    print(f"open of a small file after four cancelled bomb opens: {seconds * 1000:.1f} ms")
    assert seconds < 0.5


@pytest.fixture
def zero_device(tmp_path):
    """A private character device with the numbers of /dev/zero."""
    path = tmp_path / "zero"
    try:
        os.mknod(path, 0o600 | 0o020000, os.makedev(1, 5))
    except PermissionError:
        pytest.skip("cannot make device nodes here")
    return path


def ostrel_command(*args, timeout=60):
    """The shell command, with its address space capped so that an endless read fails fast
    (but not under the sanitizer, whose shadow memory needs more than any cap)."""
    cap = "" if "libasan" in os.environ.get("LD_PRELOAD", "") else "ulimit -v 4000000; "
    return subprocess.run(["bash", "-c", cap + 'exec "$@"', "ostrel", sys.executable, "-m", "ostrel",
                           *args], capture_output=True, text=True, timeout=timeout)


@pytest.mark.parametrize("command, failed", [("inspect", "read"), ("list", "open"), ("extract", "read")])
def test_a_device_is_refused_not_read(zero_device, command, failed, tmp_path):
    extra = ["-r", "1", "-o", os.fspath(tmp_path / "out.pdf")] if command == "extract" else []
    result = ostrel_command(command, os.fspath(zero_device), *extra)
    assert result.returncode == 1
    assert result.stderr == f"ostrel: Failed to {failed} {zero_device}\n"


async def test_open_refuses_a_device(zero_device):
    with pytest.raises(RuntimeError) as raised:
        await PdfDocument.open(os.fspath(zero_device))
    assert str(raised.value) == f"Failed to open {zero_device}"


@pytest.mark.skipif(shutil.which("bash") is None, reason="needs bash for process substitution")
def test_a_pipe_with_a_writer_is_read(annotated_pdf):
    direct = subprocess.run([sys.executable, "-m", "ostrel", "list", os.fspath(annotated_pdf)],
                            capture_output=True, text=True, timeout=60)
    piped = subprocess.run(["bash", "-c", f'"$0" -m ostrel list <(cat "$1")', sys.executable,
                            os.fspath(annotated_pdf)], capture_output=True, text=True, timeout=60)
    assert piped.returncode == 0, piped.stderr
    assert piped.stdout == direct.stdout


async def test_a_fifo_without_a_writer_waits_until_cancelled(tmp_path):
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    future = PdfDocument.open(os.fspath(fifo))
    await asyncio.sleep(0.2)
    assert not future.done()
    future.cancel()
    # Its worker is free again: four more such opens still leave room for a real file.
    for _ in range(4):
        PdfDocument.open(os.fspath(fifo)).cancel()
    small = tmp_path / "small.pdf"
    base_document().write(small)
    seconds, _ = await asyncio.wait_for(timed_open(small), 5)
    assert seconds < 0.5


async def test_a_fifo_is_read_once_its_writer_comes(tmp_path, annotated_pdf):
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    future = PdfDocument.open(os.fspath(fifo))
    await asyncio.sleep(0.1)
    writer = await asyncio.to_thread(os.open, fifo, os.O_WRONLY)
    os.write(writer, annotated_pdf.read_bytes())
    os.close(writer)
    document = await asyncio.wait_for(future, 10)
    assert "Revisions: 3" in document.get_summary()


async def test_a_file_cut_while_opened_gives_an_error_not_a_crash(tmp_path, annotated_pdf):
    # The scan reads the file mapped: a cut page raises SIGBUS. faulthandler, enabled again
    # as a program may do after a first scan, takes that signal over; the scan must take it
    # back, or the cut ends the process.
    await PdfDocument.open(os.fspath(annotated_pdf))
    faulthandler.disable()
    faulthandler.enable(file=sys.__stderr__)
    path = tmp_path / "cut.pdf"
    whole = base_document().stream(10, 0, "", b"x" * (40 << 20), False).end_section().data()
    path.write_bytes(whole)
    stop = threading.Event()

    def cut_again_and_again():
        while not stop.is_set():
            os.truncate(path, len(whole) // 3)
            time.sleep(0.003)
            path.write_bytes(whole)

    cutter = threading.Thread(target=cut_again_and_again)
    cutter.start()
    try:
        for _ in range(20):
            try:
                await PdfDocument.open(os.fspath(path))
            except RuntimeError as error:
                assert str(error) in {"The file changed while it was read",
                                      "No %%EOF markers found. Not a valid PDF."}
    finally:
        stop.set()
        cutter.join()
