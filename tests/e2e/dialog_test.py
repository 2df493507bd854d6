"""The failure report as a message box: shown on the test's own X server with
the program's helper beside it, looked at and dismissed the way a person's
desktop would."""

import contextlib
import os
import shutil
import signal
import stat
import subprocess
import tempfile
import time
import unittest

import dialogs
from base import (BINARY, CANNOT_OPEN, DIALOG_PROGRAM, NO_LINE, NOBODY, RUN_BOUND, TIMEOUT,
                  processes_of, program_copy, wait_until)
from x11_harness import X11TestCase, XServer

LIST_INDEX = NO_LINE
CLIPBOARD = ("Exception", CANNOT_OPEN)
TITLE_LINE = "アプリケーション エラー\r\n"

# A user's fontconfig configuration under which no font is found at all: the
# helper gets the user's HOME, and fontconfig reads this after the system's.
NO_FONTS = """<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig><reset-dirs/></fontconfig>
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

    def start(self, env=None, cwd=None):
        """Starts the program; its output goes to files, so that standard error
        can be read while the program waits for its box."""
        self.runs += 1
        out = os.path.join(self.dir, f"stdout.{self.runs}")
        err = os.path.join(self.dir, f"stderr.{self.runs}")
        with open(out, "wb") as stdout, open(err, "wb") as stderr:
            process = self.processes.start(
                [self.program], env=env or self.server.env(), cwd=cwd or self.dir,
                stdout=stdout, stderr=stderr)
        process.output_files = (out, err)
        return process

    def output(self, process):
        out, err = process.output_files
        with open(out, "rb") as f, open(err, "rb") as g:
            return f.read(), g.read()

    def finish(self, process, timeout=TIMEOUT):
        """Waits for the program's end; its result as subprocess.run gives."""
        try:
            process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.fail(f"the run did not end within {timeout} s")
        stdout, stderr = self.output(process)
        return subprocess.CompletedProcess(process.args, process.returncode,
                                           stdout, stderr)

    def finish_without_box(self, process):
        """Waits for the program's end, failing as soon as a box appears."""
        self.expect_no_installed_helper()
        deadline = time.monotonic() + TIMEOUT
        while process.poll() is None:
            self.assertEqual(dialogs.find_windows(self.server.env()), [],
                             "the helper was run")
            self.assertLess(time.monotonic(), deadline, "the program hangs")
            time.sleep(0.02)
        return self.finish(process)

    def expect_no_installed_helper(self):
        """A run that finds no helper beside it would show the installed one's
        box, and wait for it, on a machine where the package is installed."""
        installed = dialogs.installed_helper()
        if installed and os.path.exists(installed):
            self.skipTest(f"a helper is installed at {installed}")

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
        config = os.path.join(self.dir, "home", ".config", "fontconfig")
        os.makedirs(config)
        with open(os.path.join(config, "fonts.conf"), "w") as f:
            f.write(NO_FONTS)
        env = self.server.env(HOME=os.path.join(self.dir, "home"))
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
        self.expect_no_installed_helper()
        bare = tempfile.mkdtemp(dir=self.dir)
        program = program_copy(bare)
        with open(os.path.join(bare, "brenvolisca.ini"), "wb"):
            pass
        self.program = program
        self.assertReport(self.run_program(program, cwd=bare), *LIST_INDEX)
        self.assertNoDialog()

    def test_helper_that_others_could_replace_is_not_run(self):
        helper = os.path.join(self.dir, DIALOG_PROGRAM)
        genuine = os.path.join(os.path.dirname(BINARY), DIALOG_PROGRAM)

        def as_root(change):
            def changed():
                if os.geteuid() != 0:
                    self.skipTest("changing a file's owner needs root")
                change()
            return changed

        def link_to_genuine():
            os.remove(helper)
            os.symlink(genuine, helper)

        self.offer(b"kept")
        for name, change in [
                ("helper writable by others", lambda: os.chmod(helper, 0o757)),
                ("helper writable by its group", lambda: os.chmod(helper, 0o775)),
                ("directory writable by others", lambda: os.chmod(self.dir, 0o777)),
                # The sticky bit keeps others from replacing the helper, but
                # not from adding one where there was none.
                ("sticky directory writable by others",
                 lambda: os.chmod(self.dir, 0o1777)),
                ("sticky directory writable by its group",
                 as_root(lambda: (os.chown(self.dir, 0, NOBODY),
                                  os.chmod(self.dir, 0o1775)))),
                ("helper owned by someone else",
                 as_root(lambda: os.chown(helper, NOBODY, NOBODY))),
                ("a link to the genuine helper", link_to_genuine)]:
            with self.subTest(name), self.case():
                os.remove(helper)
                shutil.copy2(genuine, helper)
                os.chmod(helper, 0o755)
                os.chown(self.dir, os.geteuid(), os.getegid())
                os.chmod(self.dir, 0o755)
                change()
                self.settings(b"")
                self.assertReport(self.finish_without_box(self.start()), *LIST_INDEX)
                self.assertEqual(processes_of(genuine), [])
                self.assertEqual(self.clipboard(), b"kept")
        os.chown(self.dir, os.geteuid(), os.getegid())
        os.chmod(self.dir, 0o755)

    def test_a_shell_planted_as_the_helper_by_another_user_never_runs(self):
        # The other user's files are made by that user; the victim is root.
        if os.geteuid() != 0:
            self.skipTest("playing another user needs root")
        # A folder shared with another user: sticky, and writable by a group
        # that user is in; a copy of the program in it.
        shared = os.path.join(self.dir, "shared")
        os.mkdir(shared)
        os.chown(shared, 0, NOBODY)
        os.chmod(shared, 0o1775)
        self.program = program_copy(shared)
        self.addCleanup(self.assertNothingLeftBehind, self.program)
        with open(os.path.join(shared, "brenvolisca.ini"), "wb"):
            pass
        # The report is the same on every run, so the other user can learn
        # its text beforehand, and name a script after it.
        no_display = {k: v for k, v in self.server.env().items() if k != "DISPLAY"}
        learnt = self.run_program(self.program, env=no_display, cwd=shared)
        self.assertReport(learnt, *LIST_INDEX)
        text = learnt.stderr.decode()[len(TITLE_LINE):]
        marker = os.path.join(self.dir, "marker")
        subprocess.run(
            ["sh", "-c", 'ln -s /bin/sh brenvolisca-report && '
                         'printf "touch %s\\n" "$1" > "$2"', "sh", marker, text],
            cwd=shared, user=NOBODY, group=NOBODY, extra_groups=[], check=True,
            stdin=subprocess.DEVNULL, timeout=TIMEOUT)
        self.assertTrue(os.path.islink(os.path.join(shared, DIALOG_PROGRAM)))
        self.assertEqual(os.stat(os.path.join(shared, text)).st_uid, NOBODY)

        self.offer(b"kept")
        result = self.finish_without_box(self.start(cwd=shared))
        self.assertReport(result, *LIST_INDEX)
        self.assertFalse(os.path.exists(marker), "the other user's script ran")
        self.assertNoDialog()
        self.assertEqual(self.clipboard(), b"kept")

    def test_helper_gets_the_text_on_its_input_and_only_the_display(self):
        env = self.server.env(HOME=self.dir, XAUTHORITY=os.path.join(self.dir, "none"),
                              LANG="C.UTF-8", GTK_MODULES="anything",
                              FONTCONFIG_FILE=os.path.join(self.dir, "none.conf"))
        process, window = self.show(env)
        helper = int(dialogs.x_client(["xdotool", "getwindowpid", str(window)], env))
        with open(f"/proc/{helper}/cmdline", "rb") as f:
            self.assertEqual(f.read(), b"brenvolisca-report\0")
        with open(f"/proc/{helper}/environ", "rb") as f:
            given = sorted(f.read().split(b"\0")[:-1])
        self.assertEqual(given, sorted(f"{name}={env[name]}".encode()
                                       for name in ("DISPLAY", "HOME", "XAUTHORITY")))
        self.assertEqual(os.readlink(f"/proc/{helper}/cwd"), "/")
        self.assertTrue(os.readlink(f"/proc/{helper}/fd/0").startswith("pipe:"))
        for fd in (1, 2):
            self.assertEqual(os.readlink(f"/proc/{helper}/fd/{fd}"), "/dev/null")
        # Nothing of the program's own: not its output, not the descriptor
        # on which the helper said that the box was shown.
        held = [os.readlink(f"/proc/{helper}/fd/{fd}")
                for fd in os.listdir(f"/proc/{helper}/fd")]
        self.assertFalse([path for path in held if path.startswith(self.dir)], held)
        self.assertTrue(wait_until(lambda: not os.path.exists(f"/proc/{helper}/fd/3")))
        self.xdotool("key", "Return")
        self.assertReport(self.finish(process), *LIST_INDEX)

    def test_helper_refuses_an_empty_or_oversized_text(self):
        helper = os.path.join(self.dir, DIALOG_PROGRAM)
        for name, text in [("empty", b""), ("over 64 KiB", b"x" * (64 * 1024 + 1))]:
            with self.subTest(name):
                result = subprocess.run([helper], input=text, env=self.server.env(),
                                        capture_output=True, timeout=TIMEOUT)
                self.assertEqual(result.returncode, 1)
                self.assertNoDialog()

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


