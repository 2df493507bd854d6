"""The X11 side of the end-to-end tests: a private X server, and the
independent clipboard clients that read and write it (xclip, and the suite's
own xcb peer for what xclip cannot play).

Every process started here is ended here, by PID."""

import contextlib
import os
import random
import subprocess
import tempfile

from base import NOBODY, TIMEOUT, EndToEndTestCase, read_line, run_measured, wait_until

X11_PEER = os.environ.get("X11_PEER", "")  # tests/x11_peer.cpp


# Xvfb -displayfd, which X servers elsewhere on the machine may use, takes
# the first number it counts as free from 0 on, below this one (above it, the
# TCP port would pass 65535). The tests' servers take numbers from
# _LIVE_NUMBERS, far above those; their dead displays from above the limit,
# where no such server goes.
_DISPLAYFD_LIMIT = 65536 - 6000
_LIVE_NUMBERS = range(1000, _DISPLAYFD_LIMIT)


def _reserve(number):
    """Takes the lock of display `number`, as an X server given that number
    does (and refuses to start where another holds it), unless a socket of
    that number is there; returns the lock's path, or None."""
    socket = f"/tmp/.X11-unix/X{number}"
    with open("/proc/net/unix") as f:
        listed = {line.split()[-1] for line in f if len(line.split()) > 7}
    if os.path.lexists(socket) or {socket, "@" + socket} & listed:
        return None
    lock = f"/tmp/.X{number}-lock"
    try:
        fd = os.open(lock, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o444)
    except FileExistsError:
        return None
    # The X servers' own format: the holder's PID in ten columns.
    os.write(fd, b"%10d\n" % os.getpid())
    os.close(fd)
    return lock


class XServer:
    """A private Xvfb on a display number of its own.

    The number is not left to Xvfb -displayfd: it counts a number as free
    by its abstract socket, which belongs to a network namespace, so in one
    of the tests' own it takes numbers that X servers outside hold. Such a
    pair shares the number's socket file and the file its keymap is
    compiled into (under /var/lib/xkb); the one that loses exits ("Failed
    to compile keymap"), and a client that misses one server's socket
    reaches the other. Here a number far from those that -displayfd picks
    is held by its lock file (ours, for Xvfb given -displayfd takes none),
    and -displayfd only says when the server is ready. A server that
    neither reports nor exits is not waited for past TIMEOUT."""

    STARTS = 10

    def __init__(self, extra_args=()):
        self.process = None
        self.lock = None
        failures = []
        while len(failures) < self.STARTS:
            number = random.choice(_LIVE_NUMBERS)
            self.lock = _reserve(number)
            if self.lock is None:
                continue
            exited, messages = self._start(number, extra_args)
            if not messages:
                self.display = f":{number}"
                return
            failures.append(messages)
            self.stop()
            if not exited:
                break  # it hung: another start would fare no better
        raise RuntimeError("Xvfb did not report its display: "
                           + "\n---\n".join(failures))

    def _start(self, number, extra_args):
        """Starts Xvfb on `number`; whether it exited by itself, and its
        messages should it not have become ready."""
        read_end, write_end = os.pipe()
        with tempfile.TemporaryFile() as messages:
            self.process = subprocess.Popen(
                ["Xvfb", f":{number}", "-displayfd", str(write_end),
                 "-nolisten", "tcp", "-screen", "0", "1024x768x24", "-noreset",
                 *extra_args],
                pass_fds=(write_end,), stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL, stderr=messages)
            os.close(write_end)
            with os.fdopen(read_end, "rb") as pipe:
                ready = read_line(pipe, TIMEOUT)
            if ready == b"%d\n" % number:
                return False, ""
            # Its end of the pipe closes a moment before it can be waited for.
            try:
                self.process.wait(10)
                exited = True
            except subprocess.TimeoutExpired:
                exited = False
            messages.seek(0)
            return exited, (messages.read()[-2000:].decode(errors="replace")
                            or f"Xvfb wrote {ready!r}")

    def env(self, **extra):
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY")}
        env["DISPLAY"] = self.display
        env.update(extra)
        return env

    def stop(self):
        if self.process is not None and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if self.lock is not None:
            # A server that was killed leaves its socket's file behind.
            number = self.lock[len("/tmp/.X"):-len("-lock")]
            with contextlib.suppress(FileNotFoundError):
                os.remove(f"/tmp/.X11-unix/X{number}")
            os.remove(self.lock)
            self.lock = None


@contextlib.contextmanager
def dead_display():
    """A display name on which no X server listens while the block runs:
    its number is one that -displayfd never takes, held by its lock file,
    on which a server given that number refuses to start, and no socket of
    that number is there."""
    for number in range(_DISPLAYFD_LIMIT, 65536):
        lock = _reserve(number)
        if lock is None:
            continue
        try:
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
        # For the tables of cases run on both backends: the server's
        # process, and an environment that reaches it (with NAME=VALUE
        # settings of the caller's).
        self.server_process = self.server.process
        self.display_env = self.server.env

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

    def data_file(self, name, data):
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def peer_owner(self, targets, *options):
        """x11_peer owns the clipboard and offers `targets` (name: bytes)."""
        args = list(options)
        for i, (target, data) in enumerate(targets.items()):
            args.append(f"{target}={self.data_file(f'offer{i}', data)}")
        return self.start_peer("own", *args)

    # -- the program ------------------------------------------------------

    def run_program(self, program=None, env=None, **kwargs):
        return subprocess.run(
            [program or self.program], env=env or self.server.env(),
            stdin=subprocess.DEVNULL, capture_output=True, timeout=TIMEOUT,
            cwd=kwargs.pop("cwd", self.dir), **kwargs)

    # -- what the tables of cases run on both backends use ------------------
    # (wayland_harness.WaylandClipboardTestCase has the same): beside
    # server_process and display_env, the clipboard put by an independent
    # client (its process returned), or served by an owner that copes with a
    # reader that gives up midway (xclip does not), or by one whose text
    # never ends; the clipboard's text and types.

    put = offer
    clipboard_text = clipboard
    offered_types = clipboard_targets

    def serve(self, data):
        return self.peer_owner({"UTF8_STRING": data})

    def endless_owner(self, piece):
        """An owner that sends `piece` again and again."""
        return self.peer_owner({"UTF8_STRING": piece * 2}, "--endless", "--chunk",
                               str(len(piece)))

    def at_process_limit(self, command):
        """`command` run as the other user, who may start no other process."""
        return ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups",
                "prlimit", "--nproc=1", *command]

    def run_measured_program(self, command=None, env=None, **kwargs):
        """The program (or `command`) run to its end as a client of the
        server; its result, peak memory and wall time (base.run_measured)."""
        return run_measured(command or [self.program], env=env or self.server.env(),
                            cwd=kwargs.pop("cwd", self.dir), **kwargs)
