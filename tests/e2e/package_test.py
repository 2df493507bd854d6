"""The Debian package: its source and binary packages built with
dpkg-buildpackage from a copy of the source tree, checked by lintian, its
fields and files read with dpkg-deb, and the tests of the installed program
(installed_test) run with the package's files laid over /usr in a mount
namespace of their own, as if it were installed."""

import glob
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import report_box_harness as box
from base import TIMEOUT

SOURCE_DIR = os.environ.get("BRENVOLISCA_SOURCE_DIR", "")
# What a build may take on a machine whose cores are all busy: a bound on a
# hang, not a timing.
BUILD_TIMEOUT = 20 * TIMEOUT

# Below /usr.
INSTALLED = {
    "bin/brenvolisca": 0o755,
    "lib/brenvolisca/brenvolisca-report-box": 0o755,
    "share/man/man1/brenvolisca.1.gz": 0o644,
    "share/applications/brenvolisca.desktop": 0o644,
    "share/doc/brenvolisca/copyright": 0o644,
    "share/doc/brenvolisca/changelog.gz": 0o644,
}


def run(args, timeout=TIMEOUT * 5, **kwargs):
    return subprocess.run(args, stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=timeout, **kwargs)


def copy_source(source, target):
    """Copies the files of the source tree: those that git knows of and does
    not ignore, or without git everything but the build trees."""
    listed = run(["git", "-C", source, "ls-files", "-z", "--cached", "--others",
                  "--exclude-standard"]) if shutil.which("git") else None
    if listed is None or listed.returncode != 0:
        shutil.copytree(source, target, symlinks=True, ignore=lambda d, names: [
            n for n in names if d == source and (n == ".git" or n.startswith("build"))])
        return
    for name in listed.stdout.decode().split("\0"):
        if name and os.path.lexists(os.path.join(source, name)):
            os.makedirs(os.path.dirname(os.path.join(target, name)), exist_ok=True)
            shutil.copy2(os.path.join(source, name), os.path.join(target, name),
                         follow_symlinks=False)


class PackageTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        if not SOURCE_DIR:
            raise unittest.SkipTest("BRENVOLISCA_SOURCE_DIR is not set")
        cls.scratch = tempfile.mkdtemp(prefix="brenvolisca-deb-")
        try:
            cls.build(os.path.join(cls.scratch, "brenvolisca"))
        except BaseException:
            shutil.rmtree(cls.scratch, True)
            raise

    @classmethod
    def build(cls, tree):
        copy_source(SOURCE_DIR, tree)
        # The unit tests have run in the build tree; the binaries are the
        # same without them.
        env = dict(os.environ, DEB_BUILD_OPTIONS="nocheck", DEB_BUILD_PROFILES="nocheck")
        built = run(["dpkg-buildpackage", "-us", "-uc", f"-j{min(os.cpu_count(), 4)}"],
                    cwd=tree, env=env, timeout=BUILD_TIMEOUT)
        if built.returncode != 0:
            raise AssertionError("dpkg-buildpackage failed:\n"
                                 + (built.stdout + built.stderr).decode()[-5000:])
        (cls.changes,) = glob.glob(os.path.join(cls.scratch, "*.changes"))
        (cls.deb,) = glob.glob(os.path.join(cls.scratch, "brenvolisca_*.deb"))
        cls.root = os.path.join(cls.scratch, "root")
        unpacked = run(["dpkg", "-x", cls.deb, cls.root])
        if unpacked.returncode != 0:
            raise AssertionError(f"dpkg -x failed: {unpacked.stderr!r}")
        cls.usr = os.path.join(cls.root, "usr")
        cls.program = os.path.join(cls.usr, "bin/brenvolisca")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, True)

    def field(self, name):
        return run(["dpkg-deb", "-f", self.deb, name]).stdout.decode().strip()

    def test_declares_what_it_is_and_needs(self):
        self.assertEqual(self.field("Package"), "brenvolisca")
        depends = [d.split()[0] for d in self.field("Depends").split(", ")]
        for library in ["libc6", "libstdc++6"]:
            self.assertIn(library, depends)
        # GTK 3 for the report box; Debian 13 calls its package libgtk-3-0t64.
        self.assertTrue([d for d in depends if d in ("libgtk-3-0", "libgtk-3-0t64")], depends)
        # Loaded at run time on Wayland desktops only, so not found by
        # dpkg-shlibdeps: recommended instead.
        recommends = [r.split()[0] for r in self.field("Recommends").split(", ")]
        self.assertIn("libwayland-client0", recommends)

    def test_lintian_finds_no_error_or_warning(self):
        # The source package and the binary ones. Below those, lintian notes
        # (with --info) a helper program under /usr/lib/brenvolisca, where
        # Debian has long kept private ones, that calls no fortified
        # function, and that neither program is bound at start (BIND_NOW,
        # which gains a run nothing measurable: bench/README.md).
        checked = run(["lintian", "--fail-on", "error,warning", self.changes],
                      timeout=BUILD_TIMEOUT)
        self.assertEqual(checked.returncode, 0,
                         checked.stdout.decode() + checked.stderr.decode())

    def test_installs_program_helper_manual_and_menu_entry(self):
        files = {os.path.relpath(os.path.join(d, f), self.usr)
                 for d, _, names in os.walk(self.root) for f in names}
        self.assertEqual(files, set(INSTALLED))
        for path, mode in INSTALLED.items():
            self.assertEqual(os.stat(os.path.join(self.usr, path)).st_mode & 0o777,
                             mode, path)
        # The program looks for its helper where the package puts it.
        self.assertEqual(box.installed_helper(self.program),
                         "/usr/lib/brenvolisca/brenvolisca-report-box")
        entry = os.path.join(self.usr, "share/applications/brenvolisca.desktop")
        checked = run(["desktop-file-validate", entry])
        self.assertEqual((checked.returncode, checked.stdout), (0, b""), checked.stderr)
        manual = run(["man", "--warnings", "-E", "UTF-8", "-l",
                      os.path.join(self.usr, "share/man/man1/brenvolisca.1.gz")],
                     env=dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH="80"))
        self.assertEqual((manual.returncode, manual.stderr), (0, b""))
        self.assertIn("brenvolisca.ini", manual.stdout.decode())

    def test_program_does_not_load_the_toolkit(self):
        needed = run(["readelf", "-d", self.program]).stdout.decode()
        for library in ["libgtk", "libgdk", "libX11", "libcairo", "libpango", "libglib",
                        "libfontconfig"]:
            self.assertNotIn(library, needed)

    def test_installed_program(self):
        """installed_test, with the package's files laid over /usr and a
        writable layer over them, in a mount namespace that ends with it."""
        private = ["unshare", "--mount", "--propagation", "private"]
        if os.geteuid() != 0 or not shutil.which("unshare") or \
                run([*private, "true"]).returncode != 0:
            self.skipTest("a mount namespace of its own needs root and unshare")
        layers = tempfile.mkdtemp(prefix="layers-", dir=self.scratch)
        for layer in ("upper", "work"):
            os.mkdir(os.path.join(layers, layer))
        here = os.path.dirname(os.path.abspath(__file__))
        tested = run(
            [*private, "sh", "-c",
             'mount -t overlay overlay -o "lowerdir=$1:/usr,upperdir=$2/upper,workdir=$2/work" /usr'
             ' && exec "$3" -m unittest -v installed_test',
             "sh", self.usr, layers, sys.executable],
            cwd=here, env=dict(os.environ, BRENVOLISCA_USR_LAYER=os.path.join(layers, "upper")),
            timeout=BUILD_TIMEOUT)
        report = (tested.stdout + tested.stderr).decode()
        self.assertEqual(tested.returncode, 0, report)
        self.assertNotIn("skipped", report.splitlines()[-1], report)


if __name__ == "__main__":
    unittest.main()
