"""Times the failure report's box: from the start of a run that fails at once
(a zero-byte settings file) to the box being the focused window, as the
display server announces it (X11: the window manager's _NET_ACTIVE_WINDOW, read
by `xprop -spy`; sway: the focus event of `swaymsg -t subscribe`), and the
helper's resident memory while it is shown (VmRSS, and VmHWM its peak).

bench/clipboard.py report-box calls time_box on the displays it starts."""

import glob
import json
import os
import select
import shutil
import statistics
import subprocess
import tempfile
import time

TITLE = "アプリケーション エラー"
BOUND = 30  # seconds: a box that does not come is a failure of the benchmark


def copy_program(build_dir, scratch):
    os.chmod(scratch, 0o755)
    for path in [os.path.join(build_dir, "brenvolisca"),
                 *glob.glob(os.path.join(build_dir, "brenvolisca-report*"))]:
        shutil.copy2(path, scratch)
        os.chmod(os.path.join(scratch, os.path.basename(path)), 0o755)
    settings = os.path.join(scratch, "brenvolisca.ini")
    open(settings, "wb").close()
    os.chmod(settings, 0o644)
    return os.path.join(scratch, "brenvolisca")


class Lines:
    """The lines a watcher prints, each within a deadline; select() sees only
    what no buffer holds yet, so the buffer is our own."""

    def __init__(self, process):
        self.fd = process.stdout.fileno()
        self.buffer = b""

    def next(self, deadline):
        while b"\n" not in self.buffer:
            readable, _, _ = select.select([self.fd], [], [],
                                           max(0, deadline - time.monotonic()))
            if not readable:
                raise RuntimeError("no box within the bound")
            chunk = os.read(self.fd, 65536)
            if not chunk:
                raise RuntimeError("the watcher ended")
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return line.decode("utf-8", "replace")


def helper_memory(program_pid):
    """VmRSS and VmHWM of the program's child, in KiB."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/status") as f:
                status = dict(line.split(":", 1) for line in f if ":" in line)
        except OSError:
            continue
        if int(status.get("PPid", "0")) == program_pid:
            return (int(status["VmRSS"].split()[0]), int(status["VmHWM"].split()[0]))
    return (0, 0)


class Display:
    """How a client reaches the display: its environment, and `as_user`,
    which turns a command into one run as the display's user."""

    def __init__(self, env, as_user):
        self.env, self.as_user = env, as_user

    def start(self, args, **kwargs):
        return subprocess.Popen(self.as_user(args), env=self.env, stdin=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, **kwargs)

    def run(self, args, **kwargs):
        return subprocess.run(self.as_user(args), env=self.env, stdin=subprocess.DEVNULL,
                              timeout=BOUND, **kwargs)


def x11_watch(display):
    return display.start(["xprop", "-root", "-spy", "_NET_ACTIVE_WINDOW"],
                         stdout=subprocess.PIPE)


def x11_shown(line, display):
    if "window id #" not in line:
        return False
    window = line.rsplit("#", 1)[1].split(",")[0].strip()
    if int(window, 16) == 0:
        return False
    name = display.run(["xprop", "-id", window, "_NET_WM_NAME"],
                       capture_output=True, text=True).stdout
    return TITLE in name


def sway_watch(display):
    return display.start(["swaymsg", "-t", "subscribe", "-m", '["window", "tick"]'],
                         stdout=subprocess.PIPE)


def sway_shown(line, display):
    event = json.loads(line)
    return (event.get("change") == "focus" and
            event.get("container", {}).get("name") == TITLE)


def dismiss(kind, display, process):
    deadline = time.monotonic() + BOUND
    while process.poll() is None and time.monotonic() < deadline:
        if kind == "x11":
            display.run(["xdotool", "key", "Return"])
        else:
            # The headless seat has no keyboard but the one each wtype brings
            # for a moment, whose keys may come before the box has bound it.
            display.run(["wtype", "-k", "Return"])
        try:
            process.wait(0.5)
        except subprocess.TimeoutExpired:
            pass
    if process.poll() is None:
        process.kill()
        process.wait()
        raise RuntimeError("the box was not dismissed")


def time_box(kind, build_dir, runs, env, as_user):
    """One line: the medians and ranges over `runs` runs of the program in
    `build_dir` (beside it its helper, any brenvolisca-report* file) on the
    display that `env` reaches, `kind` "x11" or "sway", its clients run
    through `as_user`. Raises RuntimeError when a box does not come."""
    if kind == "sway":
        # swaymsg finds the compositor through its socket in the runtime dir.
        socket = glob.glob(os.path.join(env["XDG_RUNTIME_DIR"], "sway-ipc.*.sock"))[0]
        env = dict(env, SWAYSOCK=socket)
    display = Display(env, as_user)
    watch, shown = (x11_watch, x11_shown) if kind == "x11" else (sway_watch, sway_shown)
    scratch = tempfile.mkdtemp(prefix="brenvolisca-box-bench-")
    times, memory = [], []
    try:
        program = copy_program(build_dir, scratch)
        for _ in range(runs):
            watcher = watch(display)
            try:
                # What is focused now (xprop), or the tick that sway sends to
                # a new subscriber: either way, the watcher is watching.
                lines = Lines(watcher)
                lines.next(time.monotonic() + BOUND)
                start = time.monotonic()
                process = display.start([program], stdout=subprocess.DEVNULL, cwd=scratch)
                deadline = start + BOUND
                while not shown(lines.next(deadline), display):
                    pass
                times.append((time.monotonic() - start) * 1000)
                memory.append(helper_memory(process.pid))
                dismiss(kind, display, process)
            finally:
                watcher.terminate()
                watcher.wait()
    finally:
        shutil.rmtree(scratch, True)
    rss = [m[0] / 1024 for m in memory]
    hwm = [m[1] / 1024 for m in memory]
    return (f"{kind}: box focused after {statistics.median(times):.0f} ms median "
            f"({min(times):.0f}-{max(times):.0f}) over {runs} runs; helper VmRSS "
            f"{statistics.median(rss):.1f} MiB, VmHWM {statistics.median(hwm):.1f} MiB")
