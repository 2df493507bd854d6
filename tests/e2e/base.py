"""What every end-to-end test shares, whatever its display server: a scratch
directory holding a copy of the program, the processes a test starts, the
check that nothing of the program's copy is left running once the test is
over, and the check of a failure report.

Every process started here is ended here, by PID."""

import contextlib
import os
import select
import shutil
import signal
import stat
import subprocess
import tempfile
import threading
import time
import unittest

BINARY = os.environ.get("BRENVOLISCA", "")
# The sanitizers' shadow memory and quarantine make a program's memory
# figures meaningless, and an address-space limit impossible.
SANITIZED = bool(os.environ.get("BRENVOLISCA_SANITIZED"))
TIMEOUT = 60  # bounds a hang; no test relies on it for timing
REPORT_BOX_PROGRAM = "brenvolisca-report-box"

# The failure messages the tests meet most, word for word.
CANNOT_OPEN = "クリップボードを開くことができません"
NO_LINE = ("EStringListError", "リストのインデックスが範囲を超えています (0)")
OUT_OF_MEMORY = ("EOutOfMemory", "メモリが不足しています")


def _program_constant(name):
    """A constant of the program's that the build passes on (see
    tests/CMakeLists.txt, which reads it from the program's source), or
    None outside the build's tests."""
    value = os.environ.get(name)
    return int(value) if value else None


# How long a run may wait on its peers, in seconds, counted from its start.
RUN_TIME_LIMIT = _program_constant("BRENVOLISCA_RUN_TIME_LIMIT")
# How long one request may go unanswered before the clipboard counts as one
# that cannot be opened, in milliseconds.
ANSWER_TIMEOUT_MS = _program_constant("BRENVOLISCA_ANSWER_TIMEOUT_MS")
# How long the X11 background owner waits for the next request of a
# clipboard manager that is saving its text, in seconds.
HANDOFF_IDLE_TIMEOUT = _program_constant("BRENVOLISCA_HANDOFF_IDLE_TIMEOUT")
# The most of a text a read takes in.
MAX_TEXT_BYTES = _program_constant("BRENVOLISCA_MAX_TEXT_BYTES")
# Whatever the servers do, a run ends within this many seconds: the
# program's own limit, and time for its start and its report on a machine
# whose cores are all busy. A bound, not a timing.
RUN_BOUND = None if RUN_TIME_LIMIT is None else RUN_TIME_LIMIT + 3
# What a run may hold beside the most of a text.
MEMORY_MARGIN = 64 << 20
# The other local user of the tests that play one (they need root).
NOBODY = 65534


def program_copy(directory, binary=None, with_report_box=False):
    """Copies the program into `directory`, so that a settings file can be put
    beside it; returns the copy's path. Without its report box helper beside
    it, the copy reports failures on standard error only and never waits for
    a person to dismiss a box."""
    source = binary or BINARY
    target = os.path.join(directory, os.path.basename(source))
    shutil.copy2(source, target)
    # Whoever runs it (another user, for some servers), whatever the umask.
    os.chmod(target, 0o755)
    if with_report_box:
        helper = os.path.join(os.path.dirname(source), REPORT_BOX_PROGRAM)
        shutil.copy2(helper, os.path.join(directory, REPORT_BOX_PROGRAM))
    return target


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


def describe_process(pid):
    """What process `pid` is doing, for a failure's message: its state, the
    kernel function it waits in, its parent and its descriptors."""
    def read(name):
        try:
            with open(f"/proc/{pid}/{name}") as f:
                return f.read().strip()
        except OSError as e:
            return f"({e.strerror})"
    stat_fields = read("stat").rsplit(")", 1)[-1].split()
    try:
        fds = {fd: os.readlink(f"/proc/{pid}/fd/{fd}") for fd in os.listdir(f"/proc/{pid}/fd")}
    except OSError as e:
        fds = e.strerror
    return (f"{pid}: state {stat_fields[:2]}, wchan {read('wchan')}, "
            f"syscall {read('syscall').split()[:1]}, fds {fds}")


def wait_until(condition, timeout=10, interval=0.02, what=None):
    """Polls `condition` until its value is true or `timeout` seconds have
    passed; returns its last value. With `what`, a deadline that passes
    raises AssertionError saying what never came to be (and the last value),
    so that a test may write `wait_until(ready, what="the box appeared")`.

    A condition may raise to end the wait at once, as when the process that
    should bring the state about has ended."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value or time.monotonic() >= deadline:
            break
        time.sleep(interval)
    if not value and what is not None:
        raise AssertionError(f"not within {timeout} s: {what} (last: {value!r})")
    return value


def read_line(pipe, timeout=TIMEOUT):
    """The first line a process writes to `pipe` (a file object whose
    buffer has not been read from), or what came of it by `timeout` seconds
    or its end."""
    line = b""
    deadline = time.monotonic() + timeout
    while not line.endswith(b"\n"):
        left = deadline - time.monotonic()
        readable = left > 0 and select.select([pipe], [], [], left)[0]
        chunk = os.read(pipe.fileno(), 1) if readable else b""
        if not chunk:
            break
        line += chunk
    return line


def run_measured(args, **kwargs):
    """Runs `args` to its end, as subprocess.run with its output captured
    does; also returns the process's peak resident memory in bytes and its
    wall time in seconds."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        start = time.monotonic()
        process = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=out,
                                   stderr=err, **kwargs)
        timer = threading.Timer(TIMEOUT, process.kill)
        timer.start()
        try:
            _, status, usage = os.wait4(process.pid, 0)
        finally:
            timer.cancel()
        elapsed = time.monotonic() - start
        process.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        result = subprocess.CompletedProcess(args, process.returncode,
                                             out.read(), err.read())
    return result, usage.ru_maxrss * 1024, elapsed


