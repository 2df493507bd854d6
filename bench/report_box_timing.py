#!/usr/bin/env python3
"""Times the failure report's box: from the start of a run that fails at once
(a zero-byte settings file) to the box being the focused window, as the
display server announces it (X11: the window manager's _NET_ACTIVE_WINDOW, read
by `xprop -spy`; sway: the focus event of `swaymsg -t subscribe`), and to the
run's end once Return has dismissed it; and the helper's resident memory while
it is shown (VmRSS, and VmHWM its peak).

Usage: report_box_timing.py x11|sway BUILD_DIR RUNS [SURROUNDINGS] -- PREFIX...
PREFIX runs a command against the display (env ..., setpriv ... for sway's
user). BUILD_DIR holds brenvolisca and its helper (any brenvolisca-report*
file beside it). SURROUNDINGS are the desktop's services beside the display:
  --bus=real    a session bus of its own (dbus-daemon), as a desktop has;
  --bus=silent  a session bus that takes the connection and never answers;
  --bus=none    no DBUS_SESSION_BUS_ADDRESS at all (where libdbus and GIO
                would start dbus-launch); without --bus, the caller's;
  --compositor=silent  (x11) a WAYLAND_DISPLAY beside DISPLAY whose
                compositor takes the connection and never answers.
Prints one line: medians and ranges over RUNS runs."""

import glob
import json
import os
import select
import shutil
import socket
import statistics
import subprocess
import sys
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


