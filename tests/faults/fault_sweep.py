#!/usr/bin/env python3
"""The fault sweep: the program run again and again with one C library call
failing (or the process killed at it), each time checking with an
independent client that it kept its word on the clipboard:

  - exit 0: our background owner serves the joined text, at once and 1 s
    later;
  - exit 1: exactly one report of a documented kind on standard error, and
    the clipboard as it was, at once and 1 s later;
  - a run killed at one of its calls can say nothing, but leaves the
    clipboard either as it was or with the joined text, for good.

Exempt: the owner killed once it has answered the run (a serving owner's
kill -9); a failure of the display library's own socket I/O in the owner,
which the library takes for the display connection lost; and xclip's end at
an X error of its own, when the run it was answering gave up or was killed.

The calls, and how often each role makes each, come from recording good runs
first (tests/faults/fault_shim.c logs them); then every case runs in one of
several workers, each with a display server of its own: a private Xvfb,
whose clipboard xclip holds, or a private headless sway, whose clipboard
wl-copy holds. One table line per case; the clipboard's content is shown as
a tag only (JOINED, ORIGINAL, EMPTY, OTHER, HUNG), never as its bytes.

Exit status 0 when no case broke the rule, 1 when one did (each is listed at
the end), 2 when the sweep itself could not be run.

Every process started here is ended here, by PID; the driver is the child
reaper of its runs, so that a background owner left by one is its child and
is ended and waited for by PID too."""

import argparse
import bisect
import concurrent.futures
import contextlib
import ctypes
import errno
import functools
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
from collections import Counter, defaultdict

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))

from base import CANNOT_OPEN, NO_LINE, processes_of, program_copy, wait_until  # noqa: E402

# The text each case starts from, with a tab, blank lines, spaces and a CR
# LF, and what the program makes of it.
ORIGINAL = b"  first line\twith a tab \n\n\t second line  \r\nthird\n"
JOINED = b"first line,with a tab,second line,third\r\n"

# Bounds a hang of the sweep's own waits; no verdict relies on it for timing.
TIMEOUT = 60
# A reader that takes this long gets no text: the clipboard counts as HUNG.
READ_TIMEOUT = 15
# The rule's own second look at the clipboard.
LATER = 1.0

# The kinds of report a run may end with, and their messages.
REPORTS = {
    "Exception": lambda m: m == CANNOT_OPEN,
    "EOutOfMemory": lambda m: m == "メモリが不足しています",
    "EStringListError": lambda m: m == NO_LINE[1],
    "EFOpenError": lambda m: m.startswith("ファイル ") and m.endswith(" は開けません"),
}

# The errnos a call is failed with, by the kind of what it works on, as its
# manual page gives them for that kind (a socket, a pipe, a file, a
# command); "*" for any other kind. Every occurrence is also a kill.
_READ = {"pipe": ["EAGAIN", "EINTR", "EIO"], "socket": ["EAGAIN", "EINTR", "ECONNRESET"],
         "*": ["EINTR", "EIO"]}
_WRITE = {"pipe": ["EPIPE", "EAGAIN", "EINTR", "EIO"],
          "stderr": ["EPIPE", "EAGAIN", "EINTR", "EIO"],
          "socket": ["EPIPE", "EAGAIN", "EINTR", "ECONNRESET"],
          "*": ["EIO", "ENOSPC", "EINTR"]}
