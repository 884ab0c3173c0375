"""The asyncio bridge: cancellation, concurrency, shutdown with work pending, leaks."""

import asyncio
import gc
import os
import random
import stat
import subprocess
import sys
import textwrap
import time

import pytest

from ostrel.ostrel_core import PdfDocument, PyObjectRef, run_cli
from pdf_fixtures import PdfBuilder, catalog, page, pages_tree


def many_objects_pdf(path, count):
    """`count` objects in two sections, so that a save has many steps to stop between."""
    builder = PdfBuilder().object(1, 0, catalog(2)).object(2, 0, pages_tree([3])).object(3, 0, page(2))
    filler = "<< /Filler (" + "x" * 400 + ") >>"
    for num in range(4, count):
        builder.object(num, 0, filler)
    builder.end_section()
    for num in range(4, count // 10):
        builder.object(num, 0, filler.replace("x", "y"))
    builder.end_section().write(path)
    return path


@pytest.fixture(scope="module")
def large_pdf(tmp_path_factory):
    return many_objects_pdf(tmp_path_factory.mktemp("large") / "large.pdf", 20_000)


@pytest.fixture(scope="module")
def medium_pdf(tmp_path_factory):
    return many_objects_pdf(tmp_path_factory.mktemp("medium") / "medium.pdf", 4_000)


def leftovers(folder):
    return sorted(name for name in os.listdir(folder) if ".ostrel-" in name)


async def wait_until_clean(folder, timeout=10.0):
    deadline = time.monotonic() + timeout
    while leftovers(folder) and time.monotonic() < deadline:
        await asyncio.sleep(0.01)
    return leftovers(folder)


async def test_cancelling_saves_at_random_points_leaves_nothing_partial(medium_pdf, tmp_path):
    loop_errors = []
    asyncio.get_running_loop().set_exception_handler(lambda loop, context: loop_errors.append(context))
    document = await PdfDocument.open(os.fspath(medium_pdf))
    reference = tmp_path / "reference.pdf"
    await document.save(os.fspath(reference), True)
    expected = reference.read_bytes()
    started = time.monotonic()
    await document.save(os.fspath(tmp_path / "timing.pdf"), True)
    duration = time.monotonic() - started
    target = tmp_path / "target.pdf"
    rng = random.Random(7)
    completed = 0
    # Cancel anywhere from the start to a little past one save's time. On a machine that got
    # busier since the timing, no save may finish in that window: widen it until some do.
    latest_cancel = duration * 1.2
    for attempt in range(1000):
        if attempt % 100 == 99 and completed == 0:
            latest_cancel *= 2
        if target.exists():
            target.unlink()
        future = document.save(os.fspath(target), True)
        await asyncio.sleep(rng.uniform(0, latest_cancel))
        future.cancel()
        try:
            await future
            completed += 1
            assert target.read_bytes() == expected
        except asyncio.CancelledError:
            assert not target.exists() or target.read_bytes() == expected
    assert await wait_until_clean(tmp_path) == []
    await asyncio.sleep(0.1)  # any late completion would reach the loop by now
    assert loop_errors == []
    assert 0 < completed < 1000  # both outcomes were exercised


async def test_many_concurrent_operations(annotated_pdf, large_pdf, tmp_path):
    documents = await asyncio.gather(*(PdfDocument.open(os.fspath(annotated_pdf)) for _ in range(50)),
                                     *(PdfDocument.open(os.fspath(large_pdf)) for _ in range(2)))
    assert {d.get_summary().split("\n")[1] for d in documents} == {"Revisions: 3", "Revisions: 2"}
    small = documents[0]
    small.set_removed_objects([PyObjectRef(5, 0)])
    saves = [small.save(os.fspath(tmp_path / f"s{i}.pdf"), True) for i in range(50)]
    small.set_removed_objects([])
    saves += [d.save(os.fspath(tmp_path / f"d{i}.pdf"), True) for i, d in enumerate(documents[1:50])]
    saves += [d.save(os.fspath(tmp_path / f"l{i}.pdf"), True) for i, d in enumerate(documents[50:])]
    manifests = await asyncio.gather(*saves)
    assert all(sorted(m.object_hashes) == [1, 2, 3, 4, 6] for m in manifests[:50])
    assert all(sorted(m.object_hashes) == [1, 2, 3, 4, 5, 6] for m in manifests[50:99])
    assert all(len(m.object_hashes) == 19_999 for m in manifests[99:])  # objects 1 to 19,999
    assert len({(tmp_path / f"s{i}.pdf").read_bytes() for i in range(50)}) == 1


def run_python(code, timeout=120):
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                          timeout=timeout)


