#!/usr/bin/env python3
"""Turns one run of protoreg_bench (JSON, with repetitions) into the tables
of bench/README.md.

Goals come from the paired benchmarks (BM_Goal*): each of their iterations
runs both sides of a goal in alternating order, and the counter "ratio" is
the first side's time over the second's; the table shows its median over
the repetitions. The second table sets the medians of the single benchmarks
side by side: the floors, LoadTypes and SaveTypes, and the peer libraries.

    build/bench/bench/protoreg_bench --benchmark_repetitions=9 \\
        --benchmark_enable_random_interleaving=true \\
        --benchmark_report_aggregates_only=true \\
        --benchmark_out=bench.json --benchmark_out_format=json
    python3 bench/ratios.py bench.json

Exits 1 when a goal is not met.
"""
import json
import sys

SIZES = {4096: "4 KB", 1048576: "1 MB", 10485760: "10 MB"}

# (benchmark, what its ratio is, {size: (comparison, bound)})
GOALS = [
    ("BM_GoalLoadOverReadFloor", "LoadTypes / read floor",
     {4096: ("<=", 1.5), 1048576: ("<=", 1.5), 10485760: ("<=", 1.5)}),
    ("BM_GoalInihOverLoad", "inih / LoadTypes (same six values)",
     {10485760: (">=", 20.0)}),
    ("BM_GoalSaveOverFloor", "SaveTypes / durable-replace floor",
     {4096: ("<=", 1.2), 1048576: ("<=", 1.2), 10485760: ("<=", 1.2)}),
    ("BM_GoalUnchangedSaveOverLoad", "SaveTypes changing nothing / LoadTypes",
     {4096: ("<=", 1.5), 10485760: ("<=", 1.2)}),
]

SINGLES = [
    ("BM_ReadFloor", "read floor (open, read, close)"),
    ("BM_LoadTypes", "LoadTypes"),
    ("BM_Inih", "inih, the six values"),
    ("BM_SimpleIniLoad", "SimpleIni, load and get the six values"),
    ("BM_DurableReplaceFloor", "durable-replace floor"),
    ("BM_SaveTypes", "SaveTypes"),
    ("BM_SimpleIniSave", "SimpleIni, load, four sets, save"),
]


def medians(report):
    found = {}
    for run in report["benchmarks"]:
        if run.get("run_type") == "aggregate" and run.get("aggregate_name") != "median":
            continue
        parts = run.get("run_name", run["name"]).split("/")
        unit = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[run.get("time_unit", "ns")]
        found[(parts[0], int(parts[1]))] = (run["real_time"] * unit, run.get("ratio"))
    return found


def show(seconds):
    if seconds >= 1e-3:
        return f"{seconds * 1e3:.2f} ms"
    return f"{seconds * 1e6:.1f} µs"


def main():
    with open(sys.argv[1]) as source:
        runs = medians(json.load(source))
    failed = 0
    print("| Goal (median of the paired ratio) | Size | Ratio | Goal | Met |")
    print("|---|---|---|---|---|")
    for name, what, goals in GOALS:
        for size, label in SIZES.items():
            if (name, size) not in runs or runs[(name, size)][1] is None:
                continue
            ratio = runs[(name, size)][1]
            goal, met = "", ""
            if size in goals:
                sign, bound = goals[size]
                ok = ratio <= bound if sign == "<=" else ratio >= bound
                goal, met = f"{sign} {bound:g}", "yes" if ok else "**no**"
                failed += 0 if ok else 1
            print(f"| {what} | {label} | {ratio:.2f} | {goal} | {met} |")
    print()
    print("| Median time | " + " | ".join(SIZES.values()) + " |")
    print("|---|" + "---|" * len(SIZES))
    for name, what in SINGLES:
        cells = [show(runs[(name, size)][0]) if (name, size) in runs else "" for size in SIZES]
        print(f"| {what} | " + " | ".join(cells) + " |")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
