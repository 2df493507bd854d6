"""Sums up a JSON report of line_joining_bench: JoinLines beside the bound for
each shape and size, and how the time of the blank-heavy text grows from 10 to
100 MB. Takes the median of repetitions when there are several."""

import collections
import json
import re
import sys

UNITS = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}


def main(path):
    with open(path) as f:
        report = json.load(f)
    runs = collections.defaultdict(list)
    medians = {}
    for b in report["benchmarks"]:
        if b.get("error_occurred"):
            continue
        # "JoinLines/csv/100MB/real_time", "reference/csv/1MB/iterations:1/real_time"
        name = re.sub(r"(/iterations:\d+)?/real_time$", "", b["run_name"])
        seconds = b["real_time"] * UNITS[b["time_unit"]]
        if b.get("run_type") == "aggregate":
            if b.get("aggregate_name") == "median":
                medians[name] = (seconds, b["bytes_per_second"])
        else:
            runs[name].append((seconds, b["bytes_per_second"]))
    results = dict(medians)
    for name, values in runs.items():
        if name not in results:
            values.sort()
            results[name] = values[len(values) // 2]

    print("| text | JoinLines MB/s | bound MB/s | % of bound | reference MB/s |")
    print("|---|---:|---:|---:|---:|")
    for size in ("1MB", "10MB", "100MB"):
        for shape in ("csv", "blank-heavy", "long-line"):
            key = f"{shape}/{size}"
            if f"JoinLines/{key}" not in results or f"bound/{key}" not in results:
                continue
            fast = results[f"JoinLines/{key}"][1] / 1e6
            bound = results[f"bound/{key}"][1] / 1e6
            reference = results.get(f"reference/{key}")
            ref = f"{reference[1] / 1e6:.3g}" if reference else "skipped"
            print(f"| {shape}, {size} | {fast:.0f} | {bound:.0f} | {100 * fast / bound:.0f}% | {ref} |")
    for what in ("JoinLines", "bound"):
        small = results.get(f"{what}/blank-heavy/10MB")
        large = results.get(f"{what}/blank-heavy/100MB")
        if small and large:
            print(f"\n{what}, blank-heavy: 100 MB takes {large[0] / small[0]:.1f} times as long as 10 MB")


if __name__ == "__main__":
    main(sys.argv[1])
