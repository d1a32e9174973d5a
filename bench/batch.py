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

Everything runs on 2 processors (--cores), as on a small machine: where the
machine has more, each command is started under `taskset` with the first
two this process may use, and the tool's default --jobs is counted from
them. The processor time (user and system) of each run is taken from the
children's resource usage.

Goals: one run with --files-from (default --jobs) at least 3 times as fast
as the one-by-one durable-replace floor, at most 2 times the floor's
processor time per file, and at least 4 times as fast as the shell loop;
with --jobs 1, at most 1.3 times the floor. Exits 1 when one is missed.
"""
import argparse
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
EXAMPLE = os.path.join(ROOT, "examples", "settings.ini")
TYPE = "Citrix"


PREFIX = []


def timed(command, **kwargs):
    """The wall time of `command`, and its processor time (user + system)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    subprocess.run(PREFIX + command, check=True, **kwargs)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", help="a build tree with the tool and the benchmarks")
    parser.add_argument("--files", type=int, default=10000)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--crudini-files", type=int, default=300,
                        help="how many files the (slow) crudini loop changes")
    parser.add_argument("--dir", default=None, help="where to make the files (a scratch directory)")
    parser.add_argument("--cores", type=int, default=2,
                        help="the processors every run is confined to (0: all)")
    args = parser.parse_args()
    allowed = sorted(os.sched_getaffinity(0))
    cores = allowed if args.cores == 0 else allowed[:args.cores]
    if len(cores) < len(allowed) and shutil.which("taskset"):
        PREFIX.extend(["taskset", "-c", ",".join(str(c) for c in cores)])
    else:
        cores = allowed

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
        cpus = {name: [] for name in runs}
        order = list(runs)
        for round_ in range(args.rounds):
            for name in order if round_ % 2 == 0 else reversed(order):
                reset()
                os.sync()
                wall, cpu = runs[name]()
                times[name].append(wall)
                cpus[name].append(cpu)
                print(f"round {round_ + 1}: {name} {wall:.2f} s, {cpu:.2f} s of processor",
                      file=sys.stderr)

        crudini_per_file = None
        if crudini:
            subset = paths[:args.crudini_files]
            reset()
            os.sync()
            start = time.perf_counter()
            for p in subset:
                subprocess.run(PREFIX + [crudini, "--set", p, "General", "ActiveTypes", new_value],
                               check=True)
            crudini_per_file = (time.perf_counter() - start) / len(subset)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    def median_ratio(a, b, of=times):
        return statistics.median(x / y for x, y in zip(of[a], of[b]))

    n = args.files
    jobs = min(256, max(32, 4 * len(cores)))
    print(f"{n} files, one `enable` each, on {len(cores)} processors")
    print()
    print("| Run | Median time | Per file | Processor time per file |")
    print("|---|---|---|---|")
    labels = {
        "loop": "shell loop, one `protoreg enable` per file",
        "batch": f"one run, `--files-from` (default `--jobs`: {jobs})",
        "jobs1": "one run, `--files-from --jobs 1`",
        "floor": "durable-replace floor (`protoreg_replace_floor`)",
    }
    for name in order:
        median = statistics.median(times[name])
        cpu = statistics.median(cpus[name])
        print(f"| {labels[name]} | {median:.2f} s | {median / n * 1000:.3f} ms | "
              f"{cpu / n * 1e6:.0f} µs |")
    if crudini_per_file is not None:
        print(f"| crudini loop, `crudini --set` per file ({args.crudini_files} files) | "
              f"| {crudini_per_file * 1000:.3f} ms | |")
    else:
        print("| crudini loop | not measured: no crudini on PATH | | |")
    print()
    goals = [
        ("shell loop / one run with `--files-from`", median_ratio("loop", "batch"), ">=", 4),
        ("durable-replace floor / one run with `--files-from`", median_ratio("floor", "batch"),
         ">=", 3),
        ("processor time: one run with `--files-from` / floor",
         median_ratio("batch", "floor", cpus), "<=", 2),
        ("`--jobs 1` run / durable-replace floor", median_ratio("jobs1", "floor"), "<=", 1.3),
    ]
    print("| Goal (median of the ratio within a round) | Ratio | Goal | Met |")
    print("|---|---|---|---|")
    met = True
    for label, ratio, sign, goal in goals:
        ok = ratio >= goal if sign == ">=" else ratio <= goal
        met = met and ok
        print(f"| {label} | {ratio:.2f} | {sign} {goal} | {'yes' if ok else 'no'} |")
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())
