"""Collection triage: `ostrel triage` on a folder of 10,000 small real-tool PDFs and on
the two large bench files, against per-file baselines run side by side.

    .venv/bin/python bench/triage_bench.py [--repeat N] [--sample N]

Needs the project's .venv (ostrel and PyMuPDF). Writes the folder once into
bench/data/triage-10k/ (git-ignored): each file is one of a handful of PyMuPDF
documents (one to four pages, text, some with images) with one incremental save of
its own on top (an ink, stamp or text annotation at its own place), so no two files
are alike. The large files come from generate.py.

Rows (best of --repeat rounds, all in the same run):
  triage --jobs 1, triage (all cores)   files per second on the folder
  triage --jobs 1 --no-history          the same without each file's history (what it costs)
  list --json per file, qpdf --check per file, pdfresurrect -q per file
                                        files per second on --sample files of it
  triage big many [--no-history]        seconds, against list big + list many (and, with
                                        the history in the records, history big + history many)

Each row gives wall seconds and processor seconds (user + system of all threads):
on a machine shared with other work the wall time of a run depends on the load,
so the per-core rate is the files over the processor seconds of `--jobs 1`.
"""

from __future__ import annotations

import argparse
import io
import os
import pathlib
import random
import resource
import shutil
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
FOLDER = HERE / "data" / "triage-10k"
FILES = 10_000
BASES = 6

sys.path.insert(0, str(HERE))
import generate  # noqa: E402


def ostrel_command() -> list[str]:
    return [sys.executable, "-m", "ostrel"]


def base_documents() -> list[bytes]:
    import pymupdf

    rng = random.Random(12)
    bases = []
    for shape in range(BASES):
        document = pymupdf.open()
        for number in range(1 + shape % 4):
            page = document.new_page()
            for line in range(rng.randrange(5, 30)):
                words = " ".join(rng.choice(generate.WORDS) for _ in range(rng.randrange(4, 12)))
                page.insert_text((72, 72 + 14 * line), words)
            if shape % 2:
                pixmap = pymupdf.Pixmap(pymupdf.csRGB, pymupdf.IRect(0, 0, 32, 32), False)
                pixmap.set_rect(pixmap.irect, (rng.randrange(256), 80, 160))
                page.insert_image(pymupdf.Rect(300, 400, 400, 500), pixmap=pixmap)
        out = io.BytesIO()
        document.save(out, deflate=shape % 3 != 0)
        bases.append(out.getvalue())
    return bases


def make_folder() -> None:
    import pymupdf

    if FOLDER.is_dir() and len(os.listdir(FOLDER)) == FILES:
        return
    print(f"writing {FILES} real-tool files into {FOLDER}", file=sys.stderr)
    partial = FOLDER.with_name(FOLDER.name + ".partial")
    shutil.rmtree(partial, ignore_errors=True)
    partial.mkdir(parents=True)
    rng = random.Random(34)
    bases = base_documents()
    for number in range(FILES):
        path = partial / f"{number:05}.pdf"
        path.write_bytes(bases[number % BASES])
        document = pymupdf.open(path)
        page = document[rng.randrange(document.page_count)]
        x, y = rng.randrange(50, 400), rng.randrange(50, 600)
        kind = number % 3
        if kind == 0:
            page.add_ink_annot([[(x, y), (x + 40, y + 30), (x + 80, y - 10)]])
        elif kind == 1:
            page.add_stamp_annot(pymupdf.Rect(x, y, x + 120, y + 40), stamp=number % 14)
        else:
            page.add_text_annot((x, y), f"note {number}")
        document.saveIncr()
        document.close()
    shutil.rmtree(FOLDER, ignore_errors=True)
    partial.rename(FOLDER)


def children_cpu() -> float:
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def timed(cmd: list, timeout: float = 900) -> tuple[float, float]:
    """Wall and processor seconds (user + system, all threads) of one run."""
    cpu, started = children_cpu(), time.perf_counter()
    done = subprocess.run([str(part) for part in cmd], stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, timeout=timeout)
    elapsed = time.perf_counter() - started
    if done.returncode not in (0, 3):  # qpdf --check: 3 is "warnings"
        raise RuntimeError(f"{cmd[:4]}: exit {done.returncode}: {done.stderr[-300:]!r}")
    return elapsed, children_cpu() - cpu


