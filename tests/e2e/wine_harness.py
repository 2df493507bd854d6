"""The Windows side of the end-to-end tests: a private Wine prefix on a
private X server, our Windows clipboard peer where a Windows process is
needed, and xclip on the X side of Wine's clipboard bridge.

Every process started here is ended here: the test's own by PID, Wine's by
the prefix's own wineserver."""

import contextlib
import glob
import os
import shutil
import subprocess
import sys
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


# The holder of a WineNamespace, run by unshare inside it: makes its mounts,
# says so, and keeps the namespace until its standard input ends. Python's
# own, so that no mount(8) is needed; the namespace's mounts are private
# (unshare makes them so), and go with it.
_HOLDER = """
import ctypes, os, sys
libc = ctypes.CDLL(None, use_errno=True)
MS_NOSUID, MS_NODEV, MS_BIND, MS_REC = 2, 4, 4096, 16384
def mount(source, target, kind, flags, data=None):
    if libc.mount(source.encode(), target.encode(), kind and kind.encode(),
                  flags, data and data.encode()) != 0:
        raise OSError(ctypes.get_errno(), "mount " + target)
root, inside, tmp = sys.argv[1:]
mount(root, inside, None, MS_BIND)
if os.path.isdir("/run/user"):
    mount("tmpfs", "/run/user", "tmpfs", MS_NOSUID | MS_NODEV, "mode=755")
mount(tmp, "/tmp", None, MS_BIND | MS_REC)
print("ready", flush=True)
sys.stdin.read()
"""


def end_at_end_of_input(process):
    """Ends `process`, which holds what it holds until its standard input
    ends: by closing that, and by force if it outstays TIMEOUT."""
    process.stdin.close()
    try:
        process.wait(TIMEOUT)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
    process.stdout.close()


class WineNamespace:
    """A /tmp of Wine's own, for every Wine process of one desktop.

    Wine makes its server's directory in a place of the system's: /tmp, or
    with Debian's Wine the user's runtime directory under /run/user where
    there is one, else TMPDIR or /tmp (and Wine 10 aborts when TMPDIR is
    set). A mount namespace of our own, held by one process, puts
    `root`/tmp over /tmp for the Wine processes that enter it, an empty
    /run/user over the system's, and `root` itself at its own path inside
    that /tmp, so that every path below `root` (the prefix, the tests'
    scratch directories) reads the same on either side. Without root, the
    namespace comes with a user namespace that maps us to its root.

    Where no namespace can be made (unprivileged user namespaces switched
    off, or a chroot whose root is no mount point, where mounts could not be
    kept from the system's), Wine runs with the system's directories and the
    desktop removes its server's directory when it stops."""

    def __init__(self, root):
        self.root = root
        self.tmp = os.path.join(root, "tmp")
        os.mkdir(self.tmp, 0o700)
        inside = os.path.join(self.tmp, os.path.basename(root))
        os.mkdir(inside)
        unshare = ["unshare", "--mount", "--propagation", "private"]
        self.enter = ["--mount"]
        if os.geteuid() != 0:
            unshare[1:1] = ["--user", "--map-root-user"]
            self.enter = ["--user", "--preserve-credentials", "--mount"]
        self.holder = None
        if not shutil.which("unshare") or not shutil.which("nsenter"):
            return
        holder = subprocess.Popen(
            [*unshare, sys.executable, "-c", _HOLDER, root, inside, self.tmp],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL)
        if read_line(holder.stdout) == b"ready\n":
            self.holder = holder
        else:
            end_at_end_of_input(holder)

    @property
    def private(self):
        return self.holder is not None

    def command(self, args, cwd):
        """`args` to run inside the namespace, in `cwd` (a path below root),
        or as they are where there is none."""
        if not self.private:
            return list(args)
        # Entering a mount namespace starts at its root: --root takes the
        # holder's own instead, which differs in a chroot.
        return ["nsenter", f"--target={self.holder.pid}", *self.enter,
                "--root", f"--wd={cwd}", *args]

    def outside(self, path):
        """Where the absolute `path` of Wine's processes is seen from here."""
        if self.private and (path == "/tmp" or path.startswith("/tmp/")):
            return self.tmp + path[len("/tmp"):]
        return path

    def stop(self):
        if self.holder is not None:
            end_at_end_of_input(self.holder)
            self.holder = None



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
        info = os.stat(self.prefix)
        self.prefix_id = (info.st_dev, info.st_ino)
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
        end_at_end_of_input(process)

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

    def server_dirs(self, tmp="/tmp"):
        """The directories of this prefix's wineserver below `tmp` and the
        users' runtime directories. Wine names each after the prefix's
        device and inode: Wine's own under /tmp/.wine-UID, Debian's under
        a directory of its own (/tmp/wine-XXXXXX, or in the runtime
        directory)."""
        name = "server-%x-%x" % self.prefix_id
        patterns = [f"{tmp}/.wine-*/{name}", f"{tmp}/wine-*/{name}",
                    f"/run/user/*/wine/{name}", f"/run/user/*/wine/*/{name}"]
        return [path for pattern in patterns for path in glob.glob(pattern)]

    def stop(self):
        """Ends every Wine process of the prefix and removes all of Wine's
        files; raises AssertionError should any be left behind."""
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
            for server_dir in self.server_dirs(self.namespace.outside("/tmp")):
                # A wineserver that has ended has taken its socket along.
                if os.path.exists(os.path.join(server_dir, "socket")):
                    left.append(f"{server_dir}/socket")
                if not self.namespace.private:
                    # The system's directories: only this server's are ours.
                    shutil.rmtree(server_dir, True)
                    parent = os.path.dirname(server_dir)
                    if os.path.basename(parent).startswith("wine-"):
                        with contextlib.suppress(OSError):
                            os.rmdir(parent)  # made for this server alone
            self.namespace.stop()
            self.namespace = None
        if self.server is not None:
            self.server.stop()
        # Asked while the prefix is there, so that no other prefix can have
        # taken its inode.
        left += self.server_dirs()
        shutil.rmtree(self.root, True)
        if os.path.exists(self.root):
            left.append(self.root)
        if left:
            raise AssertionError(f"Wine left behind: {left}")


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
