"""The failure report as a message box: shown on the test's own X server with
the program's helper beside it, looked at and dismissed the way a person's
desktop would."""

import contextlib
import os
import signal
import subprocess
import tempfile
import time
import unittest

import dialogs
from base import TIMEOUT, program_copy
from x11_harness import X11TestCase

LIST_INDEX = ("EStringListError", "リストのインデックスが範囲を超えています (0)")
CLIPBOARD = ("Exception", "クリップボードを開くことができません")

# A configuration under which fontconfig finds no font at all.
NO_FONTS = """<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig><dir>{dir}/no-fonts</dir><cachedir>{dir}/font-cache</cachedir></fontconfig>
"""


def alive(pid):
    """Whether `pid` names a process that has not yet ended."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


class DialogTestCase(X11TestCase):

    with_dialog = True

    def setUp(self):
        super().setUp()
        self.runs = 0

    @contextlib.contextmanager
    def case(self):
        """One case of a table: whatever it leaves, the next one starts without
        a program of ours or a settings file."""
        try:
            yield
        finally:
            for process in self.processes.started:
                if process.args == [self.program] and process.poll() is None:
                    process.kill()
                    process.wait()
            settings = os.path.join(self.dir, "brenvolisca.ini")
            if os.path.lexists(settings):
                os.remove(settings)

    def start(self, env=None):
        """Starts the program; its output goes to files, so that standard error
        can be read while the program waits for its box."""
        self.runs += 1
        out = os.path.join(self.dir, f"stdout.{self.runs}")
        err = os.path.join(self.dir, f"stderr.{self.runs}")
        with open(out, "wb") as stdout, open(err, "wb") as stderr:
            process = self.processes.start(
                [self.program], env=env or self.server.env(), cwd=self.dir,
                stdout=stdout, stderr=stderr)
        process.output_files = (out, err)
        return process

    def output(self, process):
        out, err = process.output_files
        with open(out, "rb") as f, open(err, "rb") as g:
            return f.read(), g.read()

    def finish(self, process):
        """Waits for the program's end; its result as subprocess.run gives."""
        process.wait(TIMEOUT)
        stdout, stderr = self.output(process)
        return subprocess.CompletedProcess(process.args, process.returncode,
                                           stdout, stderr)

    def show(self, env=None):
        """Starts a run that fails at once, and waits for its box. The pointer
        is kept off the box, so that keys reach it only through the focus."""
        self.xdotool("mousemove", 0, 0)
        self.settings(b"")
        process = self.start(env)
        window = dialogs.wait_for_dialog(self, process, env or self.server.env())
        return process, window

    def xdotool(self, *args):
        dialogs.x_client(["xdotool", *map(str, args)], self.server.env())

    def assertLooksLikeMessageBox(self, window, name, env=None, text=True):
        """The window has a message box's size, a stop icon and, unless told
        otherwise, some text; its picture is kept under the build directory."""
        env = env or self.server.env()
        _, _, width, height = dialogs.geometry(window, env)
        self.assertTrue(200 <= width <= 1000 and 80 <= height <= 700,
                        (width, height))
        picture = dialogs.Picture.of_window(window, env)
        path = picture.save_png(name)
        self.assertGreater(len(picture.colours()), 2, f"one colour: {path}")
        red = picture.count(lambda p: p[0] > 180 and p[1] < 90 and p[2] < 90)
        self.assertGreater(red, 100, f"no stop icon: {path}")
        if text:
            dark = picture.count(lambda p: max(p) < 100)
            self.assertGreater(dark, 50, f"no text: {path}")

    def assertNoDialog(self):
        self.assertEqual(dialogs.find_windows(self.server.env()), [])


