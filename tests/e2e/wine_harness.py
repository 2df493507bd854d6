"""The Windows side of the end-to-end tests: a private Wine prefix on a
private X server, our Windows clipboard peer where a Windows process is
needed, and xclip on the X side of Wine's clipboard bridge.

Every process started here is ended here: the test's own by PID, Wine's by
the prefix's own wineserver."""

import os
import shutil
import subprocess
import tempfile

from base import TIMEOUT
from x11_harness import X11TestCase, XServer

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


class WineTestCase(X11TestCase):
    """A test on a Wine desktop that a whole test module shares (`desktop`,
    set by the module), with a scratch directory of its own holding a copy
    of the Windows program."""

    desktop = None

    def start_server(self, stack):
        self.server = self.desktop.server

    def program_processes(self, program=None):
        """Wine shows a Windows process with the program's Windows path as
        its first argument (and its starter with the Unix path)."""
        program = os.path.abspath(program or self.program)
        names = {program, windows_path(program)}
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/cmdline", "rb") as f:
                    args = f.read().decode(errors="replace").split("\0")
            except OSError:
                continue
            if names.intersection(args):
                found.append(int(entry))
        return found