def terminate(process, grace=10):
    """Ends `process` if it still runs: SIGTERM, then SIGKILL once it has
    had `grace` seconds."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(grace)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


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
            terminate(process)
            for pipe in (process.stdin, process.stdout, process.stderr):
                if pipe:
                    pipe.close()
        self.started.clear()


class EndToEndTestCase(unittest.TestCase):
    """A test with a fixture of its own: a scratch directory holding a copy of
    the program (`self.dir`, `self.program`), the display server that
    `start_server` starts, and the processes the test starts
    (`self.processes`). When the fixture ends, the processes and then the
    server are stopped, and no process of the program's copy may be left.

    Each case of a table that needs a fixture of its own runs in
    `with self.subTest(name), self.fresh_fixture():`."""

    with_report_box = False  # whether the copy has its report box helper

    def setUp(self):
        if not BINARY:
            self.skipTest("BRENVOLISCA is not set")
        stack = contextlib.ExitStack()
        self.addCleanup(stack.close)
        self._build_fixture(stack)

    @contextlib.contextmanager
    def fresh_fixture(self):
        with contextlib.ExitStack() as stack:
            self._build_fixture(stack)
            yield

    def _build_fixture(self, stack):
        # Cleanups run last to first: the processes, the server, the check
        # that the program left nothing behind, then the directory.
        self.dir = tempfile.mkdtemp(prefix="brenvolisca-e2e-",
                                    dir=self.scratch_parent())
        stack.callback(shutil.rmtree, self.dir, True)
        os.chmod(self.dir, 0o755)
        self.program = program_copy(self.dir, with_report_box=self.with_report_box)
        stack.callback(self.assertNothingLeftBehind, self.program)
        self.start_server(stack)
        self.processes = Processes()
        stack.callback(self.processes.stop_all)

    def scratch_parent(self):
        """Where the scratch directories go (None: the system's place)."""
        return None

    def start_server(self, stack):
        """Starts the test's display server, registering its stop on
        `stack`."""
        raise NotImplementedError

    def program_processes(self, program=None):
        """The live processes of the program's copy under test, such as its
        background clipboard owner."""
        return processes_of(program or self.program)

    def assertNothingLeftBehind(self, program, timeout=20):
        """No process of `program` outlives the fixture's server. Stragglers
        are ended (by PID) so that they cannot disturb the next test."""
        if wait_until(lambda: not self.program_processes(program), timeout):
            return
        stragglers = self.program_processes(program)
        states = [describe_process(pid) for pid in stragglers]
        for pid in stragglers:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.fail(f"processes left behind after the test's server stopped: {states}")

    def settings(self, content):
        """Writes the settings file beside the program's copy."""
        path = os.path.join(self.dir, "brenvolisca.ini")
        with open(path, "wb") as f:
            f.write(content)
        os.chmod(path, 0o644)
        return path

    def assertRunSucceeds(self, result):
        """The run succeeded, and said nothing."""
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))

    def assertFailsToOpenWithin(self, result, elapsed):
        """The run failed with the cannot-open report within RUN_BOUND."""
        self.assertReport(result, "Exception", CANNOT_OPEN)
        self.assertLess(elapsed, RUN_BOUND)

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

    def assertDetached(self, owner):
        """The background owner `owner` holds nothing of its caller's: a
        session of its own, "/" as working directory, /dev/null as standard
        input, output and error, and no descriptor but its display
        connection."""
        self.assertNotEqual(os.getsid(owner), os.getsid(0))
        self.assertEqual(os.readlink(f"/proc/{owner}/cwd"), "/")
        fds = sorted(int(fd) for fd in os.listdir(f"/proc/{owner}/fd"))
        for fd in fds:
            with self.subTest(fd=fd):
                if fd <= 2:
                    self.assertEqual(os.readlink(f"/proc/{owner}/fd/{fd}"), "/dev/null")
                else:
                    self.assertTrue(stat.S_ISSOCK(os.stat(f"/proc/{owner}/fd/{fd}").st_mode))
        self.assertEqual(len(fds), 4)  # the standard three and the connection