_ALLOC = {"*": ["ENOMEM"]}
_OPEN = {"*": ["EMFILE", "ENFILE", "EACCES"]}
_PATH = {"*": ["EACCES", "ENOMEM"]}
_NONE = {"*": []}
ERRNOS = {
    **{call: _ALLOC for call in ("malloc", "calloc", "realloc", "reallocarray", "aligned_alloc",
                                 "posix_memalign", "memalign", "valloc", "pvalloc", "mmap",
                                 "mremap", "munmap")},
    "madvise": {"*": ["EINVAL", "EAGAIN"]},
    "read": _READ, "readv": _READ,
    "write": _WRITE, "writev": _WRITE,
    **{call: {"*": ["ECONNRESET", "EAGAIN", "EINTR"]}
       for call in ("recv", "recvfrom", "recvmsg")},
    **{call: {"*": ["EPIPE", "ECONNRESET", "EAGAIN", "EINTR"]}
       for call in ("send", "sendto", "sendmsg")},
    # A poll fails at once, or once it has waited ("/late"): then what it
    # waited for has come meanwhile.
    **{call: {"*": ["ENOMEM", "EINTR", "ENOMEM/late", "EINTR/late"]} for call in ("poll", "ppoll")},
    "open": _OPEN, "openat": _OPEN, "fopen": _OPEN,
    "close": {"*": ["EINTR", "EIO"]},
    # F_GETFD, F_SETFD, F_GETFL and F_SETFL cannot fail on an open descriptor.
    "fcntl": {"dupfd": ["EMFILE"], "setpipe": ["EBUSY", "EPERM"], "*": []},
    "pipe": {"*": ["EMFILE", "ENFILE"]}, "pipe2": {"*": ["EMFILE", "ENFILE"]},
    "dup": {"*": ["EMFILE"]}, "dup2": {"*": ["EBUSY", "EINTR", "EMFILE"]},
    "dup3": {"*": ["EBUSY", "EINTR", "EMFILE"]},
    "fstat": {"*": ["ENOMEM"]},
    "stat": _PATH, "lstat": _PATH, "fstatat": _PATH, "access": _PATH,
    "readlink": {"*": ["EACCES", "ENOMEM", "EIO"]},
    "fread": {"*": ["EIO"]}, "fclose": {"*": ["EIO"]},
    "socket": {"*": ["EMFILE", "ENFILE", "ENOMEM", "EACCES"]},
    "connect": {"unix": ["ECONNREFUSED", "EAGAIN", "EINTR", "EACCES"],
                "*": ["ECONNREFUSED", "ETIMEDOUT", "EINTR"]},
    "getpeername": {"*": ["ENOBUFS"]}, "getsockname": {"*": ["ENOBUFS"]},
    "getsockopt": {"*": ["ENOBUFS"]}, "setsockopt": {"*": ["ENOBUFS"]},
    "shutdown": {"*": ["ENOTCONN"]},
    "getaddrinfo": {"*": ["EAGAIN", "ENOMEM"]},
    "gethostname": {"*": ["ENAMETOOLONG"]},
    "fork": {"*": ["EAGAIN", "ENOMEM"]},
    "setsid": {"*": ["EPERM"]},
    "chdir": {"*": ["EACCES", "EIO", "ENOMEM"]},
    "sched_getaffinity": {"*": ["EINVAL"]}, "sched_setaffinity": {"*": ["EINVAL", "EPERM"]},
    "sched_getcpu": {"*": ["ENOSYS"]},
    # Valid arguments leave these nothing to fail with: they are only killed at.
    "sigaction": _NONE, "signal": _NONE, "sigprocmask": _NONE, "timer_settime": _NONE,
    "timer_delete": _NONE, "setitimer": _NONE, "prctl": _NONE,
    "timer_create": {"*": ["EAGAIN", "ENOMEM"]},
    "kill": {"*": ["ESRCH"]},
    "waitpid": {"*": ["EINTR", "ECHILD"]},
    "ioctl": {"*": ["EINVAL"]},
    "syscall": {"close_range": ["ENOSYS", "ENOMEM"], "*": ["ENOSYS"]},
    "sysconf": {"*": ["EINVAL"]},
    "getentropy": {"*": ["EIO", "ENOSYS"]},
    "dlopen": {"*": ["ENOENT"]},
    "getpwuid_r": {"*": ["EIO", "ENOMEM", "ERANGE"]},
}

