"""The X11 side of the end-to-end tests: a private X server, and the
independent clipboard clients that read and write it (xclip, and the suite's
own xcb peer for what xclip cannot play).

Every process started here is ended here, by PID."""

import contextlib
import os
import subprocess
import tempfile

from base import TIMEOUT, EndToEndTestCase, read_line, wait_until

X11_PEER = os.environ.get("X11_PEER", "")  # tests/x11_peer.cpp


class XServer:
    """A private Xvfb on a display number it picks itself.

    A start can fail for the machine's sake rather than ours. Xvfb
    -displayfd counts a number as free by its abstract socket, which
    belongs to a network namespace: in one of the tests' own, it may take a
    number that an X server outside holds. Both then compile their keymaps
    into the same file under /var/lib/xkb, and one that loses that race
    exits ("Failed to compile keymap") before it reports a display. A new
    start picks again, a few times over; a server that neither reports nor
    exits is not waited for past TIMEOUT."""

    STARTS = 5

    def __init__(self, extra_args=()):
        failures = []
        for _ in range(self.STARTS):
            number, exited, messages = self._start(extra_args)
            if number is not None:
                self.display = ":" + number
                return
            failures.append(messages)
            if not exited:
                break  # it hung: another start would fare no better
        raise RuntimeError("Xvfb did not report its display: "
                           + "\n---\n".join(failures))

    def _start(self, extra_args):
        """Starts Xvfb: its display number, or None, whether it exited by
        itself, and its messages."""
        read_end, write_end = os.pipe()
        with tempfile.TemporaryFile() as messages:
            self.process = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp",
                 "-screen", "0", "1024x768x24", "-noreset", *extra_args],
                pass_fds=(write_end,), stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL, stderr=messages)
            os.close(write_end)
            with os.fdopen(read_end, "rb") as pipe:
                number = read_line(pipe, TIMEOUT)
            if number.endswith(b"\n"):
                return number.decode().strip(), False, ""
            # Its end of the pipe closes a moment before it can be waited for.
            try:
                self.process.wait(10)
                exited = True
            except subprocess.TimeoutExpired:
                exited = False
            self.stop()
            messages.seek(0)
            return None, exited, messages.read()[-2000:].decode(errors="replace")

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


# Xvfb -displayfd, as every server of these tests is started, takes the
# first free display number below this one (its TCP port would pass 65535).
_DISPLAYFD_LIMIT = 65536 - 6000


@contextlib.contextmanager
def dead_display():
    """A display name on which no X server listens while the block runs.
    Its number is one that -displayfd never takes, and it is held by a lock
    file of ours, on which a server given that number refuses to start; no
    socket of that number, in the file system or abstract, is there."""
    with open("/proc/net/unix") as f:
        sockets = {line.split()[-1] for line in f if len(line.split()) > 7}
    for number in range(_DISPLAYFD_LIMIT, 65536):
        socket = f"/tmp/.X11-unix/X{number}"
        if os.path.exists(socket) or {socket, "@" + socket} & sockets:
            continue
        lock = f"/tmp/.X{number}-lock"
        try:
            fd = os.open(lock, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o444)
        except FileExistsError:
            continue
        try:
            # The X servers' own format: the holder's PID in ten columns.
            os.write(fd, b"%10d\n" % os.getpid())
            os.close(fd)
            yield f":{number}"
        finally:
            os.remove(lock)
        return
    raise RuntimeError("no display number free to hold")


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
        if ready and read_line(process.stdout) != b"ready\n":
            self.fail(f"x11_peer {args[0]} did not get ready")
        return process

    # -- the clipboard through xclip -------------------------------------

    def offer(self, data, target="UTF8_STRING"):
        """Puts `data` on the clipboard through xclip, which keeps serving it
        in the foreground until another client takes the selection; returns
        once the clipboard serves `data`."""
        process = self.processes.start(
            ["xclip", "-quiet", "-selection", "clipboard", "-t", target, "-i"],
            stdin=subprocess.PIPE, env=self.server.env())
        process.stdin.write(data)
        process.stdin.close()
        # Until xclip has the selection, the owner before it (a background
        # owner of an earlier run, say) still serves its own text.
        wait_until(lambda: self.clipboard(target) == data, TIMEOUT,
                   what="xclip took the clipboard")
        return process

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