class FailureDialogTest(DialogTestCase):

    def never_answering_owner(self):
        """A clipboard owner that never answers a request."""
        owner = self.offer(b"one\ttwo\r\n")
        os.kill(owner.pid, signal.SIGSTOP)
        self.addCleanup(os.kill, owner.pid, signal.SIGCONT)

    def test_each_failure_shows_its_report_until_dismissed(self):
        def zero_bytes():
            self.settings(b"")
            return LIST_INDEX

        def fifo():
            path = os.path.join(self.dir, "brenvolisca.ini")
            os.mkfifo(path)
            return "EFOpenError", f"ファイル {path} は開けません"

        def no_answer():
            self.never_answering_owner()
            return CLIPBOARD

        for name, prepare in [("zero-byte settings", zero_bytes),
                              ("settings that cannot be opened", fifo),
                              ("clipboard that cannot be opened", no_answer)]:
            with self.subTest(name), self.case():
                kind, message = prepare()
                self.xdotool("mousemove", 0, 0)
                process = self.start()
                window = dialogs.wait_for_dialog(self, process, self.server.env())
                self.assertIsNone(process.poll(), "did not wait for the box")
                _, early = self.output(process)
                self.assertLooksLikeMessageBox(window, name.replace(" ", "-"))
                self.xdotool("key", "Return")
                result = self.finish(process)
                self.assertReport(result, kind, message)
                self.assertEqual(result.stderr, early,
                                 "standard error was not written before the box")
                self.assertNoDialog()

    def test_dismissed_by_each_key_click_and_close(self):
        def press(key):
            return lambda window: self.xdotool("key", key)

        def click_ok(window):
            _, _, width, height = dialogs.geometry(window, self.server.env())
            self.xdotool("mousemove", "--window", window, width // 2, height - 20,
                         "click", "1")

        def close(window):
            dialogs.send_delete_window(window, self.server.display)

        for name, dismiss in [("Return", press("Return")),
                              ("keypad Enter", press("KP_Enter")),
                              ("Space", press("space")),
                              ("Escape", press("Escape")),
                              ("click on OK", click_ok),
                              ("WM_DELETE_WINDOW", close)]:
            with self.subTest(name), self.case():
                process, window = self.show()
                dismiss(window)
                self.assertReport(self.finish(process), *LIST_INDEX)
                self.assertNoDialog()

    def test_other_input_leaves_it_open(self):
        # The release of a key pressed before the box existed, as when the
        # box appears while the hotkey that started the program is held.
        self.xdotool("keydown", "Return")
        process, window = self.show()
        self.xdotool("keyup", "Return")
        self.xdotool("key", "a", "Tab", "BackSpace")
        self.xdotool("mousemove", "--window", window, 5, 5, "click", "1")
        _, _, width, height = dialogs.geometry(window, self.server.env())
        # Pressed on OK, released away from it: a button's way of saying no.
        self.xdotool("mousemove", "--window", window, width // 2, height - 20,
                     "mousedown", "1", "mousemove", "--window", window, 5, 5,
                     "mouseup", "1")
        time.sleep(0.5)
        self.assertIsNone(process.poll(), "the box went away")
        self.assertEqual(dialogs.find_windows(self.server.env()), [window])
        self.xdotool("key", "Escape")
        self.assertReport(self.finish(process), *LIST_INDEX)

    def test_window_is_a_focused_centred_dialog_above_others(self):
        env = self.server.env()
        process, window = self.show()
        lines = dialogs.properties(window, env)
        for expected in [
                'WM_NAME(COMPOUND_TEXT) = "アプリケーション エラー"',
                '_NET_WM_NAME(UTF8_STRING) = "アプリケーション エラー"',
                'WM_CLASS(STRING) = "brenvolisca", "Brenvolisca"',
                "_NET_WM_WINDOW_TYPE(ATOM) = _NET_WM_WINDOW_TYPE_DIALOG",
                "_NET_WM_STATE(ATOM) = _NET_WM_STATE_ABOVE"]:
            self.assertIn(expected, lines)
        protocols = [l for l in lines if l.startswith("WM_PROTOCOLS")]
        self.assertTrue(protocols and "WM_DELETE_WINDOW" in protocols[0], lines)

        x, y, width, height = dialogs.geometry(window, env)
        self.assertLessEqual(abs(x + width / 2 - 512), 1, (x, width))
        self.assertLessEqual(abs(y + height / 2 - 384), 1, (y, height))
        self.assertEqual(dialogs.x_client(["xdotool", "getwindowfocus"], env).strip(),
                         str(window))

        # A window laid over the box and taken away again leaves a hole that
        # only the box's answer to the Expose fills.
        before = dialogs.Picture.of_window(window, env)
        cover = self.processes.start(
            ["xmessage", "-geometry", f"300x200+{x + 20}+{y + 10}", "cover"], env=env)
        covered = lambda: "xmessage" in dialogs.x_client(
            ["xwininfo", "-root", "-children"], env, check=False)
        deadline = time.monotonic() + 10
        while not covered():
            self.assertLess(time.monotonic(), deadline, "xmessage did not appear")
            time.sleep(0.05)
        cover.terminate()
        cover.wait(TIMEOUT)
        deadline = time.monotonic() + 10
        while dialogs.Picture.of_window(window, env).pixels != before.pixels:
            self.assertLess(time.monotonic(), deadline, "not redrawn on Expose")
            time.sleep(0.05)
        self.xdotool("key", "space")
        self.assertReport(self.finish(process), *LIST_INDEX)

    def test_shown_without_any_font(self):
        config = os.path.join(self.dir, "fonts.conf")
        with open(config, "w") as f:
            f.write(NO_FONTS.format(dir=self.dir))
        env = self.server.env(FONTCONFIG_FILE=config)
        process, window = self.show(env)
        # What pango draws without a font is not defined: boxes, or nothing.
        self.assertLooksLikeMessageBox(window, "without-fonts", env, text=False)
        self.xdotool("key", "Return")
        # Whatever fontconfig and pango said about it, standard error holds
        # only the report.
        self.assertReport(self.finish(process), *LIST_INDEX)

    def test_with_a_window_manager(self):
        env = self.server.env(XDG_CONFIG_HOME=self.dir, HOME=self.dir)
        self.processes.start(["openbox", "--sm-disable"], env=env)
        deadline = time.monotonic() + 30
        while "window id" not in dialogs.x_client(
                ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env, check=False):
            self.assertLess(time.monotonic(), deadline, "openbox did not start")
            time.sleep(0.05)
        process, window = self.show()
        self.assertEqual(dialogs.x_client(["xdotool", "getwindowfocus"], env).strip(),
                         str(window))
        state = [l for l in dialogs.properties(window, env)
                 if l.startswith("_NET_WM_STATE(")]
        self.assertTrue(state and "_NET_WM_STATE_ABOVE" in state[0], state)
        self.assertLooksLikeMessageBox(window, "window-manager")
        # The window manager's close button.
        dialogs.x_client(["wmctrl", "-i", "-c", hex(window)], env)
        self.assertReport(self.finish(process), *LIST_INDEX)


