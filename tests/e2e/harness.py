"""What the end-to-end tests share: a private X server, the independent
clipboard clients that read and write it, and the program under test.

Every process started here is ended here, by PID."""

import os
import select
import shutil
import signal
import stat
import subprocess
import tempfile
import time
import unittest

BINARY = os.environ.get("BRENVOLISCA", "")
X11_PEER = os.environ.get("X11_PEER", "")  # tests/x11_peer.cpp
TIMEOUT = 60  # bounds a hang; no test relies on it for timing
DIALOG_PROGRAM = "brenvolisca-report"


def program_copy(directory, binary=None, with_dialog=False):
    """Copies the program into `directory`, so that a settings file can be put
    beside it; returns the copy's path. Without its message box helper beside
    it, the copy reports failures on standard error only and never waits for
    a person to dismiss a box."""
    source = binary or BINARY
    target = os.path.join(directory, os.path.basename(source))
    shutil.copy2(source, target)
    if with_dialog:
        helper = os.path.join(os.path.dirname(source), DIALOG_PROGRAM)
        shutil.copy2(helper, os.path.join(directory, DIALOG_PROGRAM))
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


# -- Windows programs under Wine ------------------------------------------

WINE_PEER = os.environ.get("BRENVOLISCA_PEER", "")

# Test-environment settings, not the program's: unmanaged windows give the
# message box a title bar without a window manager, and the font links give
# Wine's dialog fonts Japanese glyphs.
_WINE_FONT_FACES = ("Tahoma", "Tahoma Bold", "MS Shell Dlg", "MS Shell Dlg 2",
                    "Microsoft Sans Serif", "Segoe UI")
_WINE_FONT_LINK = ("NotoSansCJK-Regular.ttc,Noto Sans CJK JP",
                   "NotoSansCJK-Bold.ttc,Noto Sans CJK JP Bold")


def _wine_settings():
    def multi_string(values):
        data = ("\0".join(values) + "\0\0").encode("utf-16-le")
        return "hex(7):" + ",".join(f"{b:02x}" for b in data)
    lines = ["Windows Registry Editor Version 5.00", "",
             r"[HKEY_CURRENT_USER\Software\Wine\X11 Driver]",
             '"Managed"="N"', '"Decorated"="Y"', "",
             r"[HKEY_LOCAL_MACHINE\Software\Microsoft\Windows NT"
             r"\CurrentVersion\FontLink\SystemLink]"]
    lines += [f'"{face}"={multi_string(_WINE_FONT_LINK)}'
              for face in _WINE_FONT_FACES]
    return "\r\n".join(lines) + "\r\n"


def windows_path(path):
    """The Windows path under which Wine shows the absolute Unix `path`."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def hex_utf8(text):
    return text.encode("utf-8").hex()


class WineDesktop:
    """A private Wine prefix on a private X server, shared by a test module:
    made once (after wine32 is installed, so that it runs 32-bit programs
    too), kept alive by one Windows process of ours, and ended with its own
    wineserver. Wine's explorer owns the X selection for the Windows side and
    quits shortly after the last Windows process: the keeper prevents that."""

    def __init__(self, peer=None):
        self.peer = peer or WINE_PEER
        self.server = XServer()
        self.prefix = tempfile.mkdtemp(prefix="brenvolisca-wine-")
        self.keeper = None
        try:
            # No Mono or Gecko: their installers would ask and wait.
            subprocess.run(["wine", "wineboot", "--init"],
                           env=self.env(WINEDLLOVERRIDES="mscoree,mshtml=;"
                                        "winemenubuilder.exe=d"),
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=600, check=True)
            settings = os.path.join(self.prefix, "brenvolisca-tests.reg")
            with open(settings, "w", encoding="utf-16") as f:
                f.write(_wine_settings())
            subprocess.run(["wine", "regedit", "/S", windows_path(settings)],
                           env=self.env(), stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           timeout=TIMEOUT, check=True)
            self.keeper = self.start_peer("wait")
        except BaseException:
            self.stop()
            raise

    def env(self, locale="C.UTF-8", **extra):
        # A UTF-8 locale, or Wine hands the Japanese window title to X as "?".
        # The locale also sets a Windows process's ANSI code page: 1252 for
        # C.UTF-8, 932 for ja_JP.UTF-8.
        # Wine's server directory is made under TMPDIR, and its menu builder
        # writes into the real home: kept inside the prefix and switched off,
        # neither outlives the test.
        settings = dict(WINEPREFIX=self.prefix, WINEDEBUG="-all",
                        LC_ALL=locale, TMPDIR=self.prefix,
                        WINEDLLOVERRIDES="winemenubuilder.exe=d")
        settings.update(extra)
        return self.server.env(**settings)

    def run(self, args, locale="C.UTF-8", **kwargs):
        return subprocess.run(["wine", *args], env=self.env(locale),
                              stdin=kwargs.pop("stdin", subprocess.DEVNULL),
                              capture_output=True, timeout=TIMEOUT, **kwargs)

    def peer_run(self, *args, locale="C.UTF-8"):
        """Runs the peer to its end; its output, which it writes only on
        success."""
        result = self.run([self.peer, *args], locale)
        if result.returncode != 0:
            raise AssertionError(f"clipboard_peer {args[0]} failed: "
                                 f"{result.stderr.decode(errors='replace')}")
        return result.stdout.decode("ascii")

    def start_peer(self, *args):
        """Starts the peer for a command that holds something until its
        standard input ends; returns once it holds it."""
        process = subprocess.Popen(
            ["wine", self.peer, *args], env=self.env(), stdin=subprocess.PIPE,
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        line = process.stdout.readline()
        if line.strip() != b"ready":
            self.stop_peer(process)
            raise AssertionError(f"clipboard_peer {args[0]} did not get ready")
        return process

    @staticmethod
    def stop_peer(process):
        process.stdin.close()
        try:
            process.wait(TIMEOUT)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
        process.stdout.close()

    # -- the Windows clipboard, exactly ------------------------------------

    def set_clipboard(self, *formats, locale="C.UTF-8"):
        """Empties the Windows clipboard and puts (format, bytes) pairs on it;
        format is "unicode" (UTF-16LE), "ansi" or "private"."""
        args = []
        for name, data in formats:
            args += [name, data.hex()]
        self.peer_run("set", *args, locale=locale)

    def set_text(self, text):
        self.set_clipboard(("unicode", text.encode("utf-16-le")))

    def get_clipboard(self, name="unicode", locale="C.UTF-8"):
        """The format's bytes up to its NUL (for texts), or None."""
        out = self.peer_run("get", name, locale=locale).strip()
        return None if out == "none" else bytes.fromhex(out)

    def get_text(self):
        data = self.get_clipboard("unicode")
        return None if data is None else data.decode("utf-16-le",
                                                     "surrogatepass")

    def formats(self):
        return self.peer_run("formats").splitlines()

    def acp(self, locale="C.UTF-8"):
        return int(self.peer_run("acp", locale=locale))

    def stop(self):
        if self.keeper is not None:
            self.stop_peer(self.keeper)
            self.keeper = None
        if os.path.isdir(self.prefix):
            # Ends this prefix's Wine processes, and only those.
            subprocess.run(["wineserver", "-k"], env=self.env(),
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=TIMEOUT)
            subprocess.run(["wineserver", "-w"], env=self.env(),
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=TIMEOUT)
        self.server.stop()
        shutil.rmtree(self.prefix, True)