# The errnos that the display library itself takes in its stride on its
# socket, by backend and call; any other error of these calls on the
# display's socket is, for the library, the connection lost.
LIBRARY_SOCKET_IO = {
    "x11": {"writev": {"EAGAIN"}, "recvmsg": {"EAGAIN"}},
    "wayland": {"sendmsg": {"EAGAIN", "EINTR"}, "recvmsg": {"EAGAIN", "EINTR"}},
}


def faults_for(call, kind):
    table = ERRNOS.get(call, {"*": []})
    return table.get(kind, table["*"]) + ["kill"]


# ---- the driver's own processes ---------------------------------------------

PR_SET_CHILD_SUBREAPER = 36


def become_reaper():
    """Makes this process the one that orphans of its descendants (the
    program's background owners) are handed to, so that each stays ours,
    its PID its own until it is waited for."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "prctl(PR_SET_CHILD_SUBREAPER)")


def end_child(pid, deadline=TIMEOUT):
    """Kills the child `pid` (a background owner handed to us) and waits for
    it; where it is not ours after all, it is waited for until it is gone."""
    with contextlib.suppress(ProcessLookupError):
        os.kill(pid, signal.SIGKILL)
    try:
        os.waitpid(pid, 0)
    except ChildProcessError:
        wait_until(lambda: not os.path.exists(f"/proc/{pid}"), deadline)


# What the driver starts itself, each waited for where it is started (the
# run's comm changes from setpriv to env to the program's as it execs).
STARTED = {"xclip", "wl-copy", "wl-paste", "setpriv", "env", "Xvfb", "sway", "brenvolisca"}


def reap_orphans(everything=False):
    """Waits for the ended processes handed to us that nobody else waits
    for: the helpers of the clipboard clients (wl-copy's rm of its
    scratch files) whose parent ended first. With `everything`, once no
    process of ours is being waited for elsewhere, every ended child."""
    me = os.getpid()
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        state, parent = stat.rsplit(")", 1)[1].split()[:2]
        if state == "Z" and int(parent) == me and (everything or name not in STARTED):
            with contextlib.suppress(ChildProcessError):
                os.waitpid(int(entry), os.WNOHANG)


def alive(pid):
    """Whether `pid` runs (a zombie, not yet waited for, does not)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (FileNotFoundError, ProcessLookupError):
        return False


def end_process(process, grace=10):
    """Ends a process this driver started, and closes its pipes."""
    if process.poll() is None:
        process.kill()
        try:
            process.wait(grace)
        except subprocess.TimeoutExpired:
            pass
    for pipe in (process.stdin, process.stdout, process.stderr):
        if pipe:
            with contextlib.suppress(OSError):
                pipe.close()


# ---- the display servers and their clients ------------------------------------

class X11:
    name = "x11"

    def __init__(self):
        from x11_harness import XServer
        self.server = XServer()

    def stop(self):
        self.server.stop()

    def seed(self, data, messages):
        process = subprocess.Popen(
            ["xclip", "-quiet", "-selection", "clipboard", "-t", "UTF8_STRING", "-i"],
            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=messages,
            env=self.server.env())
        process.stdin.write(data)
        process.stdin.close()
        return process

    def read(self):
        """The clipboard as UTF8_STRING: its bytes, None without owner or
        text, or "HUNG"."""
        try:
            result = subprocess.run(
                ["xclip", "-o", "-selection", "clipboard", "-t", "UTF8_STRING"],
                env=self.server.env(), stdin=subprocess.DEVNULL, capture_output=True,
                timeout=READ_TIMEOUT)
        except subprocess.TimeoutExpired:
            return "HUNG"
        return result.stdout if result.returncode == 0 else None

    def run(self, program, settings, cwd):
        return subprocess.run([program], env=self.server.env(**settings), cwd=cwd,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=TIMEOUT)


