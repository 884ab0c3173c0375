"""The package's records: what reading every revision's objects costs beside the scan.

    .venv/bin/python bench/records_bench.py [PDF]     # default: bench/data/many.pdf

Times, side by side in one run (best of 5 rounds): the scan (awaiting
ostrel.open), the native call that hands over every revision with its
definitions (_ext.records), and the package's records built from it
(Document.revisions, then Document.objects). Prints each time and its ratio
to the scan; the records are read after the scan, so their cost adds to it.
"""

import asyncio
import pathlib
import sys
import time

import ostrel
from ostrel import _ext

HERE = pathlib.Path(__file__).resolve().parent


def timed(action, rounds=5):
    times = []
    for _ in range(rounds):
        started = time.perf_counter()
        action()
        times.append(time.perf_counter() - started)
    return min(times)


def main() -> None:
    path = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else HERE / "data" / "many.pdf"
    scan = timed(lambda: ostrel.open_sync(path))
    document = ostrel.open_sync(path)
    native = timed(lambda: _ext.records(document.core))
    package = timed(lambda: ostrel.Document(document.core, path).revisions)

    def objects():
        fresh = ostrel.Document(document.core, path)
        fresh.revisions
        return fresh.objects

    with_objects = timed(objects)
    definitions = sum(len(revision.objects) for revision in document.revisions)
    print(f"file {path.name}: {len(document.revisions)} revisions, {definitions} definitions")
    for name, seconds in [("scan (ostrel.open)", scan), ("_ext.records", native),
                          ("Document.revisions", package),
                          ("Document.revisions + objects", with_objects)]:
        print(f"{name:30} {seconds * 1000:9.1f} ms  {seconds / scan:6.2f}x scan")


if __name__ == "__main__":
    asyncio.run(asyncio.sleep(0))  # the event loop machinery is imported before timing
    main()
