"""Times the `ostrel` shell command's reports on the 8 MB file of %%EOF lines.

    .venv/bin/python bench/shell_output.py [--repeat N] [--file NAME]

Runs `list --json`, `list` and `inspect` (and `inspect --json`) of the installed
package under /usr/bin/time -v with standard output going to a file in a
temporary folder and prints elapsed seconds and peak resident memory; beside
each, as its baseline, `cat` copies the report it wrote to the same kind of
file (the cost of the bytes alone), and the ratio to it is printed. Bars: `list --json` at most 10 s and 600 MB, `list` and `inspect` at
most 6 s each. Runs are capped at 4 GiB of address space and 120 s.
"""

from __future__ import annotations

import argparse
import os
import pathlib
import re
import resource
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import generate  # noqa: E402

OSTREL = pathlib.Path(sys.executable).parent / "ostrel"
COMMANDS = {
    "list --json": (["list", "--json"], 10.0, 600),
    "list": (["list"], 6.0, None),
    "inspect": (["inspect"], 6.0, None),
    "inspect --json": (["inspect", "--json"], None, None),
}


def limit_memory() -> None:
    cap = 4 << 30
    resource.setrlimit(resource.RLIMIT_AS, (cap, cap))


def timed(cmd: list[str], out: pathlib.Path) -> tuple[float, float]:
    """Elapsed seconds and peak resident MB of `cmd`, its output written to `out`."""
    with open(out, "wb") as sink:
        done = subprocess.run(["/usr/bin/time", "-v", *cmd], stdout=sink, stderr=subprocess.PIPE,
                              text=True, timeout=120, preexec_fn=limit_memory)
    if done.returncode != 0:
        raise SystemExit(f"{' '.join(cmd)} failed: {done.stderr[-400:]}")
    elapsed = re.search(r"Elapsed \(wall clock\) time .*: (?:(\d+):)?(\d+):([\d.]+)", done.stderr)
    hours, minutes, seconds = elapsed.groups()
    wall = int(hours or 0) * 3600 + int(minutes) * 60 + float(seconds)
    peak_kb = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", done.stderr).group(1))
    return wall, peak_kb / 1024


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--repeat", type=int, default=1, help="rounds; the best of each is kept")
    parser.add_argument("--file", default="eofs-8mb", help="a data file name of generate.py")
    options = parser.parse_args()
    source = generate.generate([options.file], quiet=True)[options.file]

    print(f"{options.file}: {source.stat().st_size} bytes")
    print(f"{'command':16} {'seconds':>8} {'peak MB':>8} {'report MB':>9} {'x cat':>7}  bar")
    with tempfile.TemporaryDirectory() as folder:
        report, copy = pathlib.Path(folder) / "report", pathlib.Path(folder) / "copy"
        for name, (args, bar_s, bar_mb) in COMMANDS.items():
            cmd = [os.fspath(OSTREL), *args, os.fspath(source)]
            wall, peak = min((timed(cmd, report) for _ in range(options.repeat)), key=lambda r: r[0])
            # Baseline, side by side: copying the report's bytes to the same kind of file.
            base = min(timed(["cat", os.fspath(report)], copy)[0] for _ in range(options.repeat))
            verdicts = []
            if bar_s is not None:
                verdicts.append(f"<= {bar_s:g} s {'ok' if wall <= bar_s else 'MISSED'}")
            if bar_mb is not None:
                verdicts.append(f"<= {bar_mb} MB {'ok' if peak <= bar_mb else 'MISSED'}")
            size_mb = report.stat().st_size / 1e6
            ratio = f"{wall / base:7.1f}" if base > 0 else "      -"
            print(f"{name:16} {wall:8.2f} {peak:8.0f} {size_mb:9.0f} {ratio}  {', '.join(verdicts)}")


if __name__ == "__main__":
    main()
