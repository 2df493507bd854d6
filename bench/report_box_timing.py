"""Times the failure report's box: from the start of a run that fails at once
(a zero-byte settings file) to the box being the focused window, as the
display server announces it (X11: the window manager's _NET_ACTIVE_WINDOW, read
by `xprop -spy`; sway: the focus event of `swaymsg -t subscribe`), and to the
run's end once Return has dismissed it; and the helper's resident memory while
it is shown (VmRSS, and VmHWM its peak). The desktop's services beside the
display (SURROUNDINGS):
  bus=real    a session bus of its own (dbus-daemon), as a desktop has;
  bus=silent  a session bus that takes the connection and never answers;
  bus=none    no DBUS_SESSION_BUS_ADDRESS at all (where libdbus and GIO
              would start dbus-launch);
  compositor=silent  (x11) a WAYLAND_DISPLAY beside DISPLAY whose compositor
              takes the connection and never answers.

bench/clipboard.py report-box calls time_box on the displays it starts."""

import glob
import json
import os
import select
import shutil
import socket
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


def silent_socket(path):
    """A socket that takes connections and never answers: nobody accepts."""
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(path)
    os.chmod(path, 0o777)
    listener.listen(64)
    return listener


def session_bus(display):
    """A dbus-daemon of its own, run as the display's user; its process and
    address."""
    daemon = display.start(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                            "--print-address=1"], stdout=subprocess.PIPE)
    return daemon, Lines(daemon).next(time.monotonic() + BOUND)


SURROUNDINGS = ("bus=real", "bus=silent", "bus=none", "compositor=silent")


def surroundings(option, display, scratch, kind):
    """The environment of the program's run beside the service that `option`
    names, and what to end afterwards."""
    env, held = dict(display.env), []
    if option == "bus=real":
        daemon, address = session_bus(display)
        held.append(daemon)
        env["DBUS_SESSION_BUS_ADDRESS"] = address
    elif option == "bus=silent":
        held.append(silent_socket(os.path.join(scratch, "silent-bus")))
        env["DBUS_SESSION_BUS_ADDRESS"] = f"unix:path={scratch}/silent-bus"
    elif option == "bus=none":
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    elif option == "compositor=silent" and kind == "x11":
        held.append(silent_socket(os.path.join(scratch, "silent-wayland")))
        env.update(XDG_RUNTIME_DIR=scratch, WAYLAND_DISPLAY="silent-wayland")
    elif option is not None:
        raise ValueError(f"unknown surroundings {option} for {kind}")
    return env, held


def virtual_keyboard(display, runs):
    """The headless seat has no keyboard; a person's has one all along. A
    virtual keyboard that stays (wtype, sleeping) is it: without it the box
    binds no keyboard, and a wtype's keys may come before it has."""
    keyboard = display.start(["wtype", "-s", str(BOUND * 1000 * runs)], stdout=subprocess.DEVNULL)
    deadline = time.monotonic() + BOUND
    while '"type": "keyboard"' not in display.run(["swaymsg", "-r", "-t", "get_inputs"],
                                                   capture_output=True, text=True).stdout:
        if time.monotonic() > deadline:
            keyboard.kill()
            keyboard.wait()
            raise RuntimeError("the virtual keyboard did not come")
        time.sleep(0.02)
    return keyboard


def time_box(kind, build_dir, runs, env, as_user, option=None):
    """One line: the medians and ranges over `runs` runs of the program in
    `build_dir` (beside it its helper, any brenvolisca-report* file) on the
    display that `env` reaches, `kind` "x11" or "sway", its clients run
    through `as_user`, beside the service that `option` (one of SURROUNDINGS,
    or None for the caller's) names. Raises RuntimeError when a box does not
    come or the run does not exit 1."""
    if kind == "sway":
        # swaymsg finds the compositor through its socket in the runtime dir.
        socket = glob.glob(os.path.join(env["XDG_RUNTIME_DIR"], "sway-ipc.*.sock"))[0]
        env = dict(env, SWAYSOCK=socket)
    display = Display(env, as_user)
    watch, shown = (x11_watch, x11_shown) if kind == "x11" else (sway_watch, sway_shown)
    scratch = tempfile.mkdtemp(prefix="brenvolisca-box-bench-")
    times, ends, memory = [], [], []
    held = []
    keyboard = virtual_keyboard(display, runs) if kind == "sway" else None
    try:
        program = copy_program(build_dir, scratch)
        run_env, held = surroundings(option, display, scratch, kind)
        run_display = Display(run_env, as_user)
        for _ in range(runs):
            watcher = watch(display)
            try:
                # What is focused now (xprop), or the tick that sway sends to
                # a new subscriber: either way, the watcher is watching.
                lines = Lines(watcher)
                lines.next(time.monotonic() + BOUND)
                start = time.monotonic()
                process = run_display.start([program], stdout=subprocess.DEVNULL, cwd=scratch)
                deadline = start + BOUND
                while not shown(lines.next(deadline), display):
                    pass
                times.append((time.monotonic() - start) * 1000)
                memory.append(helper_memory(process.pid))
                dismiss(kind, display, process)
                ends.append((time.monotonic() - start) * 1000)
                if process.returncode != 1:
                    raise RuntimeError(f"the run exited {process.returncode}")
            finally:
                watcher.terminate()
                watcher.wait()
    finally:
        for service in held + ([keyboard] if keyboard else []):
            if isinstance(service, subprocess.Popen):
                service.terminate()
                service.wait()
            else:
                service.close()
        shutil.rmtree(scratch, True)
    rss = [m[0] / 1024 for m in memory]
    hwm = [m[1] / 1024 for m in memory]
    return (f"{kind}{' ' + option if option else ''}: box focused after "
            f"{statistics.median(times):.0f} ms median ({min(times):.0f}-{max(times):.0f}), "
            f"run ended after Return {statistics.median(ends):.0f} ms "
            f"({min(ends):.0f}-{max(ends):.0f}), over {runs} runs; helper VmRSS "
            f"{statistics.median(rss):.1f} MiB, VmHWM {statistics.median(hwm):.1f} MiB")
