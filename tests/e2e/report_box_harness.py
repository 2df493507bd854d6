"""Finding, reading and dismissing the failure report's box with the clients
a person's desktop has: on X11 xdotool, xprop and wmctrl; on sway swaymsg and
wtype; on both a screen reader's view through AT-SPI, on a private session bus
that the test starts and ends by PID."""

import json
import os
import re
import select
import shutil
import signal
import socket
import subprocess

from base import BINARY, REPORT_BOX_PROGRAM, TIMEOUT, terminate, wait_until

TITLE = "アプリケーション エラー"
# Handed to Python as its text: the display's user, who runs it, may not be
# able to read the checkout (a clone in root's home, say).
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "atspi_tree.py")) as _f:
    ATSPI_TREE = _f.read()
# The bound on a box's appearance: the toolkit's start on a busy machine.
APPEAR_BOUND = 10


def installed_helper(binary=None):
    """The helper's installed path as compiled into the program, or None."""
    with open(binary or BINARY, "rb") as f:
        found = re.search(rb"\0(/[^\0]*/" + REPORT_BOX_PROGRAM.encode() + rb")\0",
                          f.read())
    return found.group(1).decode() if found else None


def client(args, env, check=True):
    result = subprocess.run(args, env=env, stdin=subprocess.DEVNULL,
                            capture_output=True, timeout=TIMEOUT)
    if check and result.returncode != 0:
        raise AssertionError(f"{args} failed: {result.stderr!r}")
    return result.stdout.decode("utf-8", "replace")


class Watched:
    """A process held by a pidfd, which stays its own once its PID has been
    freed and taken by another process: waiting on it, or ending it, never
    touches a stranger."""

    def __init__(self, pid):
        try:
            self.fd = os.pidfd_open(pid)
        except ProcessLookupError:
            self.fd = None

    def ended(self):
        """Whether the process has ended (a zombie has)."""
        return self.fd is None or bool(select.select([self.fd], [], [], 0)[0])

    def kill(self):
        if self.fd is not None:
            try:
                signal.pidfd_send_signal(self.fd, signal.SIGKILL)
            except ProcessLookupError:
                pass

    def close(self):
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None


class SilentSocket:
    """A Unix socket at `path` that takes connections and never answers, as
    a stopped or hung service (a session bus, a compositor) does: it
    listens, and nobody accepts or reads what comes. Anyone may connect."""

    def __init__(self, path):
        self.path = path
        self.socket = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.socket.bind(path)
        os.chmod(path, 0o777)
        self.socket.listen(64)

    def close(self):
        self.socket.close()
        os.remove(self.path)


def children(pid, zombies=False):
    """The PIDs of the live children of `pid`, and with `zombies` those that
    have ended and wait to be reaped too."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    state, ppid = f.read().rsplit(")", 1)[1].split()[:2]
            except (FileNotFoundError, ProcessLookupError):
                continue
            if int(ppid) == pid and (zombies or state != "Z"):
                found.append(int(entry))
    return found


def descendants(pid):
    """The PIDs of the live descendants of `pid`."""
    found, todo = [], [pid]
    while todo:
        for child in children(todo.pop()):
            found.append(child)
            todo.append(child)
    return found


def maps_of(pid):
    """The files mapped into process `pid`."""
    with open(f"/proc/{pid}/maps") as f:
        return {line.split(None, 5)[5].strip() for line in f
                if len(line.split(None, 5)) == 6}


# -- X11 ------------------------------------------------------------------

def find_windows(env, name=TITLE):
    """The ids of the viewable windows titled exactly `name`."""
    out = client(["xdotool", "search", "--onlyvisible", "--name",
                  f"^{re.escape(name)}$"], env, check=False)
    return [int(line) for line in out.split()]


def wait_for_x11_box(test, process, env):
    """The id of the box's window once it is viewable; fails when the process
    ends first or no box appears within APPEAR_BOUND."""
    def shown():
        if process.poll() is not None:
            test.fail(f"the program exited ({process.returncode}) "
                      "without showing its box")
        return find_windows(env)
    windows = wait_until(shown, APPEAR_BOUND)
    test.assertTrue(windows, f"no box within {APPEAR_BOUND} s")
    test.assertEqual(len(windows), 1, "more than one box")
    return windows[0]


def active_window(env):
    """The window the window manager says is active, or None."""
    out = client(["xprop", "-root", "-notype", "_NET_ACTIVE_WINDOW"], env, check=False)
    found = re.search(r"window id # (0x[0-9a-f]+)", out)
    return int(found.group(1), 16) if found else None


def window_properties(window, env):
    """xprop's lines for the window, as a UTF-8 desktop shows them."""
    return client(["xprop", "-id", str(window)], dict(env, LC_ALL="C.UTF-8")).splitlines()


