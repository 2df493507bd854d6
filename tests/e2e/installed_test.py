"""The installed package at its place: /usr/bin/brenvolisca joins the
clipboard of a private Xvfb with the separator of the settings file beside
it, keeps the text there once it has exited, and shows a failure in the box
of the helper that the package installed.

The settings file goes beside the installed program, so these tests run only
in a mount namespace of their own whose /usr is an overlay with a writable
layer on top, which BRENVOLISCA_USR_LAYER names: debian/tests/installed lays
one over the installed package (for autopkgtest), and package_test over the
package that it built. Anywhere else they are skipped. Every process started here is ended here, by PID."""

import os
import subprocess
import tempfile
import unittest

import report_box_harness as box
from base import CANNOT_OPEN, NO_LINE, TIMEOUT, Processes, processes_of, wait_until
from x11_harness import XServer

PREFIX = "/usr"
PROGRAM = os.path.join(PREFIX, "bin/brenvolisca")
HELPER = os.path.join(PREFIX, "lib/brenvolisca/brenvolisca-report-box")
SETTINGS = PROGRAM + ".ini"


# The writable layer of the overlay, which the launcher names.
LAYER = os.environ.get("BRENVOLISCA_USR_LAYER", "")


def overlaid(mount_point, upper):
    """Whether `mount_point` is, in this mount namespace, an overlay whose
    writable layer is the directory `upper`."""
    with open("/proc/self/mountinfo") as f:
        for line in f:
            # ID PARENT DEV ROOT MOUNT-POINT OPTIONS [TAGS...] - TYPE SOURCE SUPER-OPTIONS
            fields = line.split()
            kind, _, options = fields[fields.index("-") + 1:][:3]
            if fields[4] == mount_point and kind == "overlay" and \
                    f"upperdir={upper}" in options.split(","):
                return True
    return False


def own_processes():
    """The live processes of the installed program in this mount namespace:
    those that these tests started, and the background owners that they
    left, but none of a desktop's outside it."""
    ours = os.readlink("/proc/self/ns/mnt")
    found = []
    for pid in processes_of(PROGRAM):
        try:
            if os.readlink(f"/proc/{pid}/ns/mnt") == ours:
                found.append(pid)
        except OSError:
            pass
    return found


class InstalledProgramTest(unittest.TestCase):

    def setUp(self):
        if not LAYER or not overlaid(PREFIX, LAYER):
            self.skipTest(f"{PREFIX} is no overlay with the layer BRENVOLISCA_USR_LAYER names")
        if not os.path.exists(PROGRAM):
            self.skipTest(f"{PROGRAM} is not installed")
        self.server = XServer()
        self.addCleanup(self.assertNothingLeftBehind)
        self.addCleanup(self.server.stop)
        self.processes = Processes()
        self.addCleanup(self.processes.stop_all)
        self.addCleanup(self.remove_settings)

    def remove_settings(self):
        if os.path.lexists(SETTINGS):
            os.remove(SETTINGS)

    def settings(self, content):
        with open(SETTINGS, "wb") as f:
            f.write(content)
        os.chmod(SETTINGS, 0o644)

    def assertNothingLeftBehind(self):
        """The background owner ends with the server it serves."""
        if wait_until(lambda: not own_processes(), 20):
            return
        stragglers = own_processes()
        for pid in stragglers:
            try:
                os.kill(pid, 9)
            except ProcessLookupError:
                pass
        self.fail(f"processes left behind after the server stopped: {stragglers}")

    def clipboard(self):
        result = subprocess.run(["xclip", "-selection", "clipboard", "-o", "-t", "UTF8_STRING"],
                                env=self.server.env(), stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=TIMEOUT)
        return result.stdout if result.returncode == 0 else None

    def offer(self, data):
        xclip = self.processes.start(
            ["xclip", "-quiet", "-selection", "clipboard", "-t", "UTF8_STRING", "-i"],
            stdin=subprocess.PIPE, env=self.server.env())
        xclip.stdin.write(data)
        xclip.stdin.close()
        wait_until(lambda: self.clipboard() == data, TIMEOUT, what="xclip took the clipboard")

    def assertReport(self, returncode, stderr, kind, message):
        self.assertEqual(returncode, 1, stderr)
        text = stderr.decode()
        prefix = f"アプリケーション エラー\r\n{kind} がモジュール brenvolisca の "
        self.assertTrue(text.startswith(prefix), text)
        self.assertRegex(text[len(prefix):len(prefix) + 8], "^[0-9A-F]{8}$")
        self.assertEqual(text[len(prefix) + 8:], f" で発生しました。\r\n{message}.\r\n")

    def test_joins_the_clipboard_with_the_separator_beside_it(self):
        cases = [("no settings file", None, b"one,two,three\r\n"),
                 ("a settings file", b"; \nignored\n", b"one; two; three\r\n")]
        for name, content, joined in cases:
            with self.subTest(name):
                self.remove_settings()
                if content is not None:
                    self.settings(content)
                self.offer(b"  one\ttwo \n\n\tthree\n")
                result = subprocess.run([PROGRAM], env=self.server.env(), cwd="/",
                                        stdin=subprocess.DEVNULL, capture_output=True,
                                        timeout=TIMEOUT)
                self.assertEqual((result.returncode, result.stdout, result.stderr),
                                 (0, b"", b""))
                # Served by the background owner, the program having exited.
                wait_until(lambda: self.clipboard() == joined, TIMEOUT,
                           what=f"the clipboard holds {joined!r}")
                self.assertTrue(own_processes(), "no background owner serves the text")

    def test_shows_a_failure_in_the_installed_box(self):
        self.assertEqual(box.installed_helper(PROGRAM), HELPER)
        self.settings(b"")
        with tempfile.TemporaryFile() as err:
            process = subprocess.Popen([PROGRAM], env=self.server.env(), cwd="/",
                                       stdin=subprocess.DEVNULL,
                                       stdout=subprocess.DEVNULL, stderr=err)
            try:
                box.wait_for_x11_box(self, process, self.server.env())
                box.client(["xdotool", "key", "Return"], self.server.env())
                process.wait(TIMEOUT)
            finally:
                if process.poll() is None:
                    process.kill()
                    process.wait()
            err.seek(0)
            self.assertReport(process.returncode, err.read(), *NO_LINE)
        self.assertEqual(box.find_windows(self.server.env()), [])

    def test_reports_on_standard_error_alone_without_a_display(self):
        cases = [("a failure", b"", NO_LINE),
                 ("no display", None, ("Exception", CANNOT_OPEN))]
        for name, content, report in cases:
            with self.subTest(name):
                self.remove_settings()
                if content is not None:
                    self.settings(content)
                env = {k: v for k, v in os.environ.items()
                       if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
                result = subprocess.run([PROGRAM], env=env, cwd="/", stdin=subprocess.DEVNULL,
                                        capture_output=True, timeout=TIMEOUT)
                self.assertReport(result.returncode, result.stderr, *report)


if __name__ == "__main__":
    unittest.main()