@contextlib.contextmanager
def stopped(pid):
    """`pid` stopped (SIGSTOP) for as long as the block runs, then resumed."""
    os.kill(pid, signal.SIGSTOP)
    try:
        yield
    finally:
        os.kill(pid, signal.SIGCONT)


def children(pid):
    """The PIDs of the live children of `pid`."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    state, ppid = f.read().rsplit(")", 1)[1].split()[:2]
            except (FileNotFoundError, ProcessLookupError):
                continue
            if int(ppid) == pid and state != "Z":
                found.append(int(entry))
    return found


def has_socket(pid):
    """Whether the process `pid` has a socket open: its display connection."""
    try:
        fds = os.listdir(f"/proc/{pid}/fd")
    except FileNotFoundError:
        return False
    for fd in fds:
        try:
            if stat.S_ISSOCK(os.stat(f"/proc/{pid}/fd/{fd}").st_mode):
                return True
        except FileNotFoundError:
            pass
    return False


class StoppedServerTest(DialogTestCase):
    """An X server stopped (SIGSTOP) at each point of a failing run: the run
    still reports on standard error and ends within RUN_BOUND seconds, and the
    clipboard is as it was once the server goes on."""

    def run_stopping(self, start):
        """Calls `start`, which starts a failing run, stopping the server (or
        a peer) with `self.stop(pid)` at its point, and returns the process
        and the report it must give. Returns the run's result and how long it
        took; what was stopped goes on once the run ended."""
        with contextlib.ExitStack() as stack:
            self.stop = lambda pid: stack.enter_context(stopped(pid))
            began = time.monotonic()
            process, report = start()
            result = self.finish(process, timeout=RUN_BOUND + 10)
            took = time.monotonic() - began
        return result, report, took

    def test_a_stopped_server_never_holds_a_run(self):
        def before_a_run_failing_on_its_settings():
            self.settings(b"")
            self.stop(self.server.process.pid)
            return self.start(), LIST_INDEX

        def before_a_run_reading_the_clipboard():
            self.stop(self.server.process.pid)
            return self.start(), CLIPBOARD

        def while_the_run_waits_for_the_owner():
            self.stop(self.owner.pid)
            process = self.start()
            self.assertTrue(wait_until(lambda: has_socket(process.pid)),
                            "the program did not connect")
            self.stop(self.server.process.pid)
            return process, CLIPBOARD

        def while_the_box_is_being_made():
            self.settings(b"")
            for _ in range(5):
                process = self.start()
                # The helper, caught as early as can be (before or after it
                # became the helper) and held while the server is stopped.
                started = wait_until(lambda: children(process.pid), TIMEOUT, 0.001)
                self.assertTrue(started, "the helper was not started")
                with stopped(started[0]):
                    # What the helper sent before it stopped reaches the
                    # server meanwhile.
                    time.sleep(0.3)
                    env = self.server.env()
                    if not [w for w in dialogs.find_windows(env)
                            if dialogs.is_viewable(w, env)]:
                        self.stop(self.server.process.pid)
                        return process, LIST_INDEX
                # The box was quicker than the test: dismiss it, try again.
                self.xdotool("key", "Escape")
                self.assertReport(self.finish(process), *LIST_INDEX)
            self.skipTest("the box was on the screen each time before the "
                          "test could stop the server")

        for name, start in [
                ("before a run failing on its settings",
                 before_a_run_failing_on_its_settings),
                ("before a run reading the clipboard",
                 before_a_run_reading_the_clipboard),
                ("while the run waits for the clipboard's owner",
                 while_the_run_waits_for_the_owner),
                ("while the box is being made", while_the_box_is_being_made)]:
            with self.subTest(name), self.fresh_fixture():
                # xclip, once it goes on, dies answering the request of a
                # program that has gone; the suite's peer does not.
                kept = os.path.join(self.dir, "kept")
                with open(kept, "wb") as f:
                    f.write(b"kept")
                self.owner = self.start_peer("own", f"UTF8_STRING={kept}")
                result, report, took = self.run_stopping(start)
                self.assertReport(result, *report)
                self.assertLess(took, RUN_BOUND)
                self.assertEqual(processes_of(os.path.join(self.dir, DIALOG_PROGRAM)),
                                 [])
                self.assertEqual(self.clipboard(), b"kept")
                self.assertNoDialog()


class CookieServer(XServer):
    """An X server that lets in only the clients that show its cookie; its
    own clients (xclip, xdotool) show it."""

    def __init__(self, cookies):
        cookie = os.urandom(16).hex()
        # The server takes every cookie in the file; a client, the one filed
        # under its display's name, which is known only once it runs.
        subprocess.run(["xauth", "-f", cookies, "add", ":0", ".", cookie],
                       check=True, capture_output=True, timeout=TIMEOUT)
        super().__init__(["-auth", cookies])
        subprocess.run(["xauth", "-f", cookies, "add", self.display, ".", cookie],
                       check=True, capture_output=True, timeout=TIMEOUT)
        self.cookies = cookies

    def env(self, **extra):
        return super().env(**{"XAUTHORITY": self.cookies, **extra})


class RefusingDisplayTest(DialogTestCase):
    """A display that refuses the program's connection (it has no cookie):
    standard error holds the report and nothing else, on the clipboard path
    and on the report path alike."""

    def start_server(self, stack):
        self.server = CookieServer(os.path.join(self.dir, "cookies"))
        stack.callback(self.server.stop)

    def test_only_the_report_reaches_standard_error(self):
        no_cookie = os.path.join(self.dir, "no-cookie")
        open(no_cookie, "wb").close()
        self.offer(b"kept")
        for name, settings, report in [
                ("failing on its settings", b"", LIST_INDEX),
                ("failing on the clipboard", None, CLIPBOARD)]:
            with self.subTest(name), self.case():
                if settings is not None:
                    self.settings(settings)
                result = self.run_program(env=self.server.env(XAUTHORITY=no_cookie))
                self.assertReport(result, *report)
                self.assertNoDialog()
                self.assertEqual(self.clipboard(), b"kept")


if __name__ == "__main__":
    unittest.main()