# -- sway -----------------------------------------------------------------

def sway_windows(tree):
    """Every window (a node with an app_id or a shell) of a sway tree."""
    found = []
    todo = [tree]
    while todo:
        node = todo.pop()
        if node.get("type") in ("con", "floating_con") and node.get("shell"):
            found.append(node)
        todo.extend(node.get("nodes", []) + node.get("floating_nodes", []))
    return found


# -- AT-SPI ---------------------------------------------------------------

def system_python():
    """The Python that Debian's python3-gi is installed for."""
    return "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else "python3"


def find_accessible(node, predicate):
    """The first node of an AT-SPI tree (as atspi_tree.py prints it), depth
    first, for which `predicate` holds, or None."""
    if predicate(node):
        return node
    for child in node.get("children", []):
        found = find_accessible(child, predicate)
        if found:
            return found
    return None


class SessionBus:
    """A private session bus, as a desktop session has one; its environment
    (`env`) reaches it. Started and ended by PID, with whatever it starts."""

    def __init__(self, env, as_user=list):
        """`as_user` turns a command into one run as the display's user, who
        alone may connect to the bus."""
        self.as_user = as_user
        for tool in ("dbus-daemon", *self.NEEDS):
            if not shutil.which(tool):
                raise FileNotFoundError(tool)
        self.started = []
        read_end, write_end = os.pipe()
        try:
            daemon = subprocess.Popen(
                as_user(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                         f"--print-address={write_end}"]),
                pass_fds=(write_end,), env=env, stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self.started.append(daemon)
            os.close(write_end)
            write_end = -1
            address = b""
            while not address.endswith(b"\n"):
                readable, _, _ = select.select([read_end], [], [], TIMEOUT)
                chunk = os.read(read_end, 4096) if readable else b""
                if not chunk:
                    raise RuntimeError("dbus-daemon did not say its address")
                address += chunk
            self.address = address.decode().strip()
            self.env = dict(env, DBUS_SESSION_BUS_ADDRESS=self.address)
            self.env.pop("NO_AT_BRIDGE", None)
            self.start_services()
        except BaseException:
            self.stop()
            raise
        finally:
            os.close(read_end)
            if write_end >= 0:
                os.close(write_end)

    NEEDS = ()

    def start_services(self):
        """Starts what runs on the bus besides the daemon."""

    def stop(self):
        # What the bus has started (the accessibility bus's launcher, its own
        # bus and the registry) is ours too.
        spawned = [Watched(pid) for process in self.started
                   for pid in descendants(process.pid)]
        for process in reversed(self.started):
            terminate(process)
        self.started.clear()
        for watched in spawned:
            if not wait_until(watched.ended, 10):
                watched.kill()
            watched.close()


class AccessibilityBus(SessionBus):
    """A private session bus with the accessibility bus launcher on it, as a
    desktop session has them."""

    LAUNCHER = "/usr/libexec/at-spi-bus-launcher"
    NEEDS = (LAUNCHER,)

    def start_services(self):
        self.started.append(subprocess.Popen(
            self.as_user([self.LAUNCHER, "--launch-immediately"]), env=self.env,
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL))
        if not wait_until(lambda: self.tree() is not None, TIMEOUT):
            raise RuntimeError("the accessibility bus did not answer")

    def tree(self):
        """The applications on the accessibility bus, as atspi_tree.py prints
        them, or None while the bus does not answer."""
        try:
            result = subprocess.run(self.as_user([system_python(), "-c", ATSPI_TREE]),
                                    env=self.env, cwd="/", stdin=subprocess.DEVNULL,
                                    capture_output=True, timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            return None
        if result.returncode != 0:
            return None
        return json.loads(result.stdout)
