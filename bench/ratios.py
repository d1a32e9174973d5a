#!/usr/bin/env python3
"""Turns one run of protoreg_bench (JSON, with repetitions) into the table of
bench/README.md: each goal as a ratio of the medians measured side by side.

    build/bench/bench/protoreg_bench --benchmark_repetitions=9 \
        --benchmark_report_aggregates_only=true \
        --benchmark_out=bench.json --benchmark_out_format=json
    python3 bench/ratios.py bench.json
"""
import json
import sys

SIZES = {4096: "4 KB", 1048576: "1 MB", 10485760: "10 MB"}

# (what, numerator, denominator, sizes, goal): the ratio is numerator's
# median time over denominator's; the goal says how it must compare.
ROWS = [
    ("LoadTypes / read floor", "BM_LoadTypes", "BM_ReadFloor", (4096, 1048576, 10485760),
     {4096: ("<=", 1.5), 10485760: ("<=", 5.0)}),
    ("inih / LoadTypes", "BM_Inih", "BM_LoadTypes", (4096, 1048576, 10485760),
     {10485760: (">=", 20.0)}),
    ("SimpleIni load / LoadTypes", "BM_SimpleIniLoad", "BM_LoadTypes", (4096, 1048576, 10485760),
     {}),
    ("SaveTypes / durable-replace floor", "BM_SaveTypes", "BM_DurableReplaceFloor",
     (4096, 1048576, 10485760), {4096: ("<=", 1.2), 1048576: ("<=", 1.2), 10485760: ("<=", 1.2)}),
    ("SimpleIni load+set+save / SaveTypes", "BM_SimpleIniSave", "BM_SaveTypes",
     (4096, 1048576, 10485760), {}),
]


def medians(report):
    found = {}
    for run in report["benchmarks"]:
        if run.get("run_type") == "aggregate" and run.get("aggregate_name") != "median":
            continue
        name = run["run_name"] if "run_name" in run else run["name"]
        parts = name.split("/")
        key = (parts[0], int(parts[1]))
        unit = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[run.get("time_unit", "ns")]
        found[key] = run["real_time"] * unit
    return found


def show(seconds):
    if seconds >= 1e-3:
        return f"{seconds * 1e3:.2f} ms"
    return f"{seconds * 1e6:.1f} µs"


def main():
    with open(sys.argv[1]) as source:
        report = json.load(source)
    times = medians(report)
    print("| Ratio (medians) | Size | Numerator | Denominator | Ratio | Goal | Met |")
    print("|---|---|---|---|---|---|---|")
    failed = 0
    for what, top, bottom, sizes, goals in ROWS:
        for size in sizes:
            if (top, size) not in times or (bottom, size) not in times:
                continue
            a, b = times[(top, size)], times[(bottom, size)]
            ratio = a / b
            goal, met = "", ""
            if size in goals:
                sign, limit = goals[size]
                ok = ratio <= limit if sign == "<=" else ratio >= limit
                goal = f"{sign} {limit:g}"
                met = "yes" if ok else "**no**"
                failed += 0 if ok else 1
            print(f"| {what} | {SIZES[size]} | {show(a)} | {show(b)} | {ratio:.2f} | {goal} | {met} |")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
