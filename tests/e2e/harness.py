"""What the end-to-end tests share: a private X server, the independent
clipboard clients that read and write it, and the program under test.

Every process started here is ended here, by PID."""

import os
import select
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

BINARY = os.environ.get("BRENVOLISCA", "")
X11_PEER = os.environ.get("X11_PEER", "")  # tests/x11_peer.cpp
TIMEOUT = 60  # bounds a hang; no test relies on it for timing


def program_copy(directory, binary=None):
    """Copies the program into `directory`, so that a settings file can be put
    beside it; returns the copy's path."""
    source = binary or BINARY
    target = os.path.join(directory, os.path.basename(source))
    shutil.copy2(source, target)
    return target


class XServer:
    """A private Xvfb on a display number it picks itself."""

    def __init__(self, extra_args=()):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp",
             "-screen", "0", "1024x768x24", "-noreset", *extra_args],
            pass_fds=(write_end,), stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        with os.fdopen(read_end, "rb") as pipe:
            while not number.endswith(b"\n"):
                chunk = pipe.read(1)
                if not chunk:
                    self.stop()
                    raise RuntimeError("Xvfb did not report its display")
                number += chunk
        self.display = ":" + number.decode().strip()

    def env(self, **extra):
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY")}
        env["DISPLAY"] = self.display
        env.update(extra)
        return env

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def processes_of(executable):
    """The PIDs of the live processes running `executable` (zombies have no
    executable left and are not counted)."""
    target = os.path.realpath(executable)
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            exe = os.readlink(f"/proc/{entry}/exe")
        except OSError:
            continue
        if exe == target or exe == target + " (deleted)":
            found.append(int(entry))
    return found


def wait_until(condition, timeout=10, interval=0.02):
    """Polls `condition` until it holds or `timeout` passes; its last value."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(interval)


class Processes:
    """Processes a test starts in the background; ended by PID at cleanup."""

    def __init__(self):
        self.started = []

    def start(self, args, **kwargs):
        kwargs.setdefault("stdin", subprocess.DEVNULL)
        kwargs.setdefault("stdout", subprocess.DEVNULL)
        kwargs.setdefault("stderr", subprocess.DEVNULL)
        process = subprocess.Popen(args, **kwargs)
        self.started.append(process)
        return process

    def stop_all(self):
        for process in reversed(self.started):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
            for pipe in (process.stdin, process.stdout, process.stderr):
                if pipe:
                    pipe.close()
        self.started.clear()


class X11TestCase(unittest.TestCase):
    """A test with its own X server, a scratch directory holding a copy of the
    program, and xclip as the clipboard's independent client."""

    def setUp(self):
        if not BINARY:
            self.skipTest("BRENVOLISCA is not set")
        # Cleanups run last to first: the processes, the server, then the
        # check that the program left nothing behind, then the directory.
        self.dir = tempfile.mkdtemp(prefix="brenvolisca-e2e-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        os.chmod(self.dir, 0o755)
        self.program = program_copy(self.dir)
        self.addCleanup(self.assertNothingLeftBehind)
        self.server = XServer()
        self.addCleanup(self.server.stop)
        self.processes = Processes()
        self.addCleanup(self.processes.stop_all)

    def program_processes(self):
        """The live processes of the program's copy under test, such as its
        background clipboard owner."""
        return processes_of(self.program)

    def assertNothingLeftBehind(self):
        """No process of the program outlives its X server. Stragglers are
        ended (by PID) so that they cannot disturb the next test."""
        self.server.stop()
        left = wait_until(lambda: not self.program_processes(), timeout=10)
        if not left:
            stragglers = self.program_processes()
            for pid in stragglers:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            self.fail(f"processes left behind after the X server stopped: {stragglers}")

    def start_peer(self, *args, ready=True, **kwargs):
        """Starts tests/x11_peer with `args`; with `ready`, waits until it has
        confirmed what it owns."""
        if not X11_PEER:
            self.skipTest("X11_PEER is not set")
        kwargs.setdefault("stdout", subprocess.PIPE)
        process = self.processes.start([X11_PEER, *args], env=self.server.env(), **kwargs)
        if ready:
            readable, _, _ = select.select([process.stdout], [], [], TIMEOUT)
            line = process.stdout.readline() if readable else b""
            if line != b"ready\n":
                self.fail(f"x11_peer {args[0]} did not get ready")
        return process

    # -- the clipboard through xclip -------------------------------------

    def offer(self, data, target="UTF8_STRING", loops=0):
        """Puts `data` on the clipboard through xclip, which keeps serving it
        in the foreground until another client takes the selection."""
        args = ["xclip", "-quiet", "-selection", "clipboard", "-t", target, "-i"]
        if loops:
            args[1:1] = ["-loops", str(loops)]
        process = self.processes.start(args, stdin=subprocess.PIPE,
                                       env=self.server.env())
        process.stdin.write(data)
        process.stdin.close()
        self.wait_for_owner()
        return process

    def wait_for_owner(self, timeout=10):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.clipboard_targets() is not None:
                return
            time.sleep(0.02)
        self.fail("nobody took the clipboard")

    def clipboard_targets(self):
        """The targets the clipboard's owner offers, or None without owner."""
        result = subprocess.run(
            ["xclip", "-selection", "clipboard", "-o", "-t", "TARGETS"],
            env=self.server.env(), capture_output=True, timeout=TIMEOUT)
        if result.returncode != 0:
            return None
        return result.stdout.decode("latin-1").split()

    def clipboard(self, target="UTF8_STRING"):
        """The clipboard's content as `target`, or None when it is not there."""
        result = subprocess.run(
            ["xclip", "-selection", "clipboard", "-o", "-t", target],
            env=self.server.env(), capture_output=True, timeout=TIMEOUT)
        return result.stdout if result.returncode == 0 else None

    # -- the program ------------------------------------------------------

    def settings(self, content):
        """Writes the settings file beside the program's copy."""
        path = os.path.join(self.dir, "brenvolisca.ini")
        with open(path, "wb") as f:
            f.write(content)
        return path

    def run_program(self, program=None, env=None, **kwargs):
        return subprocess.run(
            [program or self.program], env=env or self.server.env(),
            stdin=subprocess.DEVNULL, capture_output=True, timeout=TIMEOUT,
            cwd=kwargs.pop("cwd", self.dir), **kwargs)

    def assertReport(self, result, kind, message):
        """The run failed with exactly the report for `kind` and `message`."""
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(result.stdout, b"")
        module = os.path.basename(self.program)
        text = result.stderr.decode("utf-8")
        prefix = ("アプリケーション エラー\r\n"
                  f"{kind} がモジュール {module} の ")
        self.assertTrue(text.startswith(prefix), text)
        address = text[len(prefix):len(prefix) + 8]
        self.assertRegex(address, "^[0-9A-F]{8}$")
        self.assertEqual(text[len(prefix) + 8:],
                         f" で発生しました。\r\n{message}.\r\n")
