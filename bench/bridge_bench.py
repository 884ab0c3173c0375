"""The asyncio bridge: what an awaitable costs, and whether work runs in parallel.

    .venv/bin/python bench/bridge_bench.py [BIG_PDF]

1. Overhead: awaiting PdfDocument.open on a small file, against reading the same
   file synchronously in Python (open + read), both repeated many times; the
   difference per call is what the bridge and the scan add (target: under 100 us).
2. Parallelism: asyncio.gather of 8 opens of the big benchmark file, against the same
   8 opens awaited one after another (target: gather at least 1.7x faster on 2 cores,
   which needs the work to run without the interpreter lock).
"""

import asyncio
import os
import pathlib
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "python"))

from ostrel import PdfDocument  # noqa: E402
from pdf_fixtures import base_document  # noqa: E402


def best(times):
    return min(times)


async def overhead(path, rounds=2000, repeat=5):
    async_times, sync_times = [], []
    for _ in range(repeat):
        started = time.perf_counter()
        for _ in range(rounds):
            await PdfDocument.open(path)
        async_times.append((time.perf_counter() - started) / rounds)
        started = time.perf_counter()
        for _ in range(rounds):
            with open(path, "rb") as file:
                file.read()
        sync_times.append((time.perf_counter() - started) / rounds)
    return best(async_times), best(sync_times)


async def parallelism(path, count=8, repeat=3):
    gathered, sequential = [], []
    for _ in range(repeat):
        started = time.perf_counter()
        await asyncio.gather(*(PdfDocument.open(path) for _ in range(count)))
        gathered.append(time.perf_counter() - started)
        started = time.perf_counter()
        for _ in range(count):
            await PdfDocument.open(path)
        sequential.append(time.perf_counter() - started)
    return best(gathered), best(sequential)


async def main():
    big = sys.argv[1] if len(sys.argv) > 1 else str(HERE / "data" / "big.pdf")
    with tempfile.TemporaryDirectory() as folder:
        small = os.path.join(folder, "small.pdf")
        base_document().write(small)
        awaited, read = await overhead(small)
        print(f"small file ({os.path.getsize(small)} bytes): await open {awaited * 1e6:.1f} us, "
              f"plain read {read * 1e6:.1f} us, bridge and scan add {(awaited - read) * 1e6:.1f} us "
              f"(target < 100 us)")
    if not os.path.exists(big):
        print(f"{big} is missing: run bench/generate.py first")
        return
    gathered, sequential = await parallelism(big)
    print(f"8 opens of {os.path.getsize(big) / 1e6:.0f} MB: gather {gathered * 1e3:.0f} ms, one after another "
          f"{sequential * 1e3:.0f} ms, speed-up {sequential / gathered:.2f}x on {os.cpu_count()} cores "
          f"(target >= 1.7x)")


if __name__ == "__main__":
    asyncio.run(main())