def test_exit_with_a_save_still_running(large_pdf, tmp_path):
    out = tmp_path / "out.pdf"
    result = run_python(f"""
        import asyncio
        from ostrel.ostrel_core import PdfDocument
        async def main():
            document = await PdfDocument.open({os.fspath(large_pdf)!r})
            document.save({os.fspath(out)!r}, True)  # not awaited
        asyncio.run(main())
    """)
    assert result.returncode == 0, result.stderr
    assert "terminate called" not in result.stderr and "Fatal" not in result.stderr
    assert leftovers(tmp_path) == []


def test_closing_the_loop_while_an_open_is_pending(large_pdf):
    result = run_python(f"""
        import asyncio, time
        from ostrel.ostrel_core import PdfDocument
        loop = asyncio.new_event_loop()
        async def start():
            return PdfDocument.open({os.fspath(large_pdf)!r})
        future = loop.run_until_complete(start())
        loop.close()
        time.sleep(2)
        print("still here", future.done())
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "still here False\n"
    assert "Event loop is closed" in result.stderr


def live_state():
    gc.collect()
    with open("/proc/self/statm") as statm:
        resident_pages = int(statm.read().split()[1])
    return len(gc.get_objects()), resident_pages * os.sysconf("SC_PAGE_SIZE")


@pytest.fixture
def stdout_discarded(tmp_path):
    """Reports are written to file descriptor 1; send them nowhere for a while (a null device
    of the test's own, or a file where this process may not make one)."""
    sink = tmp_path / "null"
    try:
        os.mknod(sink, stat.S_IFCHR | 0o600, os.makedev(1, 3))
    except PermissionError:
        pass
    saved = os.dup(1)
    discard = os.open(sink, os.O_WRONLY | os.O_CREAT, 0o600)
    os.dup2(discard, 1)
    yield
    os.dup2(saved, 1)
    os.close(saved)
    os.close(discard)


async def test_repeated_calls_leak_nothing(annotated_pdf, tmp_path, stdout_discarded):
    document = await PdfDocument.open(os.fspath(annotated_pdf))
    path = os.fspath(annotated_pdf)
    output = os.fspath(tmp_path / "saved.pdf")
    # AddressSanitizer keeps freed memory in quarantine: resident size says nothing there, and
    # its checks of every call need no long run.
    sanitized = "libasan" in os.environ.get("LD_PRELOAD", "")

    async def round_of_calls(times):
        for _ in range(times):
            ref = PyObjectRef(5, 0)
            repr(ref)
            document.set_removed_objects([ref])
            document.get_summary()
            run_cli(["ostrel", "inspect", path])
            await PdfDocument.open(path)
            await document.apply_strategy(["samsung"])
            (await document.save(output, True)).object_hashes
            try:
                await document.apply_strategy(["bogus"])
            except RuntimeError:
                pass

    await round_of_calls(1_000)  # warm up caches and allocator pools
    objects_before, memory_before = live_state()
    await round_of_calls(2_000 if sanitized else 10_000)
    objects_after, memory_after = live_state()
    assert objects_after - objects_before < 100
    if not sanitized:
        assert memory_after - memory_before < 1 << 20  # under 100 bytes a round of nine calls