class FailureDialogFaultTest(DialogTestCase):

    def test_without_display_the_report_goes_to_standard_error_only(self):
        without = {k: v for k, v in self.server.env().items() if k != "DISPLAY"}
        # Far above the numbers that Xvfb -displayfd hands out, so that no
        # test running beside this one has a server there.
        for name, env in [("DISPLAY unset", without),
                          ("no server at DISPLAY", self.server.env(DISPLAY=":65000"))]:
            with self.subTest(name):
                self.settings(b"")
                self.assertReport(self.run_program(env=env), *LIST_INDEX)

    def test_without_its_helper_the_program_reports_on_standard_error(self):
        bare = tempfile.mkdtemp(dir=self.dir)
        program = program_copy(bare)
        with open(os.path.join(bare, "brenvolisca.ini"), "wb"):
            pass
        self.program = program
        self.assertReport(self.run_program(program, cwd=bare), *LIST_INDEX)
        self.assertNoDialog()

    def test_helper_that_others_could_replace_is_not_run(self):
        helper = os.path.join(self.dir, "brenvolisca-report")

        def chown_helper():
            if os.geteuid() != 0:
                self.skipTest("changing a file's owner needs root")
            os.chown(helper, 65534, 65534)

        for name, change in [
                ("helper writable by others", lambda: os.chmod(helper, 0o757)),
                ("helper writable by its group", lambda: os.chmod(helper, 0o775)),
                ("directory writable by others", lambda: os.chmod(self.dir, 0o777)),
                ("helper owned by someone else", chown_helper)]:
            with self.subTest(name), self.case():
                os.chown(helper, os.geteuid(), os.getegid())
                os.chmod(helper, 0o755)
                os.chmod(self.dir, 0o755)
                change()
                self.settings(b"")
                process = self.start()
                deadline = time.monotonic() + TIMEOUT
                while process.poll() is None:
                    self.assertEqual(dialogs.find_windows(self.server.env()), [],
                                     "the helper was run")
                    self.assertLess(time.monotonic(), deadline, "the program hangs")
                    time.sleep(0.02)
                self.assertReport(self.finish(process), *LIST_INDEX)
        os.chmod(self.dir, 0o755)

    def test_report_and_status_survive_a_box_that_dies(self):
        process, window = self.show()
        helper = int(dialogs.x_client(["xdotool", "getwindowpid", str(window)],
                                      self.server.env()))
        with open(f"/proc/{helper}/stat") as f:
            self.assertEqual(int(f.read().rsplit(")", 1)[1].split()[1]), process.pid)
        os.kill(helper, signal.SIGSEGV)
        self.assertReport(self.finish(process), *LIST_INDEX)

    def test_report_and_status_survive_losing_the_display(self):
        process, window = self.show()
        helper = int(dialogs.x_client(["xdotool", "getwindowpid", str(window)],
                                      self.server.env()))
        self.server.stop()
        self.assertReport(self.finish(process), *LIST_INDEX)
        self.assertFalse(alive(helper))

    def test_box_goes_when_the_program_is_killed(self):
        process, window = self.show()
        helper = int(dialogs.x_client(["xdotool", "getwindowpid", str(window)],
                                      self.server.env()))
        process.terminate()
        process.wait(TIMEOUT)
        deadline = time.monotonic() + TIMEOUT
        while alive(helper):
            self.assertLess(time.monotonic(), deadline, "the box outlived the program")
            time.sleep(0.05)
        self.assertNoDialog()


if __name__ == "__main__":
    unittest.main()
