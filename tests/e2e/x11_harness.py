"""The X11 side of the end-to-end tests: a private X server, and the
independent clipboard clients that read and write it (xclip, and the suite's
own xcb peer for what xclip cannot play).

Every process started here is ended here, by PID."""

import os
import select
import subprocess
import time

from base import TIMEOUT, EndToEndTestCase

X11_PEER = os.environ.get("X11_PEER", "")  # tests/x11_peer.cpp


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


class X11TestCase(EndToEndTestCase):
    """A test with its own X server, and xclip as the clipboard's independent
    client."""

    def start_server(self, stack):
        self.server = XServer()
        stack.callback(self.server.stop)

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

    def run_program(self, program=None, env=None, **kwargs):
        return subprocess.run(
            [program or self.program], env=env or self.server.env(),
            stdin=subprocess.DEVNULL, capture_output=True, timeout=TIMEOUT,
            cwd=kwargs.pop("cwd", self.dir), **kwargs)
