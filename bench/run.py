"""Benchmark runner: times ostrel side by side with plain reads of the same files.

    /root/.pyenv/versions/3.13.0/bin/python3.13 bench/run.py            # everything
    python3.13 bench/run.py --files big many --repeat 7                  # a subset
    python3.13 bench/run.py --no-build --json results.json               # keep the binaries
    python3.13 bench/run.py --files big --repeat 1 --series 20           # list big's spread

What it does, in order:
  1. installs qpdf and pdfresurrect with apt-get when they are missing (baselines);
  2. builds the bench programs (bench/*.cpp) in build/bench, Release, one target at a
     time, so a program that does not build only drops its own rows;
  3. writes the missing data files with bench/generate.py (bench/data/, git-ignored);
  4. for every file, in interleaved rounds, times the scan (scan_bench), reading the file
     whole into memory (dd with a block larger than the file) and streaming it (cat), and
     keeps the best of each; then, when their programs exist, `list` and `inspect`
     (cli_bench) against dd, pdfresurrect -q and qpdf --show-xref, and the saves and the
     samsung strategy (save_bench) against cp and dd, and the save's substring searches
     with the hand-written search against glibc's memmem (substring_bench);
  5. prints the tables with ratios, targets and the memory bound, and the 8 MB / 1 MB
     time ratio of each hostile shape.

Times of scan_bench, cli_bench and save_bench are measured inside those programs; times
of the shell baselines include starting the process (printed as "process start" so it
can be judged; about a millisecond). Files are read once before timing so every
measurement sees the page cache warm.
Standard library only.
"""

from __future__ import annotations

import argparse
import json
import os
import pathlib
import re
import resource
import shutil
import stat
import statistics
import subprocess
import sys
import time
import zlib

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent
BUILD = ROOT / "build" / "bench"
sys.path.insert(0, str(HERE))

import generate  # noqa: E402

MIB = 1 << 20
HOSTILE = ("eofs", "headers", "noendobj")
CLI_FILES = ("big", "many")  # many: the history row against list
SAVE_FILES = ("many", "packed")
SEARCH_FILES = ("big", "many", "headers-1mb", "noendobj-1mb")
SEARCH_WORKLOADS = ("endobj_walk", "stream_walk", "endstream_walk", "definitions")
SCAN_TARGETS = {"big": 3.0, "many": 6.0}  # scan time / dd time
HOSTILE_BAR = 10.0  # 8 MB time / 1 MB time
SCAN_REPEATS = 3  # scans per program run after the first round
MEMORY_LIMIT = 8 << 30  # address-space cap for the programs under test: a runaway fails, the machine lives


# --- running things --------------------------------------------------------------------

class Failed(Exception):
    pass


def limit_memory() -> None:
    resource.setrlimit(resource.RLIMIT_AS, (MEMORY_LIMIT, MEMORY_LIMIT))


def run(cmd, timeout: float, capture: bool = True, limited: bool = False, ok=(0,)) -> str:
    """Runs `cmd`; returns its standard output (or discards it). Raises Failed."""
    try:
        done = subprocess.run([str(c) for c in cmd], timeout=timeout,
                              stdout=subprocess.PIPE if capture else subprocess.DEVNULL,
                              stderr=subprocess.PIPE, text=capture,
                              preexec_fn=limit_memory if limited else None)
    except subprocess.TimeoutExpired:
        raise Failed(f"timed out after {timeout:.0f} s") from None
    if done.returncode not in ok:
        err = done.stderr if isinstance(done.stderr, str) else done.stderr.decode(errors="replace")
        raise Failed(f"exit {done.returncode}: {err.strip()[-300:]}")
    return done.stdout if capture else ""


def wall(cmd, timeout: float, ok=(0,)) -> float:
    """Elapsed seconds of one run of a shell baseline, output discarded."""
    started = time.perf_counter()
    run(cmd, timeout, capture=False, ok=ok)
    return time.perf_counter() - started


def facts(text: str) -> dict[str, float]:
    """The "name number" lines a bench program prints (a bare number counts as seconds)."""
    found = {}
    for line in text.splitlines():
        parts = line.split()
        try:
            if len(parts) == 1:
                found["seconds"] = float(parts[0])
            elif len(parts) >= 2:
                found[parts[0].rstrip(":")] = float(parts[1])
        except ValueError:
            continue
    return found


