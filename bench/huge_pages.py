"""Huge pages, on and off, side by side: builds scan_bench and save_bench once as usual and
once with -DOSTREL_HUGE_PAGES=OFF, then alternates the two on the same files and prints, for
each, the median processor time (user + system), its system part and the page faults, and the
on/off ratio of processor time. Processor time, not wall time: on a shared machine it is the
steadier of the two; run it as `nice -n -20 python3.13 bench/huge_pages.py` there.
Usage: python3.13 bench/huge_pages.py [--rounds N] (data files from run.py / generate.py)."""

import argparse
import os
import pathlib
import statistics
import subprocess

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent
BUILDS = {"on": ROOT / "build" / "bench", "off": ROOT / "build" / "bench-no-huge-pages"}
DATA = HERE / "data"
SCANS = ("big", "many", "headers-8mb")
SAVES = ("many", "packed")


def build(folder: pathlib.Path, huge: bool) -> None:
    subprocess.run(["cmake", "-S", ROOT, "-B", folder, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                    "-DOSTREL_BENCH=ON", "-DOSTREL_PYTHON=OFF", "-DOSTREL_TESTS=OFF",
                    f"-DOSTREL_HUGE_PAGES={'ON' if huge else 'OFF'}"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", folder, "--target", "scan_bench", "save_bench"], check=True,
                   stdout=subprocess.DEVNULL)


def run(command: list) -> tuple[float, float, int]:
    """Processor seconds, system seconds and minor page faults of one run of `command`."""
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    if status != 0:
        raise SystemExit(f"{command[0]} failed")
    return usage.ru_utime + usage.ru_stime, usage.ru_stime, usage.ru_minflt


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=15)
    args = parser.parse_args()
    for name, folder in BUILDS.items():
        build(folder, name == "on")
    out = DATA / "out"
    out.mkdir(exist_ok=True)
    runs: dict[tuple[str, str], list[tuple[float, float, int]]] = {}
    for _ in range(args.rounds):
        for name, folder in BUILDS.items():
            for file in SCANS:
                runs.setdefault((f"scan {file}", name), []).append(
                    run([folder / "scan_bench", DATA / f"{file}.pdf", "1"]))
            for file in SAVES:
                target = out / f"{file}.huge-{name}.pdf"
                runs.setdefault((f"save {file}", name), []).append(
                    run([folder / "save_bench", DATA / f"{file}.pdf", target, "1"]))
                for leftover in out.glob(f"{target.name}*"):
                    leftover.unlink()
    print(f"{'work':18} {'on cpu':>8} {'on sys':>8} {'on faults':>10} {'off cpu':>8} {'off sys':>8}"
          f" {'off faults':>10}  on/off (cpu)")
    for work in dict.fromkeys(key[0] for key in runs):
        on, off = (tuple(statistics.median(r[i] for r in runs[(work, name)]) for i in range(3))
                   for name in ("on", "off"))
        print(f"{work:18} {on[0] * 1e3:7.1f}m {on[1] * 1e3:7.1f}m {on[2]:10.0f}"
              f" {off[0] * 1e3:7.1f}m {off[1] * 1e3:7.1f}m {off[2]:10.0f}  {on[0] / off[0]:.2f}")


if __name__ == "__main__":
    main()