def per_file(cmd: list, files: list[pathlib.Path]) -> tuple[float, float]:
    """Wall and processor seconds of `cmd FILE` run once per file, one after another."""
    runs = [timed([*cmd, path]) for path in files]
    return sum(wall for wall, _ in runs), sum(cpu for _, cpu in runs)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--repeat", type=int, default=3, help="rounds (best is kept)")
    parser.add_argument("--sample", type=int, default=200, help="files for per-file baselines")
    args = parser.parse_args()

    make_folder()
    generate.generate(["big", "many"], quiet=True)
    big, many = generate.path_of("big"), generate.path_of("many")
    files = sorted(FOLDER.iterdir())
    sample = files[:: len(files) // args.sample][: args.sample]
    cores = os.cpu_count() or 1
    ostrel = ostrel_command()
    out = pathlib.Path(tempfile.mkdtemp()) / "records.jsonl"

    rows: dict[str, list[tuple[float, float]]] = {}

    def sample_of(name: str, seconds: tuple[float, float]) -> None:
        rows.setdefault(name, []).append(seconds)

    baselines = [("list --json per file", [*ostrel, "list", "--json"])]
    for tool, cmd in (("qpdf", ["qpdf", "--check"]), ("pdfresurrect", ["pdfresurrect", "-q"])):
        if shutil.which(tool):
            baselines.append((f"{' '.join(cmd)} per file", cmd))
    for _ in range(args.repeat):
        for jobs in (1, cores):
            sample_of(f"triage --jobs {jobs}",
                      timed([*ostrel, "triage", FOLDER, "--jsonl", out, "--force", "--jobs", jobs]))
        sample_of("triage --jobs 1 --no-history",
                  timed([*ostrel, "triage", FOLDER, "--jsonl", out, "--force", "--jobs", 1,
                         "--no-history"]))
        for name, cmd in baselines:
            sample_of(name, per_file(cmd, sample))
        sample_of("triage big many", timed([*ostrel, "triage", big, many, "--jsonl", out,
                                            "--force"]))
        sample_of("triage big many --no-history",
                  timed([*ostrel, "triage", big, many, "--jsonl", out, "--force", "--no-history"]))
        sample_of("list big", timed([*ostrel, "list", "--json", big]))
        sample_of("list many", timed([*ostrel, "list", "--json", many]))
        sample_of("history big", timed([*ostrel, "history", "--json", big]))
        sample_of("history many", timed([*ostrel, "history", "--json", many]))
    shutil.rmtree(out.parent)

    best = {name: min(samples) for name, samples in rows.items()}  # by wall time
    counts = {name: FILES if name.startswith("triage --jobs") else len(sample) for name in best
              if "per file" in name or name.startswith("triage --jobs")}
    print(f"{'row':32} {'wall s':>9} {'cpu s':>9} {'files/s':>9} {'files/cpu-s':>11}")
    for name, (wall, cpu) in best.items():
        rates = (f"{counts[name] / wall:9.0f} {counts[name] / cpu:11.0f}" if name in counts
                 else "")
        print(f"{name:32} {wall:9.3f} {cpu:9.3f} {rates}")

    def rate(name: str, column: int = 0) -> float:
        return counts[name] / best[name][column]

    print()
    per_core = rate("triage --jobs 1", 1)
    print(f"triage per core (files per processor second, --jobs 1): {per_core:.0f}, "
          f"target >= 2000: {'ok' if per_core >= 2000 else 'MISSED'}")
    without = rate("triage --jobs 1 --no-history", 1)
    print(f"  without the history (--no-history): {without:.0f}; the history costs "
          f"{without / per_core:.1f}x")
    all_cores = f"triage --jobs {cores}"
    for column, unit in ((0, "wall"), (1, "processor")):
        ratio = rate(all_cores, column) / rate("list --json per file", column)
        print(f"triage ({cores} cores) / list --json per file, by {unit} time: {ratio:.0f}x, "
              f"target >= 50x: {'ok' if ratio >= 50 else 'MISSED'}")
    for name in counts:
        if name.endswith("per file") and not name.startswith("list"):
            print(f"triage ({cores} cores) / {name}: {rate(all_cores) / rate(name):.0f}x by wall, "
                  f"{rate(all_cores, 1) / rate(name, 1):.0f}x by processor time")
    # A record holds the file's list and, unless --no-history, its history: each is set against
    # the commands that print the same, run one by one.
    for column, unit in ((0, "wall"), (1, "processor")):
        for row, parts in (("triage big many --no-history", ("list",)),
                           ("triage big many", ("list", "history"))):
            spent = best[row][column]
            budget = sum(best[f"{part} {name}"][column] for part in parts
                         for name in ("big", "many")) * 1.1
            what = " + ".join(f"{part} big + {part} many" for part in parts)
            print(f"{row}, {unit}: {spent:.3f} s, budget ({what}) x 1.1 = {budget:.3f} s: "
                  f"{'ok' if spent <= budget else 'MISSED'}")


if __name__ == "__main__":
    main()
