"""The worker pool across fork() and interpreter exit, and when memory runs out."""

import os
import subprocess
import sys
import textwrap
import threading

import pytest


# The sanitizer build reserves terabytes of shadow memory at start: a cap on the address
# space cannot be tested there (and makes the process fail to start).
needs_address_space_cap = pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""),
                                             reason="address-space caps and the sanitizer exclude each other")


def run_python(code, timeout=60):
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True,
                          text=True, timeout=timeout)


def test_a_forked_child_has_a_pool_of_its_own(annotated_pdf):
    result = run_python(f"""
        import asyncio, os
        from ostrel.ostrel_core import PdfDocument
        path = {os.fspath(annotated_pdf)!r}
        async def opened():
            return await asyncio.wait_for(PdfDocument.open(path), 10)
        def revisions():
            return asyncio.run(opened()).get_summary().split("\\n")[1]
        print("parent", revisions(), flush=True)
        child = os.fork()
        if child == 0:
            print("child", revisions(), flush=True)  # then exits through the exit hook
        else:
            _, status = os.waitpid(child, 0)
            print("child status", status, flush=True)
            print("parent again", revisions(), flush=True)
    """)
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert lines[0] == "parent Revisions: 3"
    assert sorted(lines[1:]) == ["child Revisions: 3", "child status 0", "parent again Revisions: 3"]


def test_a_forked_child_exits_cleanly_without_using_the_pool(annotated_pdf):
    result = run_python(f"""
        import asyncio, os, sys
        from ostrel.ostrel_core import PdfDocument
        async def opened():
            return await PdfDocument.open({os.fspath(annotated_pdf)!r})
        asyncio.run(opened())
        child = os.fork()
        if child == 0:
            sys.exit(0)  # runs the exit hook in the child
        _, status = os.waitpid(child, 0)
        print(status)
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "0\n"


def test_multiprocessing_pool_with_fork(annotated_pdf):
    result = run_python(f"""
        import asyncio, multiprocessing
        from ostrel.ostrel_core import PdfDocument
        path = {os.fspath(annotated_pdf)!r}
        async def opened():
            return await asyncio.wait_for(PdfDocument.open(path), 10)
        def revisions(_):
            return asyncio.run(opened()).get_summary().split("\\n")[1]
        if __name__ == "__main__":
            revisions(0)  # the parent's pool is running when the workers fork
            with multiprocessing.get_context("fork").Pool(2) as pool:
                print(sorted(set(pool.map(revisions, range(8)))))
    """, timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "['Revisions: 3']\n"


def test_exit_does_not_wait_for_an_open_that_waits_for_a_writer(tmp_path):
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    result = run_python(f"""
        import asyncio, sys
        from ostrel.ostrel_core import PdfDocument
        async def main():
            future = PdfDocument.open({os.fspath(fifo)!r})
            await asyncio.sleep(0.1)
            future.cancel()
            PdfDocument.open({os.fspath(fifo)!r})  # left running
            await asyncio.sleep(0.1)
        asyncio.run(main())
        sys.exit(0)
    """, timeout=30)
    assert result.returncode == 0, result.stderr


# Runs `body` in a child whose address space is capped a little above what it uses once the
# pool and the module are up; `big` is a source far larger than the cap.
MEMORY_PRELUDE = """
    import asyncio, resource, sys
    from ostrel.ostrel_core import PdfDocument, run_cli
    small, big = sys.argv[1], sys.argv[2]
    async def opened(path):
        return await PdfDocument.open(path)
    asyncio.run(opened(small))  # starts the pool before the cap
    with open("/proc/self/status") as status:
        used = next(int(l.split()[1]) for l in status if l.startswith("VmSize:")) * 1024
    resource.setrlimit(resource.RLIMIT_AS, (used + (256 << 20), resource.RLIM_INFINITY))
"""


def run_capped(body, small, big):
    code = textwrap.dedent(MEMORY_PRELUDE) + textwrap.dedent(body)
    return subprocess.run([sys.executable, "-c", code, os.fspath(small), os.fspath(big)],
                          capture_output=True, text=True, timeout=60)


@pytest.fixture
def huge_pipe(tmp_path):
    """A FIFO with a gibibyte behind it: a scan reads a file through a window, whatever its
    size, but a pipe whole, so this one takes more memory than the capped children have."""
    path = tmp_path / "huge.pdf"
    os.mkfifo(path)

    def feed():
        try:
            with open(path, "wb") as fifo:  # waits for a reader
                chunk = bytes(1 << 20)
                for _ in range(1024):
                    fifo.write(chunk)
        except BrokenPipeError:  # the reader gave up
            pass

    feeder = threading.Thread(target=feed, daemon=True)
    feeder.start()
    yield path
    # A test that never read it: let the writer's open return, then leave.
    reader = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
    os.close(reader)
    feeder.join(10)


@needs_address_space_cap
@pytest.mark.parametrize("body, expected", [
    ("""
        try:
            asyncio.run(opened(big))
        except MemoryError as error:
            print("MemoryError", type(error.__context__).__name__)
     """, "MemoryError NoneType"),
    ("""
        try:
            run_cli(["ostrel", "list", big])
        except MemoryError as error:
            print("MemoryError", error)
     """, "MemoryError out of memory"),
])
def test_out_of_memory_is_memory_error(annotated_pdf, huge_pipe, body, expected):
    result = run_capped(body, annotated_pdf, huge_pipe)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == expected


@needs_address_space_cap
def test_the_shell_says_out_of_memory(huge_pipe):
    result = subprocess.run(["bash", "-c", 'ulimit -v 1000000; exec "$@"', "ostrel", sys.executable,
                             "-m", "ostrel", "list", os.fspath(huge_pipe)],
                            capture_output=True, text=True, timeout=60)
    assert result.returncode == 1
    assert result.stderr == "ostrel: out of memory\n"


@needs_address_space_cap
def test_a_future_is_resolved_when_memory_runs_out_as_it_is_handed_back(annotated_pdf,
                                                                        huge_pipe, tmp_path):
    # The open reads a FIFO, so it ends only once this thread writes the file into it, after
    # taking all the address space that is left: the outcome (a document or MemoryError) is
    # handed over while nothing is left. Once memory is back, the future must be done.
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    result = run_capped(f"""
        import os, time
        async def main():
            content = open({os.fspath(annotated_pdf)!r}, "rb").read()
            future = PdfDocument.open({os.fspath(fifo)!r})
            writer = os.open({os.fspath(fifo)!r}, os.O_WRONLY)
            hog = []
            for size in [64 << 20 >> shift for shift in range(27)] + list(range(480, -1, -8)):
                while True:
                    try:
                        hog.append(bytes(size) if size < 512 else bytearray(size))
                    except MemoryError:
                        break
            os.write(writer, content)
            os.close(writer)
            time.sleep(1)  # the worker hands its outcome over while nothing is left
            del hog
            try:
                await asyncio.wait_for(future, 10)
            except MemoryError:
                pass
            except TimeoutError:
                print("pending")
                return
            print("resolved")
        asyncio.run(main())
    """, annotated_pdf, huge_pipe)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "resolved\n"