def best(samples: list[float]) -> float | None:
    return min(samples) if samples else None


# --- set-up ------------------------------------------------------------------------------

def ensure_tools() -> None:
    missing = [tool for tool in ("qpdf", "pdfresurrect") if shutil.which(tool) is None]
    if not missing:
        return
    prefix = [] if os.geteuid() == 0 else ["sudo"]
    install = prefix + ["apt-get", "install", "-y", "--no-install-recommends", *missing]
    print(f"installing {' '.join(missing)}", file=sys.stderr)
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    if subprocess.run(install, env=env).returncode != 0:
        subprocess.run(prefix + ["apt-get", "update"], env=env)
        subprocess.run(install, env=env)


def build(programs: list[str]) -> dict[str, pathlib.Path]:
    """Builds each program that has a source file; returns those that built."""
    generator = ["-G", "Ninja"] if shutil.which("ninja") else []
    subprocess.run(["cmake", "-S", ROOT, "-B", BUILD, *generator, "-DCMAKE_BUILD_TYPE=Release",
                    "-DOSTREL_BENCH=ON", "-DOSTREL_PYTHON=OFF", "-DOSTREL_TESTS=OFF"],
                   check=True, stdout=subprocess.DEVNULL)
    built = {}
    for name in programs:
        if not (HERE / f"{name}.cpp").exists():
            continue
        result = subprocess.run(["cmake", "--build", BUILD, "--target", name],
                                capture_output=True, text=True)
        if result.returncode == 0:
            built[name] = BUILD / name
        else:
            print(f"warning: {name} did not build; its rows are skipped\n"
                  f"{result.stdout[-1500:]}{result.stderr[-500:]}", file=sys.stderr)
    return built


def existing(programs: list[str]) -> dict[str, pathlib.Path]:
    return {name: BUILD / name for name in programs if (BUILD / name).exists()}


# --- measurements ------------------------------------------------------------------------

def measure_file(path: pathlib.Path, programs: dict, rounds: int, timeout: float) -> dict:
    size = path.stat().st_size
    dd = ["dd", f"if={path}", f"of={null_device()}", f"bs={size + MIB}", "status=none"]
    cat = cat_command(path)
    wall(cat, timeout)  # page cache warm
    result = {"size": size, "dd": [], "cat": [], "scan": [], "errors": []}
    scan = programs.get("scan_bench")
    inner = 1
    for r in range(rounds):
        result["dd"].append(wall(dd, timeout))
        result["cat"].append(wall(cat, timeout))
        if scan is None or (r > 0 and not result["scan"]):
            continue
        try:
            out = facts(run([scan, path, inner], timeout, limited=True))
            out["seconds"]
        except (Failed, KeyError) as failure:
            result["errors"].append(f"scan_bench: {failure!r}")
            continue
        result["scan"].append(out["seconds"])
        if r == 0:  # the peak of one scan: later rounds repeat it in one process, whose
            # allocator then keeps some freed memory around between scans
            result["peak_rss"] = int(out.get("peak_rss_bytes", 0))
        result["revisions"] = int(out.get("revisions", 0))
        result["objects"] = int(out.get("objects", 0))
        if r == 0:
            # The same repeats inside the program for every file: later scans in a process
            # reuse memory the first one faulted in, so files compared with each other (the
            # 1 MB and 8 MB of a hostile shape) must get the same number of them.
            inner = SCAN_REPEATS
    return result


def measure_cli(path: pathlib.Path, programs: dict, rounds: int, timeout: float) -> dict:
    cli = programs.get("cli_bench")
    # `read` and `scan` are cli_bench's in-process baselines, timed the same way as the commands.
    out = {"list": [], "inspect": [], "history": [], "read": [], "scan": [], "pdfresurrect": [],
           "qpdf_xref": [], "qpdf_check": [], "errors": []}
    for _ in range(rounds):
        if cli:
            for command in ("read", "scan", "list", "inspect", "history"):
                try:
                    out[command].append(facts(run([cli, command, path], timeout, limited=True))["seconds"])
                except (Failed, KeyError) as failure:
                    out["errors"].append(f"cli_bench {command}: {failure!r}")
        for name, cmd in (("pdfresurrect", ["pdfresurrect", "-q", path]),
                          ("qpdf_xref", ["qpdf", "--show-xref", path]),
                          ("qpdf_check", ["qpdf", "--check", path])):
            if shutil.which(cmd[0]):
                try:
                    # qpdf --check ends with 3 when it found only warnings.
                    out[name].append(wall(cmd, timeout, ok=(0, 3) if name == "qpdf_check" else (0,)))
                except Failed as failure:
                    out["errors"].append(f"{cmd[0]}: {failure}")
    return out


