"""The Windows side of the end-to-end tests: a private Wine prefix on a
private X server, our Windows clipboard peer where a Windows process is
needed, and xclip on the X side of Wine's clipboard bridge.

Every process started here is ended here: the test's own by PID, Wine's by
the prefix's own wineserver."""

import os
import shutil
import subprocess
import tempfile

from base import TIMEOUT, read_line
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


class WineNamespace:
    """A /tmp of Wine's own, for every Wine process of one desktop.

    Wine makes its server's directory in /tmp, whatever the environment says
    (Wine 10 even aborts when TMPDIR is set). A mount namespace of our own,
    held by one process, puts `root`/tmp over /tmp for the Wine processes
    that enter it, and `root` itself at its own path inside that /tmp, so
    that every path below `root` (the prefix, the tests' scratch
    directories) reads the same on either side. Without root, the
    namespace comes with a user namespace that maps us to its root.

    Where no namespace can be made (unprivileged user namespaces switched
    off, or a chroot whose root is no mount point, where mounts could not be
    kept from the system's), Wine runs with the shared /tmp and the desktop
    removes its prefix's server directory when it stops."""

    def __init__(self, root):
        self.root = root
        self.tmp = os.path.join(root, "tmp")
        os.mkdir(self.tmp, 0o700)
        inside = os.path.join(self.tmp, os.path.basename(root))
        os.mkdir(inside)
        unshare = ["unshare", "--mount", "--propagation", "private"]
        self.enter = ["--mount"]
        # Wine's user, as Wine sees it (it names its /tmp directory so).
        self.wine_uid = os.getuid()
        if os.geteuid() != 0:
            unshare[1:1] = ["--user", "--map-root-user"]
            self.enter = ["--user", "--preserve-credentials", "--mount"]
        # The bind of root comes first, so that the recursive bind of its
        # tmp takes it along; the holder then waits for its input to end.
        script = ('mount --bind "$1" "$2" && mount --rbind "$3" /tmp '
                  '&& echo ready && exec cat >/dev/null')
        self.holder = None
        if not shutil.which("unshare") or not shutil.which("nsenter"):
            return
        holder = subprocess.Popen(
            [*unshare, "sh", "-c", script, "sh", root, inside, self.tmp],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL)
        if read_line(holder.stdout, TIMEOUT) == b"ready\n":
            self.holder = holder
            if os.geteuid() != 0:
                self.wine_uid = 0
        else:
            self._end(holder)

    def command(self, args, cwd):
        """`args` to run inside the namespace, in `cwd` (a path below root),
        or as they are where there is none."""
        if self.holder is None:
            return list(args)
        return ["nsenter", f"--target={self.holder.pid}", *self.enter,
                f"--wd={cwd}", *args]

    @property
    def private(self):
        return self.holder is not None

    def tmp_seen_by_wine(self):
        """Where the /tmp of Wine's processes is, as seen from here."""
        return self.tmp if self.private else "/tmp"

    def stop(self):
        if self.holder is not None:
            self._end(self.holder)
            self.holder = None

    @staticmethod
    def _end(process):
        process.stdin.close()
        try:
            process.wait(TIMEOUT)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
        process.stdout.close()


