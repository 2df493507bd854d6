#!/usr/bin/env python3
"""The clipboard benchmarks: whole runs of brenvolisca on private display
servers, started and ended by the end-to-end tests' own fixtures
(tests/e2e/x11_harness.py, wayland_harness.py), timed with hyperfine.

  bench/clipboard.py small    [--build DIR] [HYPERFINE OPTION ...]
      a small X11 clipboard: the run beside `xclip -o | perl | xclip -i`,
      `xclip -o` and /bin/true (300 runs each)
  bench/clipboard.py wayland  [--build DIR] [HYPERFINE OPTION ...]
      the same on sway, served by wl-copy and by an owner that answers at once
  bench/clipboard.py limit    [--build DIR] [--rounds N] [--runs N] [--before DIR]
      small runs against the least a run can do (x11_protocol_limit,
      wayland_protocol_limit) and against `wl-paste -n`, in interleaved
      rounds; then the minor page faults of one run of each
  bench/clipboard.py large    [--build DIR] [--rounds N] [--runs N] [--before DIR]
      100 MB clipboards against their transfer floor, in interleaved rounds;
      then the peak memory of a run and of the background owner it leaves
  bench/clipboard.py bound    [--build DIR] [--runs N]
      a clipboard of 1 GiB, the most a read takes: each run's time and peak
      memory, on each display
  bench/clipboard.py report-box [--before DIR] [--jobs N] [HYPERFINE OPTION ...]
      what the failure report's box costs a run, and how soon it is shown
  bench/clipboard.py on x11|sway COMMAND ...
      COMMAND on a private display, as a client of it (for strace, perf ...)

DIR is a build directory (default: build), as the release preset makes it,
with the benchmarks and the tests. With --before DIR, every case of limit
and large also times the program of that other build against this one's,
side by side in the same rounds; --only CASE takes one case of them
(repeatable), and --before-only leaves out everything but that pair. Pin it to two processors with
`taskset -c 2,3 bench/clipboard.py ...`. As root, sway and its clients run as
the user nobody (sway refuses root).

Interleaved rounds: each round times both commands of a pair with hyperfine,
which of them goes first alternating, the clipboard offered afresh before
every run; the ratio of their medians is taken per round, and the median of
the rounds' ratios is printed with its quartiles and range, which say how
noisy the machine was meanwhile."""

import argparse
import contextlib
import json
import os
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile

BENCH = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(BENCH)
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from base import Processes, processes_of, program_copy, wait_until  # noqa: E402
from wayland_harness import Sway  # noqa: E402
from x11_harness import XServer  # noqa: E402

# A bound on any one hyperfine call, so that a stuck peer ends the benchmark
# rather than holding it; no measurement comes near it.
HYPERFINE_BOUND = 3600
# A bound on the commands around the timed ones (offers, checks).
STEP_BOUND = 60
TEXT_TYPE = "text/plain;charset=utf-8"
X11_OFFER = os.path.join(BENCH, "x11_offer.sh")
WAYLAND_OFFER = os.path.join(BENCH, "wayland_offer.sh")


def fail(message):
    print(f"{os.path.basename(sys.argv[0])}: {message}", file=sys.stderr)
    sys.exit(1)


def require_tools(*tools):
    for tool in tools:
        if not shutil.which(tool):
            fail(f"missing {tool}: run scripts/install-deps --test")


def require_files(build, *names):
    for name in names:
        if not os.access(os.path.join(build, name), os.X_OK):
            fail(f"no {os.path.join(build, name)}: build the release preset first")


# -- displays ---------------------------------------------------------------

class Display:
    """A private display server, started by the tests' own fixture, and
    the commands its clients run for a benchmark."""

    def __init__(self, server):
        self.server = server

    def env(self, **extra):
        return self.server.env(**extra)

    def as_user(self, args):
        """`args` run as the server's user."""
        return list(args)

    def stop(self):
        self.server.stop()