# `history` against `list` of the same file, per file.
HISTORY_LIST_BAR = {"big": 2.0, "many": 3.0}


OBJECT_STREAM = re.compile(rb"<<([^>]*/Type\s*/ObjStm[^>]*)>>\s*stream\r?\n")
LENGTH = re.compile(rb"/Length\s+(\d+)")


def inflate_object_streams(path: pathlib.Path) -> float:
    """Seconds to inflate every object stream of the file once (zlib, in this process); a
    surgical save must unpack them and may cost that much more."""
    data = path.read_bytes()
    view = memoryview(data)
    streams = [(match.end(), int(LENGTH.search(match[1])[1]))
               for match in OBJECT_STREAM.finditer(data)]
    started = time.perf_counter()
    for start, length in streams:
        zlib.decompress(view[start:start + length])
    return time.perf_counter() - started


SAVE_KEYS = {"surgical": "surgical", "truncation": "truncation", "samsung": "samsung"}


def measure_save(path: pathlib.Path, programs: dict, rounds: int, timeout: float) -> dict:
    save = programs.get("save_bench")
    out_dir = generate.DATA / "out"
    out_dir.mkdir(exist_ok=True)
    target = out_dir / f"{path.stem}.out.pdf"
    out = {"cp": [], "cp_sync": [], "errors": [], **{key: [] for key in SAVE_KEYS}}
    cp_sync = ["sh", "-c", 'cp "$1" "$2" && sync "$2"', "cp", path, target]
    out["inflate"] = [inflate_object_streams(path) for _ in range(rounds)]
    for _ in range(rounds):
        out["cp"].append(wall(["cp", path, target], timeout))
        target.unlink(missing_ok=True)
        out["cp_sync"].append(wall(cp_sync, timeout))  # a save flushes its output too
        target.unlink(missing_ok=True)
        if not save:
            continue
        try:
            printed = facts(run([save, path, target, 1], timeout, limited=True))
        except Failed as failure:
            out["errors"].append(f"save_bench: {failure}")
            continue
        finally:
            target.unlink(missing_ok=True)
        out["peak_rss"] = max(out.get("peak_rss", 0), int(printed.get("peak_rss_bytes", 0)))
        for key, word in SAVE_KEYS.items():
            values = [v for k, v in printed.items() if word in k]
            if values:
                out[key].append(values[0])
    return out


def measure_search(path: pathlib.Path, programs: dict, rounds: int, timeout: float) -> dict:
    """The save's searches, each with find_substring and with memmem, best of the rounds."""
    try:
        printed = facts(run([programs["substring_bench"], path, rounds], timeout, limited=True))
    except Failed as failure:
        return {"errors": [f"substring_bench: {failure}"]}
    return {"errors": [], **printed}


# A large file that costs no disk: a hole of SPARSE_HOLE bytes, then a small incremental PDF.
SPARSE_HOLE = 5 << 30
SPARSE_TAIL = b"""%PDF-1.7
1 0 obj
<< /Type /Catalog /Pages 2 0 R >>
endobj
2 0 obj
<< /Type /Pages /Kids [3 0 R] /Count 1 >>
endobj
3 0 obj
<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>
endobj
trailer
<< /Size 4 /Root 1 0 R >>
%%EOF
3 0 obj
<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [4 0 R] >>
endobj
4 0 obj
<< /Type /Annot /Subtype /Ink /InkList [[1 2 3 4]] >>
endobj
trailer
<< /Size 5 /Root 1 0 R >>
%%EOF
"""
SPARSE_PEAK_BAR = 64 * MIB  # plus what the document keeps, a few hundred kB here


SERIES_FILE = "big"
SERIES_SPREAD_BAR = 1.5  # the slowest run of the series / its median
SERIES_CAT_BAR = 1.5  # list / cat, medians


