"""Sums up a JSON report of line_joining_bench: JoinLines and JoinLinesInPlace
beside the bound for each shape and size, both with the separator " | ", and
how the time of the blank-heavy text grows from 10 to 100 MB. Takes the median
of repetitions when there are several."""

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

    def mbps(name):
        return results[name][1] / 1e6 if name in results else None

    def cell(value, digits="0"):
        return "n/a" if value is None else f"{value:.{digits}f}"

    print("| text | JoinLines MB/s | in place MB/s | bound MB/s | JoinLines % of bound "
          "| in place % of bound | reference MB/s |")
    print("|---|---:|---:|---:|---:|---:|---:|")
    for size in ("1MB", "10MB", "100MB"):
        for shape in ("csv", "blank-heavy", "long-line"):
            key = f"{shape}/{size}"
            bound = mbps(f"bound/{key}")
            if bound is None:
                continue
            fast = mbps(f"JoinLines/{key}")
            in_place = mbps(f"JoinLinesInPlace/{key}")
            reference = mbps(f"reference/{key}")
            print(f"| {shape}, {size} | {cell(fast)} | {cell(in_place)} | {bound:.0f} "
                  f"| {cell(fast and 100 * fast / bound)}% "
                  f"| {cell(in_place and 100 * in_place / bound)}% "
                  f"| {'skipped' if reference is None else f'{reference:.3g}'} |")

    print('\n| separator " \\| ", 100 MB | JoinLines MB/s | in place MB/s | in place / JoinLines |')
    print("|---|---:|---:|---:|")
    for shape in ("csv", "blank-heavy", "long-line"):
        fast = mbps(f'JoinLines(" | ")/{shape}/100MB')
        in_place = mbps(f'JoinLinesInPlace(" | ")/{shape}/100MB')
        if fast is None or in_place is None:
            continue
        print(f"| {shape} | {fast:.0f} | {in_place:.0f} | {in_place / fast:.2f} |")

    for what in ("JoinLines", "JoinLinesInPlace", "bound"):
        small = results.get(f"{what}/blank-heavy/10MB")
        large = results.get(f"{what}/blank-heavy/100MB")
        if small and large:
            print(f"\n{what}, blank-heavy: 100 MB takes {large[0] / small[0]:.1f} times as long as 10 MB")


if __name__ == "__main__":
    main(sys.argv[1])