class Wayland:
    name = "wayland"

    def __init__(self):
        from wayland_harness import Sway
        self.compositor = Sway()

    def stop(self):
        self.compositor.stop()

    def seed(self, data, messages):
        process = subprocess.Popen(
            self.compositor.as_user(["wl-copy", "--foreground", "--type", "text/plain"]),
            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=messages,
            env=self.compositor.env())
        process.stdin.write(data)
        process.stdin.close()
        return process

    def read(self):
        try:
            result = subprocess.run(
                self.compositor.as_user(["wl-paste", "--no-newline", "--type", "text/plain"]),
                env=self.compositor.env(), stdin=subprocess.DEVNULL, capture_output=True,
                timeout=READ_TIMEOUT)
        except subprocess.TimeoutExpired:
            return "HUNG"
        return result.stdout if result.returncode == 0 else None

    def run(self, program, settings, cwd):
        # The settings reach the program only, not setpriv before it.
        args = self.compositor.as_user(
            ["env", *(f"{k}={v}" for k, v in settings.items()), program])
        return subprocess.run(args, env=self.compositor.env(), cwd=cwd,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=TIMEOUT)


BACKENDS = {"x11": X11, "wayland": Wayland}


def tag(content):
    if content == "HUNG":
        return "HUNG"
    if content is None:
        return "EMPTY"
    if content == JOINED:
        return "JOINED"
    if content == ORIGINAL:
        return "ORIGINAL"
    return "OTHER"


def report_kind(stderr, module):
    """The kind of the one report that `stderr` holds, or None when it holds
    anything else."""
    try:
        text = stderr.decode("utf-8")
    except UnicodeDecodeError:
        return None
    title = "アプリケーション エラー\r\n"
    if not text.startswith(title):
        return None
    lines = text[len(title):].split("\r\n")
    if len(lines) != 3 or lines[2] != "":
        return None
    for kind, message_ok in REPORTS.items():
        head = f"{kind} がモジュール {module} の "
        tail = " で発生しました。"
        where = lines[0][len(head):-len(tail)] if lines[0].endswith(tail) else ""
        if (lines[0].startswith(head) and len(where) == 8
                and all(c in "0123456789ABCDEF" for c in where)
                and lines[1].endswith(".") and message_ok(lines[1][:-1])):
            return kind
    return None


# ---- one worker: a display server, a copy of the program, a log -------------

class Worker:
    def __init__(self, backend, program, shim):
        self.dir = tempfile.mkdtemp(prefix="brenvolisca-faults-")
        try:
            os.chmod(self.dir, 0o755)
            self.program = program_copy(self.dir, binary=program)
            self.shim = os.path.join(self.dir, "fault_shim.so")
            shutil.copy2(shim, self.shim)
            os.chmod(self.shim, 0o755)
            self.log = os.path.join(self.dir, "calls.log")
            self.display = BACKENDS[backend]()
        except BaseException:
            shutil.rmtree(self.dir, True)
            raise

    def close(self):
        self.display.stop()
        for pid in processes_of(self.program):
            end_child(pid)
        shutil.rmtree(self.dir, True)

    def fresh_log(self):
        with open(self.log, "wb"):
            pass
        # The program's user may be another (Wayland's, when we are root).
        os.chmod(self.log, 0o666)

    def read_log(self):
        with open(self.log, "rb") as f:
            return [line.decode(errors="replace").split("\t")
                    for line in f.read().splitlines()]

    @staticmethod
    def owner(log):
        """The PID of the background owner that `log` names, or None."""
        owners = [int(line[2]) for line in log if line[0] == "P" and line[1] == "owner"]
        return owners[0] if owners else None

    def attempt(self, fault=None, record=False):
        """One run from the seeded clipboard: what it did and what the
        clipboard held at once and LATER seconds after its end."""
        messages = tempfile.TemporaryFile()
        seeder = self.display.seed(ORIGINAL, messages)
        owner = None
        try:
            wait_until(lambda: self.display.read() == ORIGINAL, TIMEOUT,
                       what="the seeding client took the clipboard")
            self.fresh_log()
            settings = {"LD_PRELOAD": self.shim, "BRENVOLISCA_FAULT_LOG": self.log}
            if record:
                settings["BRENVOLISCA_FAULT_RECORD"] = "1"
            if fault:
                settings["BRENVOLISCA_FAULT"] = fault
            try:
                result = self.display.run(self.program, settings, self.dir)
                status, stdout, stderr = result.returncode, result.stdout, result.stderr
            except subprocess.TimeoutExpired as e:
                status, stdout, stderr = "HUNG", e.stdout or b"", e.stderr or b""
            # A run that was ended may leave its owner still taking the
            # clipboard; what it leaves is what the owner makes of it, once
            # it has answered or ended (within the run's time, which bounds
            # its taking).
            if status != 0 and status != 1:
                owner = self.owner(self.read_log())
                if owner is not None:
                    wait_until(lambda: not alive(owner)
                               or any(line[0] == "A" for line in self.read_log()), TIMEOUT)
            now = self.display.read()
            time.sleep(LATER)
            later = self.display.read()
            log = self.read_log()
            owner = self.owner(log)
            # A seeding client that ended by itself with status 0 lost the
            # clipboard; with another, it met an error it could not take.
            seeder_end = seeder.poll()
            if seeder_end:
                messages.seek(0)
                said = [line for line in messages.read().decode(errors="replace").splitlines()
                        if "rror" in line]
                seeder_end = f"{seeder_end}" + (f" ({said[0].strip()[:70]})" if said else "")
            else:
                seeder_end = None
            return {"status": status, "stdout": stdout, "stderr": stderr,
                    "now": tag(now), "later": tag(later), "log": log, "seeder": seeder_end}
        finally:
            messages.close()
            if owner is not None:
                end_child(owner)
            end_process(seeder)
            # Whatever else of the program's copy still runs is a background
            # owner whose start the log missed.
            for pid in processes_of(self.program):
                end_child(pid)
            reap_orphans()


