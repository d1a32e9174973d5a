#!/usr/bin/env python3
"""One change to many settings files: protoreg over a list of files in one run,
beside a shell loop that runs it once per file, and beside the durable-replace
floor of the same files (protoreg_replace_floor: temporary file, write, fsync,
rename, directory fsync, nothing else); a crudini loop where crudini is found.

    cmake --preset bench && cmake --build --preset bench
    python3 bench/batch.py build/bench [--files 10000] [--rounds 3]

Each file is a small settings file (examples/settings.ini) in a directory of
its own, as users' homes hold them, and the change is one `enable`. Before
every timed run the files are written back as they were, so that each run
changes every file. The runs of a round go in alternating order, so that the
drift of a shared disk falls on all of them alike; a ratio is taken within a
round, and the table shows its median over the rounds.

Goals: one run with --files-from at least 4 times as fast as the shell loop;
with --jobs 1, at most 1.3 times the floor. Exits 1 when one is missed.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
EXAMPLE = os.path.join(ROOT, "examples", "settings.ini")
TYPE = "Citrix"


def timed(command, **kwargs):
    start = time.perf_counter()
    subprocess.run(command, check=True, **kwargs)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", help="a build tree with the tool and the benchmarks")
    parser.add_argument("--files", type=int, default=10000)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--crudini-files", type=int, default=300,
                        help="how many files the (slow) crudini loop changes")
    parser.add_argument("--dir", default=None, help="where to make the files (a scratch directory)")
    args = parser.parse_args()

    tool = os.path.abspath(os.path.join(args.build, "tools", "protoreg", "protoreg"))
    floor = os.path.abspath(os.path.join(args.build, "bench", "protoreg_replace_floor"))
    crudini = shutil.which("crudini")
    with open(EXAMPLE, "rb") as f:
        original = f.read()

    scratch = tempfile.mkdtemp(prefix="protoreg-batch-", dir=args.dir)
    try:
        paths = []
        for i in range(args.files):
            home = os.path.join(scratch, "home", f"user{i:05d}")
            os.makedirs(home)
            paths.append(os.path.join(home, "settings.ini"))
        names = os.path.join(scratch, "names")
        with open(names, "w", encoding="utf-8") as f:
            f.write("".join(p + "\n" for p in paths))

        def reset():
            for p in paths:
                with open(p, "wb") as f:
                    f.write(original)

        # What the save writes, for the floor to write the same bytes.
        reset()
        subprocess.run([tool, "enable", paths[0], TYPE], check=True)
        changed = os.path.join(scratch, "changed.ini")
        shutil.copyfile(paths[0], changed)
        with open(changed, "rb") as f:
            new_value = [line for line in f.read().decode().splitlines()
                         if line.startswith("ActiveTypes=")][0].split("=", 1)[1]

        loop = ('while IFS= read -r f; do "$0" enable "$f" ' + TYPE +
                ' || exit 1; done < "$1"')
        runs = {
            "loop": lambda: timed(["bash", "-c", loop, tool, names]),
            "batch": lambda: timed([tool, "enable", "--files-from", names, TYPE],
                                   stderr=subprocess.DEVNULL),
            "jobs1": lambda: timed([tool, "enable", "--jobs", "1", "--files-from", names, TYPE],
                                   stderr=subprocess.DEVNULL),
            "floor": lambda: timed([floor, names, changed]),
        }
        times = {name: [] for name in runs}
        order = list(runs)
        for round_ in range(args.rounds):
            for name in order if round_ % 2 == 0 else reversed(order):
                reset()
                os.sync()
                times[name].append(runs[name]())
                print(f"round {round_ + 1}: {name} {times[name][-1]:.2f} s", file=sys.stderr)

        crudini_per_file = None
        if crudini:
            subset = paths[:args.crudini_files]
            reset()
            os.sync()
            start = time.perf_counter()
            for p in subset:
                subprocess.run([crudini, "--set", p, "General", "ActiveTypes", new_value],
                               check=True)
            crudini_per_file = (time.perf_counter() - start) / len(subset)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    def median_ratio(a, b):
        return statistics.median(x / y for x, y in zip(times[a], times[b]))

    n = args.files
    print(f"| Run ({n} files, one `enable` each) | Median time | Per file |")
    print("|---|---|---|")
    labels = {
        "loop": "shell loop, one `protoreg enable` per file",
        "batch": f"one run, `--files-from` (default `--jobs`: {os.cpu_count()})",
        "jobs1": "one run, `--files-from --jobs 1`",
        "floor": "durable-replace floor (`protoreg_replace_floor`)",
    }
    for name in order:
        median = statistics.median(times[name])
        print(f"| {labels[name]} | {median:.2f} s | {median / n * 1000:.3f} ms |")
    if crudini_per_file is not None:
        print(f"| crudini loop, `crudini --set` per file ({args.crudini_files} files) | "
              f"| {crudini_per_file * 1000:.3f} ms |")
    else:
        print("| crudini loop | not measured: no crudini on PATH | |")
    print()
    speedup = median_ratio("loop", "batch")
    over_floor = median_ratio("jobs1", "floor")
    print("| Goal (median of the ratio within a round) | Ratio | Goal | Met |")
    print("|---|---|---|---|")
    print(f"| shell loop / one run with `--files-from` | {speedup:.2f} | >= 4 | "
          f"{'yes' if speedup >= 4 else 'no'} |")
    print(f"| `--jobs 1` run / durable-replace floor | {over_floor:.2f} | <= 1.3 | "
          f"{'yes' if over_floor <= 1.3 else 'no'} |")
    return 0 if speedup >= 4 and over_floor <= 1.3 else 1


if __name__ == "__main__":
    sys.exit(main())