def null_device() -> str:
    """Where the baselines' copies go: a null device of the bench's own in its data folder, so
    that a run as root never writes to the system's; the system's only where this process may
    not make one."""
    null = generate.DATA / "null"
    if not null.is_char_device():
        generate.DATA.mkdir(parents=True, exist_ok=True)
        null.unlink(missing_ok=True)
        try:
            os.mknod(null, 0o600 | stat.S_IFCHR, os.makedev(1, 3))
        except PermissionError:
            return os.devnull
    return str(null)


def cat_command(path: pathlib.Path) -> list:
    return ["sh", "-c", 'exec cat "$1" > "$2"', "cat", path, null_device()]


def measure_series(path: pathlib.Path, programs: dict, runs: int, timeout: float) -> dict:
    """`list` run after run in fresh processes, each beside a cat of the same file: how
    steady its time is, and how it compares with reading the file."""
    out = {"list": [], "cat": [], "errors": []}
    cli = programs.get("cli_bench")
    if not cli:
        return out
    cat = cat_command(path)
    wall(cat, timeout)  # page cache warm
    for _ in range(runs):
        out["cat"].append(wall(cat, timeout))
        try:
            out["list"].append(facts(run([cli, "list", path], timeout, limited=True))["seconds"])
        except (Failed, KeyError) as failure:
            out["errors"].append(f"cli_bench list: {failure!r}")
    return out


def sparse_file() -> pathlib.Path:
    path = generate.DATA / "sparse-5gib.pdf"
    if not path.exists() or path.stat().st_size != SPARSE_HOLE + len(SPARSE_TAIL):
        generate.DATA.mkdir(parents=True, exist_ok=True)
        with open(path, "wb") as f:
            f.truncate(SPARSE_HOLE)
            f.seek(SPARSE_HOLE)
            f.write(SPARSE_TAIL)
    return path


def seconds_and_peak(cmd, timeout: float) -> tuple[float, int]:
    """The seconds a bench program prints, and the peak resident memory of its process."""
    child = PeakPopen([str(c) for c in cmd], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             preexec_fn=limit_memory)
    try:
        stdout, stderr = child.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        child.kill()
        child.communicate()
        raise Failed(f"timed out after {timeout:.0f} s") from None
    if child.returncode != 0:
        raise Failed(f"exit {child.returncode}: {stderr.decode(errors='replace').strip()[-300:]}")
    return facts(stdout.decode())["seconds"], child.peak_rss


class PeakPopen(subprocess.Popen):
    """A Popen that keeps the peak resident memory of its reaped child (ru_maxrss, bytes)."""
    peak_rss = 0

    def _try_wait(self, wait_flags):
        pid, status, usage = os.wait4(self.pid, wait_flags)
        if pid == self.pid:
            self.peak_rss = usage.ru_maxrss * 1024
        return pid, status


def measure_sparse(programs: dict, rounds: int, timeout: float) -> dict:
    """list and extract of a 5 GiB sparse file: time against cat, peak memory of the process."""
    path = sparse_file()
    out = {"size": path.stat().st_size, "cat": [], "list": [], "extract": [], "errors": []}
    cli = programs.get("cli_bench")
    null = pathlib.Path(f"{path}.null")  # extract writes through a private null device
    if cli and not null.is_char_device():
        null.unlink(missing_ok=True)
        try:
            os.mknod(null, 0o600 | stat.S_IFCHR, os.makedev(1, 3))
        except OSError as failure:
            out["errors"].append(f"no null device for extract: {failure}")
    cat = cat_command(path)
    for _ in range(rounds):
        out["cat"].append(wall(cat, timeout))
        if not cli:
            continue
        for command in ("list", "extract"):
            if command == "extract" and not null.is_char_device():
                continue
            try:
                seconds, peak = seconds_and_peak([cli, command, path], timeout)
            except (Failed, KeyError) as failure:
                out["errors"].append(f"cli_bench {command}: {failure!r}")
                continue
            out[command].append(seconds)
            out[f"{command}_peak"] = max(out.get(f"{command}_peak", 0), peak)
    return out


# --- report --------------------------------------------------------------------------------

def fmt_s(value: float | None) -> str:
    return "-" if value is None else f"{value * 1000:9.1f} ms"


def fmt_x(num: float | None, den: float | None) -> str:
    return "-" if num is None or not den else f"{num / den:6.2f}x"


def verdict(ok: bool | None) -> str:
    return "" if ok is None else ("ok" if ok else "MISSED")


