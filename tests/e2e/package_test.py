"""The Debian package: built with CPack from the build tree, checked by
lintian, unpacked into a scratch root with dpkg -x, and the program run from
there and, laid over the install prefix in a mount namespace of its own, from
its installed place."""

import glob
import os
import shutil
import subprocess
import tempfile
import unittest

import report_box_harness as box
from base import TIMEOUT
from x11_harness import XServer

BUILD_DIR = os.environ.get("BRENVOLISCA_BUILD_DIR", "")
CPACK = os.environ.get("CPACK", "cpack")

# Below the install prefix.
INSTALLED = {
    "bin/brenvolisca": 0o755,
    "lib/brenvolisca/brenvolisca-report-box": 0o755,
    "share/man/man1/brenvolisca.1.gz": 0o644,
    "share/applications/brenvolisca.desktop": 0o644,
    "share/doc/brenvolisca/copyright": 0o644,
    "share/doc/brenvolisca/changelog.gz": 0o644,
}


def run(args, **kwargs):
    return subprocess.run(args, stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=TIMEOUT * 5, **kwargs)


def install_prefix(build_dir):
    with open(os.path.join(build_dir, "CMakeCache.txt")) as f:
        for line in f:
            if line.startswith("CMAKE_INSTALL_PREFIX:"):
                return line.split("=", 1)[1].strip()
    raise AssertionError("no CMAKE_INSTALL_PREFIX in the build's cache")


class PackageTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        if not BUILD_DIR:
            raise unittest.SkipTest("BRENVOLISCA_BUILD_DIR is not set")
        output = os.path.join(BUILD_DIR, "package")
        shutil.rmtree(output, ignore_errors=True)
        built = run([CPACK, "-G", "DEB", "-B", output], cwd=BUILD_DIR)
        if built.returncode != 0:
            raise AssertionError(f"cpack failed:\n{built.stdout.decode()}"
                                 f"{built.stderr.decode()}")
        (cls.deb,) = glob.glob(os.path.join(output, "*.deb"))
        cls.prefix = install_prefix(BUILD_DIR)
        cls.scratch = tempfile.mkdtemp(prefix="brenvolisca-deb-")
        cls.root = os.path.join(cls.scratch, "root")
        unpacked = run(["dpkg", "-x", cls.deb, cls.root])
        if unpacked.returncode != 0:
            shutil.rmtree(cls.scratch, True)
            raise AssertionError(f"dpkg -x failed: {unpacked.stderr!r}")
        cls.unpacked = os.path.join(cls.root, cls.prefix.lstrip("/"))
        cls.program = os.path.join(cls.unpacked, "bin/brenvolisca")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, True)

    def tearDown(self):
        settings = self.program + ".ini"
        if os.path.lexists(settings):
            os.remove(settings)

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
        # Below those, lintian notes (with --info) a .comment section that
        # CPack's strip leaves in, no BIND_NOW, which would make every short
        # run resolve all its symbols up front, and a helper program under
        # /usr/lib/brenvolisca, where Debian has long kept private ones.
        checked = run(["lintian", "--fail-on", "error,warning", self.deb])
        self.assertEqual(checked.returncode, 0,
                         checked.stdout.decode() + checked.stderr.decode())

    def test_installs_program_helper_manual_and_menu_entry(self):
        files = {os.path.relpath(os.path.join(d, f), self.unpacked)
                 for d, _, names in os.walk(self.root) for f in names}
        self.assertEqual(files, set(INSTALLED))
        for path, mode in INSTALLED.items():
            self.assertEqual(os.stat(os.path.join(self.unpacked, path)).st_mode & 0o777,
                             mode, path)
        # The program looks for its helper where the package puts it.
        self.assertEqual(box.installed_helper(self.program),
                         os.path.join(self.prefix, "lib/brenvolisca/brenvolisca-report-box"))
        entry = os.path.join(self.unpacked, "share/applications/brenvolisca.desktop")
        checked = run(["desktop-file-validate", entry])
        self.assertEqual((checked.returncode, checked.stdout), (0, b""), checked.stderr)
        manual = run(["man", "--warnings", "-E", "UTF-8", "-l",
                      os.path.join(self.unpacked, "share/man/man1/brenvolisca.1.gz")],
                     env=dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH="80"))
        self.assertEqual((manual.returncode, manual.stderr), (0, b""))
        self.assertIn("brenvolisca.ini", manual.stdout.decode())

    def test_program_does_not_load_the_toolkit(self):
        needed = run(["readelf", "-d", self.program]).stdout.decode()
        for library in ["libgtk", "libgdk", "libX11", "libcairo", "libpango", "libglib",
                        "libfontconfig"]:
            self.assertNotIn(library, needed)

    def test_installed_program_reports_a_failure(self):
        open(self.program + ".ini", "wb").close()
        expected = ("アプリケーション エラー\r\nEStringListError がモジュール "
                    "brenvolisca の ")
        tail = " で発生しました。\r\nリストのインデックスが範囲を超えています (0).\r\n"

        def assertReport(returncode, stderr):
            self.assertEqual(returncode, 1)
            text = stderr.decode()
            self.assertTrue(text.startswith(expected) and text.endswith(tail), text)

        without_display = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
        result = run([self.program], env=without_display)
        assertReport(result.returncode, result.stderr)

        server = XServer()
        self.addCleanup(server.stop)
        err = os.path.join(self.scratch, "stderr")

        def run_with_display(args, dismiss):
            with open(err, "wb") as stderr:
                process = subprocess.Popen(args, env=server.env(),
                                           stdin=subprocess.DEVNULL,
                                           stdout=subprocess.DEVNULL, stderr=stderr)
            try:
                if dismiss:
                    box.wait_for_x11_box(self, process, server.env())
                    box.client(["xdotool", "key", "Return"], server.env())
                process.wait(TIMEOUT)
            finally:
                if process.poll() is None:
                    process.kill()
                    process.wait()
            with open(err, "rb") as f:
                assertReport(process.returncode, f.read())
            self.assertEqual(box.find_windows(server.env()), [])

        # Where dpkg -x put it, the program finds no helper: the helper's
        # place was fixed when it was built, and it is not here.
        installed = box.installed_helper(self.program)
        if not os.path.exists(installed):
            run_with_display([self.program], dismiss=False)

        # In its installed place the box appears: the package's files laid
        # over the install prefix, in a mount namespace that ends with the
        # program.
        private = ["unshare", "--mount", "--propagation", "private"]
        if os.geteuid() != 0 or not shutil.which("unshare") or \
                run([*private, "true"]).returncode != 0:
            self.skipTest("a mount namespace of its own needs root, unshare and "
                          "a root directory that is a mount point")
        run_with_display(
            [*private, "sh", "-c",
             'mount -t overlay overlay -o "lowerdir=$1:$2" "$2" && exec "$2/bin/brenvolisca"',
             "sh", self.unpacked, self.prefix],
            dismiss=True)


if __name__ == "__main__":
    unittest.main()