def x11_watch(prefix):
    return subprocess.Popen([*prefix, "xprop", "-root", "-spy", "_NET_ACTIVE_WINDOW"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            stdin=subprocess.DEVNULL)


def x11_shown(line, prefix):
    if "window id #" not in line:
        return False
    window = line.rsplit("#", 1)[1].split(",")[0].strip()
    if int(window, 16) == 0:
        return False
    name = subprocess.run([*prefix, "xprop", "-id", window, "_NET_WM_NAME"],
                          capture_output=True, text=True, timeout=BOUND).stdout
    return TITLE in name


def sway_watch(prefix):
    return subprocess.Popen([*prefix, "swaymsg", "-t", "subscribe", "-m", '["window", "tick"]'],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            stdin=subprocess.DEVNULL)


def sway_shown(line, prefix):
    event = json.loads(line)
    return (event.get("change") == "focus" and
            event.get("container", {}).get("name") == TITLE)


def dismiss(kind, prefix, process):
    deadline = time.monotonic() + BOUND
    while process.poll() is None and time.monotonic() < deadline:
        if kind == "x11":
            subprocess.run([*prefix, "xdotool", "key", "Return"], timeout=BOUND)
        else:
            # The keyboard that stays (see main) makes the box bind one as
            # it is focused; the keys then come through each wtype's own.
            subprocess.run([*prefix, "wtype", "-k", "Return"], timeout=BOUND)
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


def session_bus(prefix):
    """A dbus-daemon of its own, run as the display's user; its process and
    address."""
    daemon = subprocess.Popen([*prefix, "dbus-daemon", "--session", "--nofork",
                               "--nopidfile", "--print-address=1"],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                              stdin=subprocess.DEVNULL)
    address = Lines(daemon).next(time.monotonic() + BOUND)
    return daemon, address


def surroundings(options, prefix, scratch, kind):
    """What the program's command gets beside PREFIX for the services that
    `options` name, and what to end afterwards."""
    extra, held = [], []
    for option in options:
        name, _, value = option.partition("=")
        if (name, value) == ("--bus", "real"):
            daemon, address = session_bus(prefix)
            held.append(daemon)
            extra.append(f"DBUS_SESSION_BUS_ADDRESS={address}")
        elif (name, value) == ("--bus", "silent"):
            held.append(silent_socket(os.path.join(scratch, "silent-bus")))
            extra.append(f"DBUS_SESSION_BUS_ADDRESS=unix:path={scratch}/silent-bus")
        elif (name, value) == ("--bus", "none"):
            extra = ["-u", "DBUS_SESSION_BUS_ADDRESS", *extra]
        elif (name, value) == ("--compositor", "silent") and kind == "x11":
            held.append(silent_socket(os.path.join(scratch, "silent-wayland")))
            extra += [f"XDG_RUNTIME_DIR={scratch}", "WAYLAND_DISPLAY=silent-wayland"]
        else:
            sys.exit(f"unknown surroundings {option}")
    return (["env", *extra] if extra else []), held


def main():
    kind, build_dir, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
    options = sys.argv[4:sys.argv.index("--")]
    prefix = sys.argv[sys.argv.index("--") + 1:]
    if kind == "sway":
        # swaymsg finds the compositor through its socket in the runtime dir.
        runtime = next(a.split("=", 1)[1] for a in prefix if a.startswith("XDG_RUNTIME_DIR="))
        socket = glob.glob(os.path.join(runtime, "sway-ipc.*.sock"))[0]
        prefix = [*prefix, "env", f"SWAYSOCK={socket}"]
    watch, shown = (x11_watch, x11_shown) if kind == "x11" else (sway_watch, sway_shown)
    # The headless seat has no keyboard; a person's has one all along. A
    # virtual keyboard that stays (wtype, sleeping) is it: without it the box
    # binds no keyboard, and a wtype's keys may come before it has.
    keyboard = (subprocess.Popen([*prefix, "wtype", "-s", str(BOUND * 1000 * runs)],
                                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
                if kind == "sway" else None)
    deadline = time.monotonic() + BOUND
    while keyboard and '"type": "keyboard"' not in subprocess.run(
            [*prefix, "swaymsg", "-r", "-t", "get_inputs"], capture_output=True, text=True,
            timeout=BOUND).stdout:
        if time.monotonic() > deadline:
            raise RuntimeError("the virtual keyboard did not come")
        time.sleep(0.02)
    scratch = tempfile.mkdtemp(prefix="brenvolisca-box-bench-")
    times, ends, memory = [], [], []
    held = []
    try:
        program = copy_program(build_dir, scratch)
        services, held = surroundings(options, prefix, scratch, kind)
        for _ in range(runs):
            watcher = watch(prefix)
            try:
                # What is focused now (xprop), or the tick that sway sends to
                # a new subscriber: either way, the watcher is watching.
                lines = Lines(watcher)
                lines.next(time.monotonic() + BOUND)
                start = time.monotonic()
                process = subprocess.Popen([*prefix, *services, program],
                                           stdin=subprocess.DEVNULL,
                                           stdout=subprocess.DEVNULL,
                                           stderr=subprocess.DEVNULL, cwd=scratch)
                deadline = start + BOUND
                while not shown(lines.next(deadline), prefix):
                    pass
                times.append((time.monotonic() - start) * 1000)
                memory.append(helper_memory(process.pid))
                dismiss(kind, prefix, process)
                ends.append((time.monotonic() - start) * 1000)
                if process.returncode != 1:
                    raise RuntimeError(f"the run exited {process.returncode}")
            finally:
                watcher.terminate()
                watcher.wait()
    finally:
        if keyboard:
            keyboard.terminate()
            keyboard.wait()
        for service in held:
            if isinstance(service, subprocess.Popen):
                service.terminate()
                service.wait()
            else:
                service.close()
        shutil.rmtree(scratch, True)
    rss = [m[0] / 1024 for m in memory]
    hwm = [m[1] / 1024 for m in memory]
    print(f"{kind}{''.join(' ' + o for o in options)}: box focused after "
          f"{statistics.median(times):.0f} ms median ({min(times):.0f}-{max(times):.0f}), "
          f"run ended after Return {statistics.median(ends):.0f} ms "
          f"({min(ends):.0f}-{max(ends):.0f}), over {runs} runs; helper VmRSS "
          f"{statistics.median(rss):.1f} MiB, VmHWM {statistics.median(hwm):.1f} MiB")


if __name__ == "__main__":
    main()