def report(results: dict, spawn: float) -> list[str]:
    load = " ".join(f"{x:.2f}" for x in os.getloadavg())
    lines = [f"process start (included in dd, cat, cp, pdfresurrect, qpdf): {spawn * 1000:.1f} ms; "
             f"load average at the end: {load} on {os.cpu_count()} cores (other work skews times)",
             "", "Scan against reading the file (best of the rounds)",
             f"{'file':14} {'size MB':>9} {'scan':>12} {'dd':>12} {'cat':>12} {'scan/dd':>8} "
             f"{'scan/cat':>8} {'peak MB':>8} {'bound MB':>8} {'revs':>7} {'objects':>8}  verdict"]
    for name, r in results["files"].items():
        scan, dd, cat = best(r["scan"]), best(r["dd"]), best(r["cat"])
        bound = 1.3 * r["size"] + 50 * MIB
        peak = r.get("peak_rss")
        checks = []
        if scan is not None and name in SCAN_TARGETS:
            checks.append(scan / dd <= SCAN_TARGETS[name])
        if peak is not None:
            checks.append(peak <= bound)
        ok = all(checks) if checks else None
        lines.append(
            f"{name:14} {r['size'] / 1e6:9.1f} {fmt_s(scan):>12} {fmt_s(dd):>12} {fmt_s(cat):>12} "
            f"{fmt_x(scan, dd):>8} {fmt_x(scan, cat):>8} "
            f"{'-' if peak is None else f'{peak / 1e6:8.1f}':>8} {bound / 1e6:8.1f} "
            f"{r.get('revisions', '-'):>7} {r.get('objects', '-'):>8}  {verdict(ok)}")
        lines += [f"    {error}" for error in r["errors"]]
    lines.append("targets: scan/dd <= " + ", ".join(f"{k} {v:g}" for k, v in SCAN_TARGETS.items())
                 + "; peak (of one scan in a fresh process) <= 1.3 x size + 50 MiB")

    lines += ["", f"Hostile shapes: 8 MB scan time / 1 MB scan time (bar: <= {HOSTILE_BAR:g}; "
                  "linear is 8, quadratic 64)"]
    for shape in HOSTILE:
        small, large = results["files"].get(f"{shape}-1mb"), results["files"].get(f"{shape}-8mb")
        if not small or not large:
            continue
        t1, t8 = best(small["scan"]), best(large["scan"])
        ok = None if t1 is None or t8 is None else t8 / t1 <= HOSTILE_BAR
        lines.append(f"{shape:14} 1 MB {fmt_s(t1):>12}   8 MB {fmt_s(t8):>12}   "
                     f"ratio {fmt_x(t8, t1):>8}  {verdict(ok)}")

    for name, c in results.get("cli", {}).items():
        dd, read = best(results["files"][name]["dd"]), best(c["read"])
        scan = best(c["scan"]) or best(results["files"][name]["scan"])
        pdfr, xref = best(c["pdfresurrect"]), best(c["qpdf_xref"])
        lines += ["", f"Command line on {name} (read and scan: the same work timed inside cli_bench)",
                  f"{'command':22} {'time':>12} {'/dd':>8} {'/read':>8} {'/scan':>8} "
                  f"{'/pdfresurrect':>14} {'/qpdf xref':>11}  target"]
        for command, target, ok in (
                ("list", "<= 1.1x scan, <= 0.5x pdfresurrect",
                 lambda t: (scan is None or t <= 1.1 * scan) and (pdfr is None or t <= 0.5 * pdfr)),
                ("inspect", "<= 2x dd", lambda t: t <= 2 * dd)):
            t = best(c[command])
            lines.append(f"{'ostrel ' + command:22} {fmt_s(t):>12} {fmt_x(t, dd):>8} "
                         f"{fmt_x(t, read):>8} {fmt_x(t, scan):>8} {fmt_x(t, pdfr):>14} "
                         f"{fmt_x(t, xref):>11}  {target} {verdict(None if t is None else ok(t))}")
        for label, t in (("read (in process)", read), ("scan (in process)", best(c["scan"])),
                         ("pdfresurrect -q", pdfr), ("qpdf --show-xref", xref)):
            lines.append(f"{label:22} {fmt_s(t):>12} {fmt_x(t, dd):>8} {fmt_x(t, read):>8} "
                         f"{fmt_x(t, scan):>8}")
        history, listing, check = best(c["history"]), best(c["list"]), best(c["qpdf_check"])
        bar = HISTORY_LIST_BAR.get(name)
        if history is not None and bar is not None:
            ok = (listing is None or history <= bar * listing) and (check is None or history <= 0.25 * check)
            lines.append(f"{'ostrel history --json':22} {fmt_s(history):>12} /list {fmt_x(history, listing):>8} "
                         f"/qpdf --check ({fmt_s(check)}) {fmt_x(history, check):>8}  "
                         f"<= {bar:g}x list, <= 0.25x qpdf --check {verdict(ok)}")
        lines += [f"    {error}" for error in c["errors"]]

    for name, s in results.get("save", {}).items():
        dd, cp, cp_sync = best(results["files"][name]["dd"]), best(s["cp"]), best(s["cp_sync"])
        lines += ["", f"Saves on {name} (saves fsync their output; cp does not, cp+sync does)",
                  f"{'operation':22} {'time':>12} {'/cp':>8} {'/dd':>8} {'/cp+sync':>9}  target",
                  f"{'cp':22} {fmt_s(cp):>12}", f"{'cp+sync':22} {fmt_s(cp_sync):>12}"]
        inflate = best(s["inflate"]) or 0.0
        if inflate:
            lines.append(f"{'inflate object streams':22} {fmt_s(inflate):>12}")
        for key, target, ok in (("surgical", "<= 3x cp + inflate",
                                 lambda t: t <= 3 * cp + inflate),
                                ("truncation", "<= 1.5x cp", lambda t: t <= 1.5 * cp),
                                ("samsung", "<= 2x dd", lambda t: t <= 2 * dd)):
            t = best(s[key])
            lines.append(f"{key:22} {fmt_s(t):>12} {fmt_x(t, cp):>8} {fmt_x(t, dd):>8} "
                         f"{fmt_x(t, cp_sync):>9}  "
                         f"{target} {verdict(None if t is None else ok(t))}")
        if s.get("peak_rss"):
            lines.append(f"peak memory of save_bench (scan included): {s['peak_rss'] / 1e6:.1f} MB")
        lines += [f"    {error}" for error in s["errors"]]

    if results.get("search"):
        lines += ["", "The save's substring searches: find_substring against glibc's memmem "
                      "(kept only while it is not slower)",
                  f"{'file':14} {'workload':16} {'own':>12} {'memmem':>12} {'own/memmem':>11}"]
    for name, s in results.get("search", {}).items():
        for workload in SEARCH_WORKLOADS:
            own, theirs = s.get(f"{workload}_own_seconds"), s.get(f"{workload}_memmem_seconds")
            if own is None or theirs is None:
                continue
            lines.append(f"{name:14} {workload:16} {fmt_s(own):>12} {fmt_s(theirs):>12} "
                         f"{fmt_x(own, theirs):>11}  {verdict(own <= theirs)}")
        lines += [f"    {error}" for error in s["errors"]]
    series = results.get("series")
    if series and series["list"]:
        times, cats = sorted(series["list"]), sorted(series["cat"])
        median, cat = statistics.median(times), statistics.median(cats)
        spread_ok = times[-1] <= SERIES_SPREAD_BAR * median
        lines += ["", f"Series of {len(times)} runs of list {SERIES_FILE}, each in a fresh process beside "
                      "a cat of the file (list timed inside cli_bench; cat includes its process start)",
                  f"{'':8} {'best':>10} {'median':>10} {'worst':>10} {'worst/median':>13}",
                  f"{'list':8} {fmt_s(times[0]):>10} {fmt_s(median):>10} {fmt_s(times[-1]):>10} "
                  f"{fmt_x(times[-1], median):>13}  <= {SERIES_SPREAD_BAR:g} {verdict(spread_ok)}",
                  f"{'cat':8} {fmt_s(cats[0]):>10} {fmt_s(cat):>10} {fmt_s(cats[-1]):>10} "
                  f"{fmt_x(cats[-1], cat):>13}",
                  f"list / cat: medians {fmt_x(median, cat)}, best {fmt_x(times[0], cats[0])}  "
                  f"(bar: medians <= {SERIES_CAT_BAR:g}) {verdict(median <= SERIES_CAT_BAR * cat)}",
                  "list, in order: " + " ".join(f"{t * 1000:.0f}" for t in series["list"]) + " ms"]
        lines += [f"    {error}" for error in series["errors"]]
    sparse = results.get("sparse")
    if sparse:
        cat = best(sparse["cat"])
        lines += ["", f"Sparse file of {sparse['size'] / 2**30:.1f} GiB (a hole, then a small "
                      "incremental PDF): peak memory of the process and time against cat",
                  f"{'command':22} {'time':>12} {'/cat':>8} {'peak MB':>9}  target",
                  f"{'cat':22} {fmt_s(cat):>12}"]
        for command, factor in (("list", 2.0), ("extract", None)):
            t, peak = best(sparse[command]), sparse.get(f"{command}_peak")
            ok = None if t is None or peak is None else (
                peak <= SPARSE_PEAK_BAR and (factor is None or t <= factor * cat))
            target = f"peak <= {SPARSE_PEAK_BAR // MIB} MiB" + (f", <= {factor:g}x cat" if factor else "")
            lines.append(f"{'ostrel ' + command:22} {fmt_s(t):>12} {fmt_x(t, cat):>8} "
                         f"{'-' if peak is None else f'{peak / 1e6:9.1f}':>9}  {target} {verdict(ok)}")
        lines += [f"    {error}" for error in sparse["errors"]]
    return lines