# ---- recording, cases, verdicts --------------------------------------------

# The moment after which a role's calls are counted afresh: the run's fork,
# the owner's answer. What comes before it varies from run to run in how
# many calls its waits take; counted from it, the calls around the handover
# are found again.
ANCHORS = {"run": "fork", "owner": "answer"}


class Recording:
    """The calls of good runs, per (role, call, segment), the segment being
    "" before the role's anchor and the anchor's name after it: how many
    occurrences at most and the kind of each, and those that follow a call
    that the ones before did not follow, which come from a place in the
    code of their own."""

    def __init__(self):
        self.count = Counter()
        self.kinds = defaultdict(dict)
        self.contexts = set()
        self.new_context = defaultdict(set)

    def add(self, log):
        counts = Counter()
        anchored = set()
        previous = {}
        for line in log:
            if line[0] == "A":
                anchored.add("owner")
            if line[0] != "C":
                continue
            role, call, kind = line[1], line[2], line[4] if len(line) > 4 else ""
            if role not in ANCHORS:
                continue
            key = (role, call, ANCHORS[role] if role in anchored else "")
            counts[key] += 1
            n = counts[key]
            self.kinds[key].setdefault(n, kind)
            context = (role, previous.get(role), call, kind, key[2])
            if context not in self.contexts:
                self.contexts.add(context)
                self.new_context[key].add(n)
            previous[role] = call
            if role == "run" and call == "fork":
                anchored.add("run")
        for key, n in counts.items():
            self.count[key] = max(self.count[key], n)

    def occurrences(self, key, limit, sampled):
        last = min(self.count[key], limit)
        every = range(1, last + 1)
        role, _, segment = key
        # Where the clipboard changes hands every occurrence counts: the
        # run's calls from its fork on, the owner's until it has answered;
        # elsewhere the ends, a few between, and those from a place of
        # their own.
        if not sampled or (role, segment) in (("run", "fork"), ("owner", "")):
            return list(every)
        picked = {1, 2, last}
        picked.update(range(1, last + 1, max(1, last // 4)))
        picked.update(self.new_context[key])
        return sorted(n for n in picked if 1 <= n <= last)


def occurrence_name(segment, n):
    return f"{segment}+{n}" if segment else str(n)


def cases(recording, limit, sampled):
    found = []
    for key in sorted(recording.count):
        role, call, segment = key
        for n in recording.occurrences(key, limit, sampled):
            kind = recording.kinds[key].get(n, "")
            for fault in faults_for(call, kind):
                found.append((role, call, occurrence_name(segment, n), kind, fault))
    # Neighbouring cases apart, so that each worker gets a mix.
    return found[0::3] + found[1::3] + found[2::3]


# The display libraries' own code: libwayland-client, loaded beside the
# program, and libxcb, linked into it. A call of theirs that fails is theirs
# to take in their stride, and both take most failures (a failed allocation
# for an incoming message, a failed wait on the socket) for the connection
# lost, as they take a failed send or receive.
DISPLAY_LIBRARY_FILES = ("libwayland-client.so",)
DISPLAY_LIBRARY_SYMBOLS = ("xcb_", "_xcb_")


@functools.lru_cache(maxsize=None)
def program_symbols(program):
    """The program's functions, sorted by address: (address, name)."""
    listed = subprocess.run(["nm", "--defined-only", "-n", program], capture_output=True,
                            text=True, check=True).stdout
    symbols = []
    for line in listed.splitlines():
        fields = line.split()
        if len(fields) == 3 and fields[1] in "tTwW":
            symbols.append((int(fields[0], 16), fields[2]))
    return symbols


def display_library_call(fired, program):
    """The function of the display library that made the failed call, or
    None when the program's own code did."""
    if len(fired) < 9:
        return None
    caller_file, offset = fired[7], int(fired[8])
    if caller_file.startswith(DISPLAY_LIBRARY_FILES):
        return caller_file
    if caller_file != os.path.basename(program):
        return None
    symbols = program_symbols(program)
    at = bisect.bisect_right(symbols, (offset, "\uffff")) - 1
    name = symbols[at][1] if at >= 0 else ""
    return name if name.startswith(DISPLAY_LIBRARY_SYMBOLS) else None


def judge(backend, case, outcome, module, program):
    """The case's verdict ("ok", "exempt", "BREAK") and what it rests on."""
    role, call, n, kind, fault = case
    fired = [line for line in outcome["log"] if line[0] == "F"]
    notes = []
    if not fired:
        notes.append("not reached")
    else:
        fired_kind, answered = fired[0][4], fired[0][6] == "1"
        if fired_kind != kind:
            notes.append(f"on {fired_kind}")
        if role == "owner" and fault == "kill" and answered:
            return "exempt", notes + ["the serving owner killed"]
        library = display_library_call(fired[0], program) if role == "owner" else None
        if library and fault != "kill" and answered:
            came_back = outcome["later"] == "JOINED"
            return "exempt", notes + [f"the display library's own call ({library}), its "
                                      f"connection lost{'; the text came back' if came_back else ''}"]
        tolerated = LIBRARY_SOCKET_IO[backend].get(call)
        if (role == "owner" and fired_kind == "socket" and tolerated is not None
                and fault != "kill" and fault.partition("/")[0] not in tolerated):
            return "exempt", notes + ["the display connection lost"]
    if outcome["seeder"] is not None:
        notes.append(f"seeding client ended {outcome['seeder']}")
    verdict, why = rule(role, fault, fired, outcome, module)
    notes += why
    # xclip ends at an X error: a requestor's window that is gone by the time
    # it answers, as when the run was killed while xclip was answering it.
    # That is xclip's weakness, not ours; a run that gives up its read
    # takes the transfer to its end, and is not excused.
    if (verdict == "BREAK" and role == "run" and fault == "kill" and outcome["seeder"]
            and "BadWindow" in outcome["seeder"]):
        return "exempt", notes + ["the seeding client's own X error"]
    return verdict, notes


def rule(role, fault, fired, outcome, module):
    status, now, later = outcome["status"], outcome["now"], outcome["later"]
    if status == 0:
        if outcome["stderr"] or outcome["stdout"]:
            return "BREAK", ["output on success"]
        return ("ok" if now == later == "JOINED" else "BREAK"), []
    if status == 1:
        kind_seen = report_kind(outcome["stderr"], module)
        if kind_seen is None:
            return "BREAK", ["not one documented report"]
        return ("ok" if now == later == "ORIGINAL" else "BREAK"), [kind_seen]
    if status == -signal.SIGKILL and fired and fault == "kill" and role == "run":
        ok = now == later and now in ("ORIGINAL", "JOINED")
        return ("ok" if ok else "BREAK"), []
    return "BREAK", [f"exit {status}"]


# ---- the sweep ---------------------------------------------------------------

class Pool:
    """Workers for one backend, one per thread, each made on first use and
    remade after the sweep's own trouble with it."""

    def __init__(self, backend, program, shim):
        self.backend, self.program, self.shim = backend, program, shim
        self.local = threading.local()
        self.all = []
        self.lock = threading.Lock()

    def worker(self):
        if getattr(self.local, "worker", None) is None:
            worker = Worker(self.backend, self.program, self.shim)
            with self.lock:
                self.all.append(worker)
            self.local.worker = worker
        return self.local.worker

    def discard(self):
        worker = getattr(self.local, "worker", None)
        self.local.worker = None
        if worker:
            with self.lock:
                self.all.remove(worker)
            worker.close()

    def close(self):
        with self.lock:
            workers, self.all = self.all, []
        for worker in workers:
            worker.close()

    def attempt(self, **kwargs):
        """An attempt, retried once on a fresh worker when the sweep's own
        machinery (the display server, the seeding client) failed."""
        for tries_left in (1, 0):
            try:
                return self.worker().attempt(**kwargs)
            except (AssertionError, OSError, RuntimeError, subprocess.SubprocessError) as e:
                self.discard()
                if not tries_left:
                    return {"error": f"{type(e).__name__}: {e}"}
        raise AssertionError("unreachable")


COLUMNS = "{:<8} {:<6} {:<18} {:>9} {:<12} {:<13} {:>5} {:<9} {:<9} {:<7} {}"


def sweep(backend, program, shim, jobs, limit, sampled, records, only, show_stderr, out):
    module = os.path.basename(program)
    pool = Pool(backend, program, shim)
    # One set of threads, and so of workers, for the good runs and the cases.
    executor = concurrent.futures.ThreadPoolExecutor(jobs)
    try:
        recording = Recording()
        good = list(executor.map(lambda _: pool.attempt(record=True), range(records)))
        for outcome in good:
            if "error" in outcome:
                raise RuntimeError(
                    f"{backend}: a good run could not be recorded: {outcome['error']}")
            if (outcome["status"], outcome["now"], outcome["later"]) != (0, "JOINED", "JOINED"):
                raise RuntimeError(
                    f"{backend}: a run without fault ended {outcome['status']} with the "
                    f"clipboard {outcome['now']}, then {outcome['later']}: "
                    f"{outcome['stderr'].decode(errors='replace')}")
            recording.add(outcome["log"])
        todo = [c for c in cases(recording, limit, sampled)
                if not only or f"{c[0]}:{c[1]}" in only or c[1] in only
                or f"{c[0]}:{c[1]}:{c[2]}" in only]
        print(f"== {backend}: {len(todo)} cases from "
              f"{sum(min(n, limit) for n in recording.count.values())} recorded calls",
              file=out, flush=True)
        print(COLUMNS.format("backend", "role", "call", "n", "kind", "fault", "exit",
                             "at once", "1 s later", "verdict", "notes"), file=out, flush=True)
        printing = threading.Lock()

        def one(case):
            role, call, n, kind, fault = case
            name, _, when = fault.partition("/")
            number = "kill" if name == "kill" else str(getattr(errno, name))
            outcome = pool.attempt(fault=f"{role} {call} {n} {number} {when}".rstrip())
            if "error" in outcome:
                verdict, notes = "ERROR", [outcome["error"]]
                outcome = {"status": "-", "now": "-", "later": "-"}
            else:
                verdict, notes = judge(backend, case, outcome, module, program)
            line = COLUMNS.format(backend, role, call, n, kind[:12], fault,
                                  str(outcome["status"]), outcome["now"], outcome["later"],
                                  verdict, ", ".join(notes))
            with printing:
                print(line, file=out, flush=True)
                # The program's standard error holds its report, never the
                # clipboard's text.
                if show_stderr and verdict == "BREAK" and outcome.get("stderr"):
                    print("    " + outcome["stderr"].decode(errors="replace")
                          .replace("\n", "\n    ").rstrip(), file=out, flush=True)
            return case, verdict, line

        return list(executor.map(one, todo))
    finally:
        executor.shutdown()
        pool.close()


def summarize(backend, results, out):
    per_call = defaultdict(Counter)
    for (role, call, *_), verdict, _ in results:
        per_call[(role, call)][verdict] += 1
    print(f"-- {backend}: cases per call (ok / exempt / BREAK / ERROR)", file=out)
    for (role, call), verdicts in sorted(per_call.items()):
        print(f"   {role:<6} {call:<18} {sum(verdicts.values()):>4}: {verdicts['ok']} / "
              f"{verdicts['exempt']} / {verdicts['BREAK']} / {verdicts['ERROR']}", file=out)
    breaks = [line for _, verdict, line in results if verdict in ("BREAK", "ERROR")]
    total = Counter(verdict for _, verdict, _ in results)
    print(f"-- {backend}: {len(results)} cases, {total['ok']} ok, {total['exempt']} exempt, "
          f"{total['BREAK']} broke the rule, {total['ERROR']} could not be run", file=out)
    for line in breaks:
        print("   " + line, file=out)
    out.flush()
    return len(breaks)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", default=os.environ.get("BRENVOLISCA", ""))
    parser.add_argument("--shim", default=os.environ.get("BRENVOLISCA_FAULT_SHIM", ""))
    parser.add_argument("--backend", choices=["x11", "wayland", "both"], default="both")
    parser.add_argument("--full", action="store_true",
                        help="every occurrence of every call (up to --limit), not a sample")
    parser.add_argument("--limit", type=int, default=40,
                        help="the most occurrences of one call that are failed")
    # A case mostly waits (for the rule's second look, for its clients), so
    # two workers per CPU keep the CPUs busy without crowding them.
    parser.add_argument("--jobs", type=int, default=min(8, 2 * len(os.sched_getaffinity(0))),
                        help="workers, each with a display server of its own")
    parser.add_argument("--records", type=int, default=3, help="good runs recorded")
    parser.add_argument("--only", nargs="*", default=[],
                        help="only these calls (call, role:call or role:call:occurrence)")
    parser.add_argument("--stderr", action="store_true",
                        help="the program's standard error after each case that broke the rule")
    args = parser.parse_args()
    if not args.program or not args.shim:
        parser.error("the program and the shim are needed (--program, --shim)")
    tools = {"x11": ["Xvfb", "xclip"], "wayland": ["sway", "wl-copy", "wl-paste"]}
    backends = ["x11", "wayland"] if args.backend == "both" else [args.backend]
    for backend in backends:
        for tool in tools[backend]:
            if not shutil.which(tool):
                print(f"{tool} is not installed", file=sys.stderr)
                return 2
    become_reaper()
    breaks = 0
    summaries = []
    try:
        for backend in backends:
            results = sweep(backend, os.path.abspath(args.program), os.path.abspath(args.shim),
                            args.jobs, args.limit, not args.full, args.records,
                            set(args.only), args.stderr, sys.stdout)
            summaries.append((backend, results))
    except RuntimeError as e:
        print(e, file=sys.stderr)
        return 2
    finally:
        reap_orphans(everything=True)
    for backend, results in summaries:
        breaks += summarize(backend, results, sys.stdout)
    return 1 if breaks else 0


if __name__ == "__main__":
    sys.exit(main())