class X11(Display):
    """A private Xvfb; its clients are ours."""

    name = "x11"

    def __init__(self):
        super().__init__(XServer())

    def offer(self, path, owner=None):
        """The command that puts the file at `path` on the clipboard
        through xclip, and waits until xclip serves it."""
        return ["sh", X11_OFFER, path]

    def read(self):
        return ["xclip", "-selection", "clipboard", "-o"]

    def clear(self):
        return ["xclip", "-selection", "clipboard", "-t", "UTF8_STRING", "-i"]


class Wayland(Display):
    """A private headless sway; its clients run as its user."""

    name = "wayland"

    def __init__(self):
        super().__init__(Sway())

    def as_user(self, args):
        return self.server.as_user(args)

    def offer(self, path, owner=None):
        """The command that puts the file at `path` on the clipboard, served
        by wl-copy or, given `owner` (tests/fake_wayland_owner), by an owner
        that answers at once; it returns once the clipboard serves it."""
        return ["sh", WAYLAND_OFFER, path] + ([owner] if owner else [])

    def read(self):
        return ["wl-paste", "-n"]

    def clear(self):
        return ["wl-copy", "-c"]


@contextlib.contextmanager
def started(display_class):
    display = display_class()
    try:
        yield display
    finally:
        display.stop()


def client(display, args, **kwargs):
    """Runs `args` as a client of `display` to its end, within STEP_BOUND."""
    kwargs.setdefault("stdin", subprocess.DEVNULL)
    kwargs.setdefault("timeout", STEP_BOUND)
    return subprocess.run(display.as_user(args), env=display.env(), **kwargs)