def main() -> None:
    parser = argparse.ArgumentParser(description="Times ostrel against plain reads of the same files.")
    parser.add_argument("--files", nargs="*", default=list(generate.FILES), metavar="NAME",
                        help="data files to use (default: all; see generate.py --list)")
    parser.add_argument("--repeat", type=int, default=5, help="rounds per file (best is kept)")
    parser.add_argument("--timeout", type=float, default=600, help="seconds allowed per run")
    parser.add_argument("--no-build", action="store_true", help="use the programs already built")
    parser.add_argument("--no-install", action="store_true", help="do not apt-get baselines")
    parser.add_argument("--json", type=pathlib.Path, help="also write the raw samples here")
    parser.add_argument("--series", type=int, default=0, metavar="N",
                        help=f"also time `list {SERIES_FILE}` N times, one process each, for its spread")
    parser.add_argument("--sparse", action="store_true",
                        help="also list and extract a 5 GiB sparse file (no disk; minutes of reading)")
    args = parser.parse_args()
    os.environ["OSTREL_BENCH_NULL"] = null_device()  # where cli_bench sends its reports
    unknown = [name for name in args.files if name not in generate.FILES]
    if unknown:
        parser.error(f"unknown file {unknown[0]!r}; choose from {', '.join(generate.FILES)}")

    if not args.no_install:
        ensure_tools()
    names = ["scan_bench", "cli_bench", "save_bench", "substring_bench"]
    programs = existing(names) if args.no_build else build(names)
    print("programs: " + (", ".join(programs) or "none"), file=sys.stderr)
    paths = generate.generate(args.files)
    spawn = min(wall(["true"], 10) for _ in range(20))

    results: dict = {"files": {}, "cli": {}, "save": {}, "search": {}}
    for name, path in paths.items():
        print(f"measuring {name}", file=sys.stderr)
        results["files"][name] = measure_file(path, programs, args.repeat, args.timeout)
        if name in CLI_FILES and (programs.get("cli_bench") or shutil.which("pdfresurrect")):
            results["cli"][name] = measure_cli(path, programs, args.repeat, args.timeout)
        if name in SAVE_FILES and programs.get("save_bench"):
            results["save"][name] = measure_save(path, programs, args.repeat, args.timeout)
        if name in SEARCH_FILES and programs.get("substring_bench"):
            results["search"][name] = measure_search(path, programs, args.repeat, args.timeout)
    if args.series > 0:
        print(f"measuring a series of list {SERIES_FILE}", file=sys.stderr)
        series_path = generate.generate([SERIES_FILE])[SERIES_FILE]
        results["series"] = measure_series(series_path, programs, args.series, args.timeout)
    if args.sparse:
        print("measuring sparse-5gib", file=sys.stderr)
        results["sparse"] = measure_sparse(programs, min(args.repeat, 3), args.timeout)
    print("\n".join(report(results, spawn)))
    if args.json:
        args.json.write_text(json.dumps({"process_start": spawn, **results}, indent=2))


if __name__ == "__main__":
    main()
