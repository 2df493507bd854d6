#!/usr/bin/env python3
"""Each speed mechanism of the program measured alone: a build of this tree
with the mechanism taken out (bench/ablation/NAME.patch) timed against the
build as it is, in interleaved rounds, on the case the mechanism is there
for.

  bench/ablation.py [--build DIR] [--work DIR] [--rounds N] [--runs N] [NAME ...]

DIR is this tree's release build (default: build, as `cmake --preset
release` makes it); --work holds the builds without each mechanism
(default: build-ablation). Without a NAME every mechanism is measured. Pin
it to two processors with `taskset -c 2,3 bench/ablation.py ...`.

Whole runs go through `bench/clipboard.py limit|large --before-only`, so
each line says "before / brenvolisca": the run without the mechanism over
the run with it, above 1 where the mechanism pays. Joins alone go through
line_joining_bench of both builds, run in turn, which of them goes first
alternating, and say "without / with" the same way."""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile

BENCH = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(BENCH)
PATCHES = os.path.join(BENCH, "ablation")

# name: (what is taken out, what the build without it is measured against
# the build with it on). A case is ("limit" | "large", clipboard.py case) or
# ("join", a line_joining_bench benchmark).
MECHANISMS = {
    "no-avx2": ("the AVX2 kernel and its dispatch (SSE2 joins every text)",
                [("join", "JoinLinesInPlace/csv/100MB"),
                 ("join", "JoinLinesInPlace/blank-heavy/100MB"),
                 ("join", "JoinLinesInPlace/long-line/100MB"),
                 ("large", "x11-csv"), ("large", "wayland-csv")]),
    "no-wide-kernels": ("the SSE2 kernel too (the portable kernel joins every text); "
                        "against no-avx2, as on a processor without AVX2",
                        [("join", "JoinLinesInPlace/csv/100MB"),
                         ("join", "JoinLinesInPlace/blank-heavy/100MB"),
                         ("join", "JoinLinesInPlace/long-line/100MB")]),
    "realloc-buffer": ("the mapped text buffer (the C library's realloc instead)",
                       [("large", "x11-csv"), ("large", "wayland-csv"),
                        ("large", "wayland-line"), ("limit", "x11")]),
    "no-huge-pages": ("the buffer's huge pages (mapped, but in small pages)",
                      [("large", "x11-csv"), ("large", "wayland-csv"),
                       ("large", "wayland-line")]),
    "shared-cxx-runtime": ("the C++ runtime linked in (-static-libstdc++)",
                           [("limit", "x11"), ("limit", "wayland-responsive")]),
    "shared-xcb": ("libxcb linked in from its archives",
                   [("limit", "x11")]),
    "no-pipe-growth": ("the Wayland pipe grown to 1 MiB for a large text",
                       [("large", "wayland-csv"), ("large", "wayland-line")]),
    "latin1-bytewise": ("the Latin-1 check's 32 bytes of ASCII per step (byte by byte)",
                        [("join", "FitsLatin1/csv/100MB")]),
}
# What a build without a mechanism is measured against, where it is not the
# build with every mechanism.
AGAINST = {"no-wide-kernels": "no-avx2"}


def run(args, **kwargs):
    print("+", " ".join(args), flush=True)
    return subprocess.run(args, check=True, **kwargs)


def variant(name, work, jobs):
    """The build of this tree without the mechanism `name`."""
    source = os.path.join(work, name, "source")
    build = os.path.join(work, name, "build")
    if not os.path.isdir(source):
        os.makedirs(source)
        files = subprocess.run(["git", "-C", ROOT, "ls-files", "-z"], check=True,
                               capture_output=True).stdout
        # The working tree as it is, uncommitted changes included.
        subprocess.run(["tar", "-C", ROOT, "--null", "-T", "-", "-cf", "-"], input=files,
                       check=True, stdout=open(os.path.join(work, name, "tree.tar"), "wb"))
        run(["tar", "-C", source, "-xf", os.path.join(work, name, "tree.tar")])
        # A repository of its own: inside this one, git apply would take the
        # patch's paths from this tree's top and skip them all.
        run(["git", "init", "-q", source])
        run(["git", "apply", os.path.join(PATCHES, name + ".patch")], cwd=source)
    run(["cmake", "-S", source, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
         "-DBRENVOLISCA_TESTS=ON", "-DBRENVOLISCA_BENCHMARKS=ON"], stdout=subprocess.DEVNULL)
    run(["cmake", "--build", build, "-j", str(jobs), "--target", "brenvolisca",
         "line_joining_bench"], stdout=subprocess.DEVNULL)
    return build


def joins(with_build, without_build, benchmark, rounds, name):
    """line_joining_bench's `benchmark` in both builds, in turn."""
    ratios, times = [], {"with": [], "without": []}
    for i in range(rounds):
        order = [("with", with_build), ("without", without_build)]
        if i % 2:
            order.reverse()
        medians = {}
        for which, build in order:
            with tempfile.NamedTemporaryFile(suffix=".json") as out:
                subprocess.run([os.path.join(build, "bench", "line_joining_bench"),
                                f"--benchmark_filter=^{benchmark}(/real_time)?$",
                                "--benchmark_repetitions=3",
                                "--benchmark_report_aggregates_only=true",
                                f"--benchmark_out={out.name}", "--benchmark_out_format=json"],
                               check=True, stdout=subprocess.DEVNULL)
                results = json.load(open(out.name))["benchmarks"]
            median = next(r for r in results if r.get("aggregate_name") == "median")
            scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[median["time_unit"]]
            medians[which] = median["real_time"] * scale
            times[which].append(medians[which])
        ratios.append(medians["without"] / medians["with"])
    q = statistics.quantiles(ratios, n=4) if len(ratios) > 1 else ratios * 3
    print(f"{name} {benchmark}: with {statistics.median(times['with']):.2f} ms, without "
          f"{statistics.median(times['without']):.2f} ms; without / with = "
          f"{statistics.median(ratios):.3f} (quartiles {q[0]:.3f}-{q[2]:.3f}, "
          f"{len(ratios)} rounds)", flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build"), type=os.path.realpath)
    parser.add_argument("--work", default=os.path.join(ROOT, "build-ablation"),
                        type=os.path.realpath)
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("--runs", type=int, help="runs of each command per round")
    parser.add_argument("--jobs", type=int, default=2, help="parallel build jobs")
    parser.add_argument("names", nargs="*", choices=[[], *MECHANISMS], metavar="NAME")
    args = parser.parse_args()
    for name in args.names or MECHANISMS:
        what, cases = MECHANISMS[name]
        print(f"== {name}: without {what}", flush=True)
        without = variant(name, args.work, args.jobs)
        with_build = variant(AGAINST[name], args.work, args.jobs) if name in AGAINST \
            else args.build
        for kind, case in cases:
            if kind == "join":
                joins(with_build, without, case, args.rounds, name)
                continue
            runs = ["--runs", str(args.runs)] if args.runs else []
            run([sys.executable, os.path.join(BENCH, "clipboard.py"), kind, "--build",
                 with_build, "--before", without, "--before-only", "--only", case,
                 "--rounds", str(args.rounds), *runs])


if __name__ == "__main__":
    main()
