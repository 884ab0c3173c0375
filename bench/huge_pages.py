"""Huge pages, on and off, side by side: builds scan_bench and save_bench once as usual and
once with -DOSTREL_HUGE_PAGES=OFF, then alternates the two on the same files and prints the
best and the median of each, and their ratio. Usage: python3.13 bench/huge_pages.py [--rounds N]
(the data files come from run.py / generate.py)."""

import argparse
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


def value(command: list, key: str) -> float:
    text = subprocess.run(command, check=True, capture_output=True, text=True).stdout
    return next(float(line.split()[1]) for line in text.splitlines() if line.startswith(key + " "))


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=9)
    args = parser.parse_args()
    for name, folder in BUILDS.items():
        build(folder, name == "on")
    out = DATA / "out"
    out.mkdir(exist_ok=True)
    times: dict[tuple[str, str], list[float]] = {}
    for _ in range(args.rounds):
        for name, folder in BUILDS.items():
            for file in SCANS:
                seconds = value([folder / "scan_bench", DATA / f"{file}.pdf", "1"], "seconds")
                times.setdefault((f"scan {file}", name), []).append(seconds)
            for file in SAVES:
                target = out / f"{file}.huge-{name}.pdf"
                seconds = value([folder / "save_bench", DATA / f"{file}.pdf", target, "1"],
                                "surgical_save_seconds")
                times.setdefault((f"save {file}", name), []).append(seconds)
                for leftover in out.glob(f"{target.name}*"):
                    leftover.unlink()
    print(f"{'work':18} {'on best':>9} {'off best':>9} {'on med':>9} {'off med':>9}  on/off (median)")
    for work in dict.fromkeys(key[0] for key in times):
        on, off = times[(work, "on")], times[(work, "off")]
        print(f"{work:18} {min(on) * 1e3:8.1f}m {min(off) * 1e3:8.1f}m "
              f"{statistics.median(on) * 1e3:8.1f}m {statistics.median(off) * 1e3:8.1f}m  "
              f"{statistics.median(on) / statistics.median(off):.2f}")


if __name__ == "__main__":
    main()