def step(display, args, **kwargs):
    """`client`, which must succeed; returns its standard output. Its output
    goes through files, not pipes, which a process it leaves in the
    background (an offer's xclip, say) would hold open."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        status = client(display, args, stdout=out, stderr=err, **kwargs).returncode
        out.seek(0)
        err.seek(0)
        if status != 0:
            fail(f"{shlex.join(args)} failed ({status}): "
                 f"{err.read().decode(errors='replace')[-2000:]}")
        return out.read()


def hyperfine_options(given, **defaults):
    """The hyperfine options `given`, and each of `defaults` (warmup=10 for
    --warmup 10) that they do not set themselves."""
    options = list(given)
    for name, value in defaults.items():
        flag = "--" + name.replace("_", "-")
        if not any(o == flag or o.startswith(flag + "=") for o in given):
            options += [flag, str(value)]
    return options


# -- the scratch directory --------------------------------------------------

class Scratch:
    """A directory of the benchmark's own that every display's user can read:
    copies of the programs (so that no settings file of the build applies,
    and the program's background owners can be told apart from others),
    the texts, and `results`, which hyperfine writes to as that user."""

    def __init__(self, stack):
        self.dir = tempfile.mkdtemp(prefix="brenvolisca-bench-")
        stack.callback(shutil.rmtree, self.dir, True)
        os.chmod(self.dir, 0o755)
        self.results = os.path.join(self.dir, "results")
        os.mkdir(self.results)
        os.chmod(self.results, 0o777)

    def copy(self, path, name=None):
        """A copy of the executable at `path`, as `name` in a folder of its
        own, where nothing else lies beside it."""
        folder = os.path.join(self.dir, name or "programs")
        os.makedirs(folder, exist_ok=True)
        os.chmod(folder, 0o755)
        return program_copy(folder, path)

    def text(self, name, data):
        """A file of `data`, bytes or a function that writes them to a file."""
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            if callable(data):
                data(f)
            else:
                f.write(data)
        os.chmod(path, 0o644)
        return path


# -- interleaved rounds -----------------------------------------------------

def rounds(display, scratch, name, prepare, a, b, count, runs, options=()):
    """Times the pair of (name, command) `a` and `b` in `count` rounds of
    `runs` runs each, the clipboard prepared by the command `prepare` (a
    list) before every run; prints the median of the rounds' ratios a / b
    with its spread, and the medians of the rounds' medians."""
    files = []
    for i in range(1, count + 1):
        first, second = (a, b) if i % 2 else (b, a)
        path = os.path.join(scratch.results, f"{name}.{i}.json")
        files.append(path)
        args = ["hyperfine", "--style", "none", "--warmup", "1", "--runs", str(runs),
                "--prepare", shlex.join(prepare), *options,
                "-n", first[0], first[1], "-n", second[0], second[1],
                "--export-json", path]
        client(display, args, cwd=scratch.dir, stdout=subprocess.DEVNULL,
               timeout=HYPERFINE_BOUND, check=True)
    ratios, times = [], {a[0]: [], b[0]: []}
    for path in files:
        with open(path) as f:
            medians = {r["command"]: r["median"] for r in json.load(f)["results"]}
        ratios.append(medians[a[0]] / medians[b[0]])
        for command in times:
            times[command].append(medians[command])
    q = statistics.quantiles(ratios, n=4) if len(ratios) > 1 else ratios * 3
    print(f"{name}: {a[0]} {statistics.median(times[a[0]]) * 1e3:.3f} ms, {b[0]} "
          f"{statistics.median(times[b[0]]) * 1e3:.3f} ms (medians of the rounds' medians); "
          f"{a[0]} / {b[0]} = {statistics.median(ratios):.3f} "
          f"(quartiles {q[0]:.3f}-{q[2]:.3f}, range {min(ratios):.3f}-{max(ratios):.3f}, "
          f"{len(ratios)} rounds)", flush=True)


def minor_faults(display, scratch, name, prepare, command, count=21):
    """The median of the minor page faults of `count` runs of `command` (a
    list), each after `prepare`, as GNU time counts them for the command's
    own process."""
    out = os.path.join(scratch.results, f"faults.{name}")
    values = []
    for _ in range(count):
        client(display, prepare, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        client(display, ["/usr/bin/time", "-f", "%R", "-o", out, *command],
               cwd=scratch.dir, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(out) as f:
            # A command that fails has GNU time say so on a line before.
            values.append(int(f.read().split()[-1]))
        os.remove(out)
    return sorted(values)[count // 2]


# -- small clipboards -------------------------------------------------------

def agree(display, scratch, text, program, pipeline):
    """The program and the pipeline leave the same text on the clipboard."""
    outputs = []
    for command in ([program], ["sh", "-c", pipeline]):
        step(display, display.offer(text))
        step(display, command, cwd=scratch.dir)
        outputs.append(step(display, display.read()))
    if outputs[0] != outputs[1]:
        fail(f"the program and `{pipeline}` leave different texts: {outputs!r}")


def small(args):
    require_tools("hyperfine", "Xvfb", "xclip", "perl")
    require_files(args.build, "brenvolisca")
    with contextlib.ExitStack() as stack:
        scratch = Scratch(stack)
        program = scratch.copy(os.path.join(args.build, "brenvolisca"))
        text = scratch.text("small.txt", b"first\tcolumn\r\n  second line  \r\n\r\nthird\r\n")
        join = os.path.join(BENCH, "join.pl")
        pipeline = (f"xclip -selection clipboard -o | perl {shlex.quote(join)} "
                    "| xclip -selection clipboard -t UTF8_STRING -i")
        display = stack.enter_context(started(X11))
        agree(display, scratch, text, program, pipeline)
        client(display, ["hyperfine", *hyperfine_options(args.hyperfine, warmup=10, runs=300),
                         "--prepare", shlex.join(display.offer(text)),
                         "-n", "brenvolisca", program, "-n", "xclip | perl | xclip", pipeline,
                         "-n", "xclip -o", "xclip -selection clipboard -o",
                         "-n", "/bin/true", "/bin/true"],
               timeout=HYPERFINE_BOUND, check=True)


def wayland(args):
    require_tools("hyperfine", "sway", "wl-copy", "wl-paste", "perl")
    require_files(args.build, "brenvolisca", "tests/fake_wayland_owner")
    with contextlib.ExitStack() as stack:
        scratch = Scratch(stack)
        program = scratch.copy(os.path.join(args.build, "brenvolisca"))
        owner = scratch.copy(os.path.join(args.build, "tests/fake_wayland_owner"))
        text = scratch.text("small.txt",
                            b"alpha\tbeta\r\n   gamma  \r\n\r\ndelta\tepsilon\tzeta\r\n")
        join = scratch.copy(os.path.join(BENCH, "join.pl"))
        pipeline = f"wl-paste -n | perl {shlex.quote(join)} | wl-copy -t '{TEXT_TYPE}'"
        display = stack.enter_context(started(Wayland))
        agree(display, scratch, text, program, pipeline)
        for source, prepare in [("wl-copy", display.offer(text)),
                                ("an owner that answers at once", display.offer(text, owner))]:
            print(f"== the clipboard served by {source}", flush=True)
            client(display, ["hyperfine",
                             *hyperfine_options(args.hyperfine, warmup=10, min_runs=200),
                             "--prepare", shlex.join(prepare),
                             "-n", "brenvolisca", program,
                             "-n", "wl-paste | perl | wl-copy", pipeline,
                             "-n", "/bin/true", "/bin/true"],
                   cwd=scratch.dir, timeout=HYPERFINE_BOUND, check=True)


LIMIT_CASES = ["x11", "wayland-wl-copy", "wayland-responsive"]
LARGE_CASES = ["x11-csv", "x11-line", "wayland-csv", "wayland-line"]


def chosen(args, *cases):
    """Whether --only (all cases without it) chose any of `cases`."""
    return not args.only or any(case in args.only for case in cases)


def compared(args, stack, *others):
    """The scratch directory, with copies of the program, of the program of
    the --before build (None without one) and of the executables `others`
    of the build, after checking that the displays' clients and those
    executables are there."""
    require_tools("hyperfine", "Xvfb", "xclip", "sway", "wl-copy", "wl-paste", "/usr/bin/time")
    require_files(args.build, "brenvolisca", *others)
    if args.before:
        require_files(args.before, "brenvolisca")
    scratch = Scratch(stack)
    program = scratch.copy(os.path.join(args.build, "brenvolisca"))
    before = args.before and scratch.copy(os.path.join(args.before, "brenvolisca"), "before")
    return (scratch, program, before,
            *(scratch.copy(os.path.join(args.build, path)) for path in others))


def limit(args):
    with contextlib.ExitStack() as stack:
        scratch, program, before, x11_limit, wayland_limit, read_floor, owner = compared(
            args, stack, "bench/x11_protocol_limit", "bench/wayland_protocol_limit",
            "bench/wayland_read_floor", "tests/fake_wayland_owner")
        text = scratch.text("small.txt", b"first\tcolumn\r\n  second line  \r\n\r\nthird\r\n")
        run = ("brenvolisca", program)

        def pairs(display, name, prepare, *floors):
            for floor_name, floor in () if args.before_only else floors:
                rounds(display, scratch, f"{name}{floor_name}", prepare, *floor,
                       args.rounds, args.runs, ["-N"])
            if before:
                rounds(display, scratch, f"{name}-before", prepare, ("before", before), run,
                       args.rounds, args.runs, ["-N"])

        if chosen(args, "x11"):
            with started(X11) as display:
                prepare = display.offer(text)
                pairs(display, "x11", prepare, ("", (run, ("x11_protocol_limit", x11_limit))))
                if not args.before_only:
                    print("x11 minor page faults: brenvolisca "
                          f"{minor_faults(display, scratch, 'x11-run', prepare, [program])}, "
                          "x11_protocol_limit "
                          f"{minor_faults(display, scratch, 'x11-limit', prepare, [x11_limit])}",
                          flush=True)

        if not chosen(args, "wayland-wl-copy", "wayland-responsive"):
            return
        with started(Wayland) as display:
            paste = ("wl-paste -n", "wl-paste -n")
            floor = ("wayland_protocol_limit", wayland_limit)
            for name, prepare in [("wayland-wl-copy", display.offer(text)),
                                  ("wayland-responsive", display.offer(text, owner))]:
                if chosen(args, name):
                    pairs(display, name, prepare, ("", (run, paste)), ("-limit", (run, floor)),
                          ("-read", (("wayland_read_floor", read_floor), paste)))
            if args.before_only:
                return
            prepare = display.offer(text)
            counts = {name: minor_faults(display, scratch, f"wayland-{i}", prepare, command)
                      for i, (name, command) in enumerate([
                          ("brenvolisca", [program]), ("wl-paste -n", ["wl-paste", "-n"]),
                          ("wayland_protocol_limit", [wayland_limit])])}
            print("wayland minor page faults: "
                  + ", ".join(f"{name} {count}" for name, count in counts.items()), flush=True)


# -- 100 MB clipboards ------------------------------------------------------

def write_csv_like(f, size=100_000_000):
    """CSV-like lines of tab-separated fields with CR LF endings and stray
    spaces, `size` bytes and a line more."""
    lines, n, i = [], 0, 0
    while n < size:
        line = b" %d,field\t%d value\t\tx%d \r\n" % (i, i * 7, i % 97)
        lines.append(line)
        n += len(line)
        i += 1
        if len(lines) == 10000:
            f.write(b"".join(lines))
            lines.clear()
    f.write(b"".join(lines))


def write_one_long_line(f):
    """One line with a TAB every 40 bytes, 100 MB."""
    for _ in range(100):
        f.write((b"x" * 39 + b"\t") * 25_000)


def peak_memory(display, scratch, program):
    """The peak resident memory of one run of `program`, in KiB, as GNU time
    counts it: its own, not that of whoever started it (a process of ours
    holding a large text would pass its own on to a child it starts)."""
    out = os.path.join(scratch.results, "peak")
    step(display, ["/usr/bin/time", "-f", "%M", "-o", out, program], cwd=scratch.dir)
    with open(out) as f:
        peak = int(f.read().split()[-1])
    # The next display's user may be another, who could not write over it.
    os.remove(out)
    return peak


def owner_peak(display, program):
    """The peak memory of each background owner of `program` once it has
    served the text once; then the clipboard is taken from it, which ends
    it, so that the next run's owner is the only one."""
    for pid in processes_of(program):
        step(display, display.read())
        with open(f"/proc/{pid}/status") as f:
            peak = next(line.split()[1] for line in f if line.startswith("VmHWM"))
        print(f"    background owner, after serving once: {peak} KiB", flush=True)
    step(display, display.clear())
    wait_until(lambda: not processes_of(program), STEP_BOUND,
               what="the background owner ended once the clipboard was taken")


def large(args):
    with contextlib.ExitStack() as stack:
        scratch, program, before = compared(args, stack)
        shapes = [("csv", scratch.text("csv.txt", write_csv_like)),
                  ("line", scratch.text("line.txt", write_one_long_line))]
        floors = {
            "x11": ("xclip -o | cat | xclip -i",
                    "xclip -selection clipboard -o | cat | xclip -selection clipboard "
                    "-t UTF8_STRING -i"),
            "wayland": ("wl-paste | cat | wl-copy",
                        f"wl-paste -n | cat | wl-copy -t '{TEXT_TYPE}'"),
        }
        for display_class, title in [(X11, "X11"), (Wayland, "Wayland")]:
            if not chosen(args, *(f"{display_class.name}-{shape}" for shape, _ in shapes)):
                continue
            with started(display_class) as display:
                for shape, text in shapes:
                    name = f"{display.name}-{shape}"
                    if not chosen(args, name):
                        continue
                    print(f"== {title}, 100 MB, {shape} ({os.path.getsize(text)} bytes)",
                          flush=True)
                    prepare = display.offer(text)
                    if not args.before_only:
                        rounds(display, scratch, name, prepare, ("brenvolisca", program),
                               floors[display.name], args.rounds, args.runs)
                    if before:
                        rounds(display, scratch, f"{name}-before", prepare, ("before", before),
                               ("brenvolisca", program), args.rounds, args.runs)
                    if args.before_only:
                        continue
                    step(display, prepare)
                    print(f"    run: peak resident {peak_memory(display, scratch, program)} KiB",
                          flush=True)
                    owner_peak(display, program)


def bound(args):
    """A run on a clipboard of exactly kMaxTextBytes (1 GiB), the most the
    read takes, on each display: its time against kMaxReadTime (8 s), and
    its peak memory."""
    with contextlib.ExitStack() as stack:
        args.before = None
        scratch, program, _ = compared(args, stack)

        def one_line(f):
            piece = (b"x" * 39 + b"\t") * (1 << 14)  # 640 KiB
            whole, rest = divmod(1 << 30, len(piece))
            for _ in range(whole):
                f.write(piece)
            f.write(piece[:rest])

        text = scratch.text("gib.txt", one_line)
        out = os.path.join(scratch.results, "bound")
        for display_class in (X11, Wayland):
            with started(display_class) as display:
                for _ in range(args.runs):
                    step(display, display.offer(text))
                    step(display, ["/usr/bin/time", "-f", "%e %M", "-o", out, program],
                         cwd=scratch.dir)
                    with open(out) as f:
                        seconds, peak = f.read().split()[-2:]
                    os.remove(out)
                    print(f"{display.name}, 1 GiB: {seconds} s, peak resident {peak} KiB",
                          flush=True)
                step(display, display.clear())


# -- the failure report's box -----------------------------------------------

def report_box(args):
    import report_box_timing

    require_tools("hyperfine", "Xvfb", "xclip", "openbox", "xprop", "xdotool", "sway",
                  "swaymsg", "wtype", "readelf")
    out = os.path.join(ROOT, "build-bench-report-box")
    builds = {}
    for variant, flag in [("with", "ON"), ("without", "OFF")]:
        build = os.path.join(out, variant)
        subprocess.run(["cmake", "-S", ROOT, "-B", build, "-G", "Ninja",
                        "-DCMAKE_BUILD_TYPE=Release", "-DBRENVOLISCA_TESTS=OFF",
                        f"-DBRENVOLISCA_REPORT_BOX={flag}"],
                       check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", build]
                       + (["--parallel", str(args.jobs)] if args.jobs else []),
                       check=True, stdout=subprocess.DEVNULL)
        builds[variant] = os.path.join(build, "brenvolisca")
    runs = hyperfine_options(args.hyperfine, warmup=20, runs=300)

    print("== libraries loaded at start (NEEDED)")
    for variant, program in builds.items():
        dynamic = subprocess.run(["readelf", "-d", program], check=True, capture_output=True,
                                 text=True).stdout
        needed = [line.split("[", 1)[1].rstrip("]") for line in dynamic.splitlines()
                  if "Shared library:" in line]
        print(f"{variant:<8} {' '.join(needed)}")
    print("== sizes")
    for path in (builds["without"], builds["with"],
                 os.path.join(out, "with", "brenvolisca-report-box")):
        print(f"{os.path.getsize(path):8} bytes  {path}")
    timed = ["-n", "without", builds["without"], "-n", "with", builds["with"]]

    with contextlib.ExitStack() as stack:
        scratch = Scratch(stack)
        text = scratch.text("small.txt", b"one\ttwo\r\n  three  \r\n\r\n")
        x11 = stack.enter_context(started(X11))
        step(x11, x11.offer(text))
        print(f"== successful run, small clipboard (DISPLAY={x11.server.display})", flush=True)
        status = client(x11, [builds["without"]], stdout=subprocess.DEVNULL,
                        stderr=subprocess.DEVNULL).returncode
        if status == 0:
            client(x11, ["hyperfine", "-N", *runs, *timed], timeout=HYPERFINE_BOUND, check=True)
        else:
            print(f"skipped: a run does not succeed in this tree (exit status {status})")
        print("== failing run, no display", flush=True)
        no_display = {k: v for k, v in os.environ.items()
                      if k not in ("DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET")}
        subprocess.run(["hyperfine", "-N", "-i", *runs, *timed], env=no_display,
                       timeout=HYPERFINE_BOUND, check=True)

        print("== the box on the screen (10 runs each)", flush=True)
        processes = Processes()
        stack.callback(processes.stop_all)
        wm_env = x11.env(XDG_CONFIG_HOME=scratch.dir, HOME=scratch.dir)
        processes.start(["openbox", "--sm-disable"], env=wm_env)
        wait_until(lambda: b"window id" in client(
            x11, ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], capture_output=True).stdout,
            STEP_BOUND, what="openbox managed the screen")
        sway = stack.enter_context(started(Wayland))
        for build in [os.path.join(out, "with")] + ([args.before] if args.before else []):
            print(f"-- {build}", flush=True)
            for kind, display in (("x11", x11), ("sway", sway)):
                for option in report_box_timing.SURROUNDINGS:
                    if kind == "sway" and option.startswith("compositor="):
                        continue
                    try:
                        print(report_box_timing.time_box(kind, build, 10, display.env(),
                                                         display.as_user, option), flush=True)
                    except RuntimeError as error:
                        print(f"{kind} {option}: no box ({error})", flush=True)


# -- a display for other tools ------------------------------------------------

def on(args):
    if not args.command:
        fail("on: a command to run is needed")
    with started(X11 if args.display == "x11" else Wayland) as display:
        sys.exit(subprocess.run(display.as_user(args.command), env=display.env()).returncode)


def main():
    parser = argparse.ArgumentParser(
        description=__doc__.split("\n\n")[0],
        formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="benchmark", required=True)

    def build_dir(value):
        return os.path.realpath(value)

    for name, function, extra in [("small", small, "hyperfine"), ("wayland", wayland, "hyperfine"),
                                  ("limit", limit, "rounds"), ("large", large, "rounds"),
                                  ("bound", bound, "runs"),
                                  ("report-box", report_box, "hyperfine")]:
        command = commands.add_parser(name, allow_abbrev=False)
        command.set_defaults(function=function, takes_hyperfine_options=extra == "hyperfine")
        if name != "report-box":
            command.add_argument("--build", type=build_dir,
                                 default=os.path.join(ROOT, "build"))
        if extra == "rounds":
            defaults = {"limit": (15, 20), "large": (5, 3)}[name]
            command.add_argument("--rounds", type=int, default=defaults[0])
            command.add_argument("--runs", type=int, default=defaults[1],
                                 help="runs of each command per round")
        if name in ("limit", "large", "report-box"):
            command.add_argument("--before", type=build_dir,
                                 help="another build to time beside this one")
        if extra == "runs":
            command.add_argument("--runs", type=int, default=3)
        if extra == "rounds":
            command.add_argument("--only", action="append",
                                 choices=LIMIT_CASES if name == "limit" else LARGE_CASES,
                                 help="this case alone (repeatable; all without it)")
            command.add_argument("--before-only", action="store_true",
                                 help="only the pairs against the --before build")
        if name == "report-box":
            command.add_argument("--jobs", type=int, help="parallel build jobs")
    command = commands.add_parser("on", allow_abbrev=False)
    command.set_defaults(function=on, takes_hyperfine_options=False)
    command.add_argument("display", choices=["x11", "sway"])
    command.add_argument("command", nargs=argparse.REMAINDER)
    # What a benchmark does not know goes to hyperfine, where it takes options.
    args, args.hyperfine = parser.parse_known_args()
    if args.hyperfine and not args.takes_hyperfine_options and args.function is not on:
        parser.error(f"unrecognized arguments: {' '.join(args.hyperfine)}")
    try:
        args.function(args)
    except subprocess.CalledProcessError as error:
        fail(f"{shlex.join(error.cmd)} failed ({error.returncode})")


if __name__ == "__main__":
    main()