class WineDesktop:
    """A private Wine prefix on a private X server, shared by a test module:
    made once (after wine32 is installed, so that it runs 32-bit programs
    too), kept alive by one Windows process of ours, and ended with its own
    wineserver. Wine's explorer owns the X selection for the Windows side and
    quits shortly after the last Windows process: the keeper prevents that.

    Everything of Wine's lives below one scratch directory (`root`): the
    prefix, a home for Wine (whose prefix links to the home's folders), its
    /tmp (see WineNamespace), the test cases' scratch directories
    (`scratch`) and the programs that Wine runs: Wine's processes reach
    nothing else below /tmp."""

    def __init__(self, peer=None):
        self.peer = peer or WINE_PEER
        self.root = tempfile.mkdtemp(prefix="brenvolisca-wine-")
        os.chmod(self.root, 0o755)
        self.prefix = os.path.join(self.root, "prefix")
        self.home = os.path.join(self.root, "home")
        self.scratch = os.path.join(self.root, "scratch")
        for directory in (self.prefix, self.home, self.scratch):
            os.mkdir(directory, 0o755)
        self.peer = self.reachable(self.peer)
        self.server = None
        self.namespace = None
        self.keeper = None
        try:
            self.server = XServer()
            self.namespace = WineNamespace(self.root)
            # No Mono or Gecko: their installers would ask and wait.
            subprocess.run(self.command(["wine", "wineboot", "--init"]),
                           env=self.env(WINEDLLOVERRIDES="mscoree,mshtml=;"
                                        "winemenubuilder.exe=d"),
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=600, check=True)
            settings = os.path.join(self.root, "brenvolisca-tests.reg")
            with open(settings, "w", encoding="utf-16") as f:
                f.write(_wine_settings())
            subprocess.run(self.command(["wine", "regedit", "/S",
                                         windows_path(settings)]),
                           env=self.env(), stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           timeout=TIMEOUT, check=True)
            self.keeper = self.start_peer("wait")
        except BaseException:
            self.stop()
            raise

    def reachable(self, path):
        """A copy of the file `path` where Wine's processes reach it
        (a build tree below /tmp is hidden from them)."""
        copy = os.path.join(self.root, os.path.basename(path))
        if not os.path.exists(copy):
            shutil.copy2(path, copy)
        return copy

    def command(self, args, cwd=None):
        """The command line that runs `args` (a Wine command) on this
        desktop, in `cwd` (below `root`)."""
        return self.namespace.command(args, cwd or self.root)

    def env(self, locale="C.UTF-8", **extra):
        # A UTF-8 locale, or Wine hands the Japanese window title to X as "?".
        # The locale also sets a Windows process's ANSI code page: 1252 for
        # C.UTF-8, 932 for ja_JP.UTF-8. The menu builder would write into the
        # home: switched off. No TMPDIR: Wine 10 aborts on it.
        settings = dict(WINEPREFIX=self.prefix, WINEDEBUG="-all",
                        LC_ALL=locale, HOME=self.home,
                        WINEDLLOVERRIDES="winemenubuilder.exe=d")
        settings.update(extra)
        env = self.server.env(**settings)
        env.pop("TMPDIR", None)
        for name in ("XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"):
            env.pop(name, None)
        return env

    def run(self, args, locale="C.UTF-8", cwd=None, **kwargs):
        return subprocess.run(self.command(["wine", *args], cwd),
                              env=self.env(locale),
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
            self.command(["wine", self.peer, *args]), env=self.env(),
            stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL)
        if read_line(process.stdout, TIMEOUT).strip() != b"ready":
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

    def server_dir(self):
        """The directory of this prefix's wineserver: Wine names it after
        the prefix's device and inode, below /tmp/.wine-UID."""
        info = os.stat(self.prefix)
        return os.path.join(self.namespace.tmp_seen_by_wine(),
                            f".wine-{self.namespace.wine_uid}",
                            f"server-{info.st_dev:x}-{info.st_ino:x}")

    def stop(self):
        """Ends every Wine process of the prefix and removes all of Wine's
        files; raises AssertionError should a wineserver's files be left."""
        left = []
        if self.keeper is not None:
            self.stop_peer(self.keeper)
            self.keeper = None
        if self.namespace is not None:
            # Ends this prefix's Wine processes, and only those.
            for option in ("-k", "-w"):
                subprocess.run(self.command(["wineserver", option]),
                               env=self.env(), stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, timeout=TIMEOUT)
            server_dir = self.server_dir()
            # A wineserver that has ended has removed its socket and lock.
            if os.path.isdir(server_dir):
                left += [os.path.join(server_dir, name)
                         for name in os.listdir(server_dir)]
            if not self.namespace.private:
                # In the shared /tmp, only this prefix's directory is ours.
                shutil.rmtree(server_dir, True)
            self.namespace.stop()
            self.namespace = None
        if self.server is not None:
            self.server.stop()
        shutil.rmtree(self.root, True)
        if left:
            raise AssertionError(f"the wineserver left {left} behind")


class WineTestCase(X11TestCase):
    """A test on a Wine desktop that a whole test module shares (`desktop`,
    set by the module), with a scratch directory of its own holding a copy
    of the Windows program."""

    desktop = None

    def scratch_parent(self):
        return self.desktop.scratch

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
