"""The failure report's box, met as a person meets it: on the test's own X
server with a window manager, and on a headless sway without Xwayland; seen
through the window manager and a screen reader's accessibility bus, dismissed
with the keys and buttons a person uses. The program's helper is beside its
copy."""

import contextlib
import ctypes
import glob
import json
import os
import pwd
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

import report_box_harness as box
from base import (BINARY, CANNOT_OPEN, NO_LINE, NOBODY, REPORT_BOX_PROGRAM, RUN_BOUND,
                  TIMEOUT, processes_of, program_copy, wait_until)
from report_box_harness import Watched, children
from wayland_harness import WaylandTestCase
from x11_harness import X11TestCase, XServer, dead_display

LIST_INDEX = NO_LINE
CLIPBOARD = ("Exception", CANNOT_OPEN)
TITLE_LINE = box.TITLE + "\r\n"
# What the toolkit maps into a process; the program itself has none of it.
TOOLKIT_LIBRARIES = ("libgtk-3", "libgdk-3", "libgdk_pixbuf", "libglib-2", "libgobject",
                     "libatk", "libpango", "libcairo", "libX11.", "libwayland-cursor")


def box_text(report):
    """The report as the box shows it: standard error's copy without its
    title line, with LF line ends, without the last one."""
    return report.decode()[len(TITLE_LINE):].replace("\r\n", "\n").rstrip("\n")


class ReportBoxRuns:
    """Runs of the program in the background with their output in files, so
    that standard error can be read while the program waits for its box."""

    def start(self, args=None, env=None, cwd=None):
        self.runs = getattr(self, "runs", 0) + 1
        out = os.path.join(self.dir, f"stdout.{self.runs}")
        err = os.path.join(self.dir, f"stderr.{self.runs}")
        with open(out, "wb") as stdout, open(err, "wb") as stderr:
            process = self.processes.start(
                args or [self.program], env=env or self.default_env(),
                cwd=cwd or self.dir, stdout=stdout, stderr=stderr)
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
            # The X server's state too: one that a test stopped and that is
            # running (S, not T) was continued behind the test's back.
            server = getattr(self, "server", None)
            self.fail(f"the run did not end within {timeout} s: {process_state(process.pid)}, "
                      f"its box {[process_state(pid) for pid in children(process.pid)]}, "
                      f"the X server {server and process_state(server.process.pid)}, "
                      f"standard error {self.output(process)[1]!r}")
        stdout, stderr = self.output(process)
        return subprocess.CompletedProcess(process.args, process.returncode,
                                           stdout, stderr)

    def helper_of(self, process):
        """The PID of the program's one child, its running helper."""
        helpers = wait_until(lambda: children(process.pid))
        self.assertEqual(len(helpers), 1, helpers)
        with open(f"/proc/{helpers[0]}/cmdline", "rb") as f:
            self.assertEqual(f.read(), REPORT_BOX_PROGRAM.encode() + b"\0")
        return helpers[0]

    def watched_helper_of(self, process):
        """The program's helper, held by a pidfd until the test ends."""
        helper = Watched(self.helper_of(process))
        self.addCleanup(helper.close)
        return helper

    # The button's role by its name: "button" in Debian 13's AT-SPI,
    # "push button" in Debian 12's.
    BUTTON_ROLES = ("push button", "button")

    def assertScreenReaderFinds(self, bus, text):
        """The accessibility bus holds the box as an alert with its title, its
        whole text, and its OK button, which has the focus (once the window
        is active, which the tree may learn after the box was mapped)."""
        seen = []

        def found():
            seen[:] = bus.tree() or []
            for app in seen:
                alert = box.find_accessible(
                    app, lambda n: n["role"] == "alert" and n["name"] == box.TITLE)
                if (alert and box.find_accessible(alert, lambda n: n.get("text") == text)
                        and box.find_accessible(alert, lambda n: (
                            n["role"] in self.BUTTON_ROLES and (n["name"], n["focused"]) == ("OK", True)))):
                    return True
            return False
        self.assertTrue(wait_until(found), json.dumps(seen, ensure_ascii=False))

    def assertLoadsNoToolkit(self, pid):
        mapped = box.maps_of(pid)
        self.assertEqual([path for path in mapped
                          if any(lib in path for lib in TOOLKIT_LIBRARIES)], [])

    @contextlib.contextmanager
    def case(self):
        """One case of a table: whatever it leaves, the next one starts without
        a program of ours or a settings file."""
        try:
            yield
        finally:
            for process in self.processes.started:
                if process.args[-1] == self.program and process.poll() is None:
                    process.kill()
                    process.wait()
            settings = os.path.join(self.dir, "brenvolisca.ini")
            if os.path.lexists(settings):
                os.remove(settings)


class BoxGoesWithTheProgram:
    """The case that both desktops' box tests share; each has its own
    show() and assertNoBox()."""

    def test_box_goes_when_the_program_is_killed(self):
        process, _ = self.show()
        helper = self.watched_helper_of(process)
        process.kill()
        process.wait(TIMEOUT)
        self.assertTrue(wait_until(helper.ended, TIMEOUT), "the box outlived the program")
        self.assertNoBox()


class ReportBoxTestCase(ReportBoxRuns, X11TestCase):

    with_report_box = True

    def default_env(self):
        return self.server.env()

    def start_window_manager(self):
        env = self.server.env(XDG_CONFIG_HOME=self.dir, HOME=self.dir)
        self.processes.start(["openbox", "--sm-disable"], env=env)
        managed = wait_until(lambda: "window id" in box.client(
            ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env, check=False), TIMEOUT)
        self.assertTrue(managed, "openbox did not start")

    def finish_without_box(self, process):
        """Waits for the program's end, failing as soon as a box appears."""
        self.expect_no_installed_helper()

        def ended():
            self.assertEqual(box.find_windows(self.server.env()), [], "the helper was run")
            return process.poll() is not None
        self.assertTrue(wait_until(ended, TIMEOUT), "the program hangs")
        return self.finish(process)

    def expect_no_installed_helper(self):
        """A run that finds no helper beside it would show the installed one's
        box, and wait for it, on a machine where the package is installed."""
        installed = box.installed_helper()
        if installed and os.path.exists(installed):
            self.skipTest(f"a helper is installed at {installed}")

    def show(self, env=None):
        """Starts a run that fails at once, and waits for its box. The pointer
        is kept off the box, so that keys reach it only through the focus."""
        self.xdotool("mousemove", 0, 0)
        self.settings(b"")
        process = self.start(env=env)
        return process, box.wait_for_x11_box(self, process, env or self.server.env())

    def xdotool(self, *args):
        box.client(["xdotool", *map(str, args)], self.server.env())

    def assertNoBox(self):
        self.assertTrue(wait_until(lambda: not box.find_windows(self.server.env())),
                        "the box is still there")


class ReportBoxTest(BoxGoesWithTheProgram, ReportBoxTestCase):
    """With a window manager (openbox), as on a person's X11 desktop."""

    def setUp(self):
        super().setUp()
        self.start_window_manager()

    def test_box_is_focused_above_others_and_read_by_a_screen_reader(self):
        try:
            bus = box.AccessibilityBus(self.server.env())
        except FileNotFoundError as missing:
            self.skipTest(f"{missing} is not installed")
        self.addCleanup(bus.stop)

        def zero_bytes():
            self.settings(b"")
            return LIST_INDEX

        def fifo():
            path = os.path.join(self.dir, "brenvolisca.ini")
            os.mkfifo(path)
            return "EFOpenError", f"ファイル {path} は開けません"

        env = bus.env
        for name, prepare in [("zero-byte settings", zero_bytes),
                              ("settings that cannot be opened", fifo)]:
            with self.subTest(name), self.case():
                kind, message = prepare()
                self.xdotool("mousemove", 0, 0)
                process = self.start(env=env)
                window = box.wait_for_x11_box(self, process, env)
                self.assertIsNone(process.poll(), "did not wait for the box")
                _, early = self.output(process)
                self.assertTrue(early.startswith(TITLE_LINE.encode()), early)
                self.assertTrue(wait_until(lambda: box.active_window(env) == window),
                                "the box is not the active window")
                self.assertEqual(box.client(["xdotool", "getwindowfocus"], env).strip(),
                                 str(window))
                lines = box.window_properties(window, env)
                for expected in [f'_NET_WM_NAME(UTF8_STRING) = "{box.TITLE}"',
                                 'WM_CLASS(STRING) = "brenvolisca", "Brenvolisca"',
                                 "_NET_WM_WINDOW_TYPE(ATOM) = _NET_WM_WINDOW_TYPE_DIALOG"]:
                    self.assertIn(expected, lines)
                state = [line for line in lines if line.startswith("_NET_WM_STATE(")]
                self.assertTrue(state and "_NET_WM_STATE_ABOVE" in state[0], state)
                self.assertLoadsNoToolkit(process.pid)

                self.assertIn(kind, box_text(early))
                self.assertScreenReaderFinds(bus, box_text(early))

                self.xdotool("key", "Return")
                result = self.finish(process)
                self.assertReport(result, kind, message)
                self.assertEqual(result.stderr, early,
                                 "standard error was not written before the box")
                self.assertNoBox()

    def test_each_key_and_the_close_button_dismiss_it(self):
        def press(*keys):
            return lambda window: self.xdotool("key", *keys)

        def close(window):
            # What the window manager's close button does.
            box.client(["wmctrl", "-i", "-c", hex(window)], self.server.env())

        for name, dismiss in [("Return", press("Return")),
                              ("keypad Enter", press("KP_Enter")),
                              ("Space", press("space")),
                              ("Escape", press("Escape")),
                              ("Alt+F4", press("alt+F4")),
                              ("close button", close)]:
            with self.subTest(name), self.case():
                process, window = self.show()
                dismiss(window)
                self.assertReport(self.finish(process), *LIST_INDEX)
                self.assertNoBox()

    def test_other_keys_leave_it_open_and_ctrl_c_copies_its_text(self):
        process, window = self.show()
        _, report = self.output(process)
        # The release of a key pressed before the box existed, as when the box
        # appears while the hotkey that started the program is held; then
        # keys that mean nothing to it, and Tab, which moves the focus to the
        # text.
        self.xdotool("keyup", "Return")
        self.xdotool("key", "a", "BackSpace", "Tab", "ctrl+c")
        self.assertTrue(wait_until(lambda: self.clipboard() == box_text(report).encode()),
                        f"the clipboard holds {self.clipboard()!r}")
        self.assertIsNone(process.poll(), "the box went away")
        self.assertEqual(box.find_windows(self.server.env()), [window])
        self.xdotool("key", "Escape")
        self.assertReport(self.finish(process), *LIST_INDEX)

    def test_shown_with_data_directories_that_hold_nothing(self):
        # Without the MIME database, GTK could load none of its own icons.
        nothing = os.path.join(self.dir, "share")
        os.mkdir(nothing)
        process, _ = self.show(self.server.env(XDG_DATA_DIRS=nothing))
        self.xdotool("key", "Return")
        self.assertReport(self.finish(process), *LIST_INDEX)
        self.assertNoBox()

    def test_shown_where_the_session_bus_or_the_compositor_does_not_answer(self):
        # Services that take a connection and never answer, as stopped or
        # hung ones do; and no bus at all, where libdbus and GIO would start
        # one (dbus-launch) that outlives the box.
        bus = box.SilentSocket(os.path.join(self.dir, "silent-bus"))
        self.addCleanup(bus.close)
        compositor = box.SilentSocket(os.path.join(self.dir, "silent-wayland"))
        self.addCleanup(compositor.close)
        without_bus = {k: v for k, v in self.server.env().items()
                       if k not in ("DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR")}
        with left_behind_collected() as left_behind:
            for name, env in [
                    ("a session bus that never answers",
                     self.server.env(DBUS_SESSION_BUS_ADDRESS=f"unix:path={bus.path}")),
                    ("a compositor that never answers, beside the X display",
                     self.server.env(XDG_RUNTIME_DIR=self.dir,
                                     WAYLAND_DISPLAY=os.path.basename(compositor.path))),
                    ("no session bus", without_bus)]:
                with self.subTest(name), self.case():
                    process, _ = self.show(env)
                    self.xdotool("key", "Return")
                    self.assertReport(self.finish(process), *LIST_INDEX)
                    self.assertNoBox()
                    self.assertEqual(left_behind(), [], "the run left processes behind")

    def helper_environment(self, process):
        """The environment of the program's helper."""
        with open(f"/proc/{self.helper_of(process)}/environ", "rb") as f:
            return {k.decode(): v.decode() for k, v in
                    (entry.split(b"=", 1) for entry in f.read().split(b"\0")[:-1])}

    def test_helper_gets_the_text_on_its_input_and_an_allow_list_of_the_environment(self):
        try:
            bus = box.SessionBus(self.server.env())
        except FileNotFoundError as missing:
            self.skipTest(f"{missing} is not installed")
        self.addCleanup(bus.stop)
        passed = {"HOME": self.dir, "XAUTHORITY": os.path.join(self.dir, "none"),
                  "LANG": "C.UTF-8", "LC_MESSAGES": "C.UTF-8", "XDG_DATA_DIRS": "/usr/share",
                  "GDK_SCALE": "1", "DBUS_SESSION_BUS_ADDRESS": bus.address}
        kept_out = {"GTK_MODULES": "anything", "GTK_PATH": self.dir,
                    "GTK_IM_MODULE_FILE": os.path.join(self.dir, "im"),
                    "GIO_EXTRA_MODULES": self.dir, "GDK_PIXBUF_MODULE_FILE": self.dir,
                    "GDK_BACKEND": "wayland", "GTK_THEME": "HighContrast",
                    "LANGUAGE": "../../../tmp", "XDG_CONFIG_HOME": self.dir,
                    "FONTCONFIG_FILE": os.path.join(self.dir, "none.conf"),
                    "LD_LIBRARY_PATH": self.dir, "NO_AT_BRIDGE": "1"}
        env = self.server.env(**passed, **kept_out)
        # Locale variables that this suite's environment may hold (Python sets
        # LC_CTYPE where it finds the C locale) would be passed on too.
        for name in ("LC_ALL", "LC_CTYPE"):
            env.pop(name, None)
        process, window = self.show(env)
        # HOME is the user's own, from the password database.
        expected = {name: passed[name] for name in passed if name != "HOME"}
        expected["DISPLAY"] = self.server.display
        expected["HOME"] = pwd.getpwuid(os.geteuid()).pw_dir
        self.assertEqual(self.helper_environment(process), expected)
        self.xdotool("key", "Return")
        self.assertReport(self.finish(process), *LIST_INDEX)

        # The bus is passed on only as a local socket whose bus answers, the
        # first such of a list; without one, the helper is told of none, and
        # does without the accessibility bridge, which needs it.
        silent = box.SilentSocket(os.path.join(self.dir, "silent-bus"))
        self.addCleanup(silent.close)
        none = {"DBUS_SESSION_BUS_ADDRESS": "disabled:", "NO_AT_BRIDGE": "1"}
        for given, expected in [
                (f"unix:path={silent.path};{bus.address}", {"DBUS_SESSION_BUS_ADDRESS": bus.address}),
                # An address that would run a program, whatever follows it.
                (f"unixexec:path=/bin/true;{bus.address}", none),
                ("autolaunch:", none),
                ("unix:path=/nonexistent", none)]:
            with self.subTest(given), self.case():
                process, _ = self.show(self.server.env(DBUS_SESSION_BUS_ADDRESS=given))
                helper_env = self.helper_environment(process)
                self.assertEqual({k: helper_env.get(k) for k in none}, dict(
                    {k: None for k in none}, **expected))
                self.xdotool("key", "Return")
                self.assertReport(self.finish(process), *LIST_INDEX)

        process, _ = self.show()
        helper = self.helper_of(process)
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


class ReportBoxFaultTest(ReportBoxTestCase):

    def test_without_display_the_report_goes_to_standard_error_only(self):
        without = {k: v for k, v in self.server.env().items() if k != "DISPLAY"}
        with dead_display() as dead:
            for name, env in [("DISPLAY unset", without),
                              ("no server at DISPLAY", self.server.env(DISPLAY=dead)),
                              ("a Wayland display that nobody serves",
                               dict(without, WAYLAND_DISPLAY=os.path.join(self.dir, "none")))]:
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
        self.assertNoBox()

    def test_helper_that_others_could_replace_is_not_run(self):
        helper = os.path.join(self.dir, REPORT_BOX_PROGRAM)
        genuine = os.path.join(os.path.dirname(BINARY), REPORT_BOX_PROGRAM)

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
            ["sh", "-c", f'ln -s /bin/sh {REPORT_BOX_PROGRAM} && '
                         'printf "touch %s\\n" "$1" > "$2"', "sh", marker, text],
            cwd=shared, user=NOBODY, group=NOBODY, extra_groups=[], check=True,
            stdin=subprocess.DEVNULL, timeout=TIMEOUT)
        self.assertTrue(os.path.islink(os.path.join(shared, REPORT_BOX_PROGRAM)))
        self.assertEqual(os.stat(os.path.join(shared, text)).st_uid, NOBODY)

        self.offer(b"kept")
        result = self.finish_without_box(self.start(cwd=shared))
        self.assertReport(result, *LIST_INDEX)
        self.assertFalse(os.path.exists(marker), "the other user's script ran")
        self.assertNoBox()
        self.assertEqual(self.clipboard(), b"kept")

    def test_helper_refuses_an_empty_or_oversized_text(self):
        helper = os.path.join(self.dir, REPORT_BOX_PROGRAM)
        for name, text in [("empty", b""), ("over 64 KiB", b"x" * (64 * 1024 + 1))]:
            with self.subTest(name):
                result = subprocess.run([helper], input=text, env=self.server.env(),
                                        capture_output=True, timeout=TIMEOUT)
                self.assertEqual(result.returncode, 1)
                self.assertNoBox()

    def test_report_and_status_survive_a_box_that_dies(self):
        process, _ = self.show()
        os.kill(self.helper_of(process), signal.SIGSEGV)
        self.assertReport(self.finish(process), *LIST_INDEX)

    def test_report_and_status_survive_losing_the_display(self):
        process, _ = self.show()
        helper = self.watched_helper_of(process)
        self.server.stop()
        self.assertReport(self.finish(process), *LIST_INDEX)
        self.assertTrue(wait_until(helper.ended, TIMEOUT))


@contextlib.contextmanager
def left_behind_collected():
    """While the block runs, processes whose parent ends before them come to
    this one (a child subreaper) instead of the system's reaper; yields a
    function that names those still running, once the processes the block
    started have been waited for. At the block's end, each is ended through
    its pidfd, and every one that came is reaped."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        raise unittest.SkipTest("this kernel has no child subreapers")
    ours = set(children(os.getpid(), zombies=True))
    try:
        yield lambda: [pid for pid in children(os.getpid()) if pid not in ours]
    finally:
        libc.prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0)
        for pid in set(children(os.getpid(), zombies=True)) - ours:
            watched = Watched(pid)
            watched.kill()
            watched.close()
            with contextlib.suppress(ChildProcessError):
                os.waitpid(pid, 0)


PR_SET_CHILD_SUBREAPER = 36


@contextlib.contextmanager
def stopped(pid):
    """`pid` stopped (SIGSTOP) for as long as the block runs, then resumed."""
    os.kill(pid, signal.SIGSTOP)
    try:
        yield
    finally:
        os.kill(pid, signal.SIGCONT)


def process_state(pid):
    """What `pid` is doing, for a failure's message: its state letter and
    the kernel function it waits in."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            state = f.read().rsplit(")", 1)[1].split()[0]
        with open(f"/proc/{pid}/wchan") as f:
            return f"{pid} {state} in {f.read() or '-'}"
    except OSError:
        return f"{pid} gone"


def has_socket(pid):
    """Whether the process `pid` has a socket open: its display connection."""
    try:
        fds = os.listdir(f"/proc/{pid}/fd")
    except FileNotFoundError:
        return False
    for fd in fds:
        try:
            if os.path.islink(f"/proc/{pid}/fd/{fd}") and \
                    os.readlink(f"/proc/{pid}/fd/{fd}").startswith("socket:"):
                return True
        except FileNotFoundError:
            pass
    return False


class StoppedServerTest(ReportBoxTestCase):
    """An X server stopped (SIGSTOP) at each point of a failing run: the run
    still reports on standard error and ends within RUN_BOUND seconds, and the
    clipboard is as it was once the server goes on."""

    def test_a_stopped_server_never_holds_a_run(self):
        def before_a_run_failing_on_its_settings(stop):
            self.settings(b"")
            stop(self.server.process.pid)
            return self.start(), LIST_INDEX

        def before_a_run_reading_the_clipboard(stop):
            stop(self.server.process.pid)
            return self.start(), CLIPBOARD

        def while_the_run_waits_for_the_owner(stop):
            stop(self.owner.pid)
            process = self.start()
            self.assertTrue(wait_until(lambda: has_socket(process.pid)),
                            "the program did not connect")
            stop(self.server.process.pid)
            return process, CLIPBOARD

        def while_the_box_is_being_made(stop):
            # The helper, caught as early as can be (before or after it became
            # the helper: loading the toolkit takes it far longer) and held
            # while the server is stopped under it.
            self.settings(b"")
            process = self.start()
            started = wait_until(lambda: children(process.pid), TIMEOUT, 0.001)
            self.assertTrue(started, "the helper was not started")
            with stopped(started[0]):
                if box.find_windows(self.server.env()):
                    self.skipTest("the box was on the screen before the test "
                                  "could stop the server")
                stop(self.server.process.pid)
            return process, LIST_INDEX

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
                with contextlib.ExitStack() as stack:
                    began = time.monotonic()
                    process, report = start(lambda pid: stack.enter_context(stopped(pid)))
                    result = self.finish(process, timeout=RUN_BOUND + 10)
                    took = time.monotonic() - began
                self.assertReport(result, *report)
                self.assertLess(took, RUN_BOUND)
                self.assertEqual(processes_of(os.path.join(self.dir, REPORT_BOX_PROGRAM)),
                                 [])
                self.assertEqual(self.clipboard(), b"kept")
                self.assertNoBox()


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


class RefusingDisplayTest(ReportBoxTestCase):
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
                self.assertNoBox()
                self.assertEqual(self.clipboard(), b"kept")


class SwayReportBoxTest(BoxGoesWithTheProgram, ReportBoxRuns, WaylandTestCase):
    """On a headless sway without Xwayland and without DISPLAY: a Wayland
    desktop that has no X server at all."""

    with_report_box = True

    def setUp(self):
        for tool in ("swaymsg", "wtype"):
            if not shutil.which(tool):
                self.skipTest(f"{tool} is not installed")
        super().setUp()
        sockets = glob.glob(os.path.join(self.wayland.runtime_dir, "sway-ipc.*.sock"))
        self.assertEqual(len(sockets), 1, sockets)
        self.sway_socket = sockets[0]
        # The headless seat has no keyboard; a person's has one all along. A
        # virtual keyboard that stays (wtype, sleeping) is it: without it the
        # box never has the keyboard's focus, and the keys of each wtype come
        # before the box has bound a keyboard to receive them.
        self.processes.start(self.wayland.as_user(["wtype", "-s", str(TIMEOUT * 15 * 1000)]),
                             env=self.wayland.env())
        self.assertTrue(wait_until(lambda: '"type": "keyboard"' in self.run_as_user(
            ["swaymsg", "-s", self.sway_socket, "-r", "-t", "get_inputs"]).stdout.decode()),
            "the virtual keyboard did not come")

    def default_env(self):
        return self.wayland.env()

    def start(self, **kwargs):
        return super().start(args=self.wayland.as_user([self.program]), **kwargs)

    def windows(self):
        tree = self.run_as_user(["swaymsg", "-s", self.sway_socket, "-t", "get_tree"])
        self.assertEqual(tree.returncode, 0, tree.stderr)
        return box.sway_windows(json.loads(tree.stdout))

    def type_keys(self, keys, condition):
        """Types `keys` with wtype; whether `condition` then comes to hold."""
        result = self.run_as_user(["wtype", *keys])
        self.assertEqual(result.returncode, 0, result.stderr)
        return wait_until(condition)

    def show(self, env=None):
        self.settings(b"")
        process = self.start(env=env)

        def focused():
            if process.poll() is not None:
                self.fail(f"the program exited ({process.returncode}) "
                          "without showing its box")
            return [w for w in self.windows() if w["focused"]]
        shown = wait_until(focused, box.APPEAR_BOUND)
        self.assertTrue(shown, f"no focused window within {box.APPEAR_BOUND} s: "
                               f"{self.windows()}")
        self.assertEqual([(w["name"], w["app_id"]) for w in shown],
                         [(box.TITLE, "brenvolisca")])
        return process, shown[0]

    def assertNoBox(self):
        self.assertTrue(wait_until(lambda: not self.windows()), self.windows())

    def test_box_is_focused_on_a_desktop_without_x_and_each_key_dismisses_it(self):
        for name, keys in [("Return", ["-k", "Return"]), ("Escape", ["-k", "Escape"]),
                           ("Space", ["-k", "space"]),
                           ("Alt+F4", ["-M", "alt", "-k", "F4", "-m", "alt"])]:
            with self.subTest(name), self.case():
                process, window = self.show()
                # A dialog floats above the tiled windows.
                self.assertEqual(window["type"], "floating_con")
                self.assertIsNone(process.poll(), "did not wait for the box")
                self.assertLoadsNoToolkit(process.pid)
                if name == "Return":
                    _, report = self.output(process)
                    copied = self.type_keys(
                        ["-M", "ctrl", "-k", "c", "-m", "ctrl"],
                        lambda: self.paste() == box_text(report).encode())
                    self.assertTrue(copied, f"the clipboard holds {self.paste()!r}")
                    self.assertIsNone(process.poll(), "Ctrl+C dismissed the box")
                self.assertTrue(self.type_keys(keys, lambda: process.poll() is not None),
                                "the box was not dismissed")
                self.assertReport(self.finish(process), *LIST_INDEX)
                self.assertNoBox()

    def test_shown_where_the_session_bus_does_not_answer(self):
        bus = box.SilentSocket(os.path.join(self.dir, "silent-bus"))
        self.addCleanup(bus.close)
        process, _ = self.show(env=self.wayland.env(
            DBUS_SESSION_BUS_ADDRESS=f"unix:path={bus.path}"))
        self.assertTrue(self.type_keys(["-k", "Return"], lambda: process.poll() is not None),
                        "the box was not dismissed")
        self.assertReport(self.finish(process), *LIST_INDEX)
        self.assertNoBox()

    def test_screen_reader_finds_it(self):
        try:
            bus = box.AccessibilityBus(self.wayland.env(), self.wayland.as_user)
        except FileNotFoundError as missing:
            self.skipTest(f"{missing} is not installed")
        self.addCleanup(bus.stop)
        process, _ = self.show(env=bus.env)
        _, report = self.output(process)
        self.assertScreenReaderFinds(bus, box_text(report))
        self.assertTrue(self.type_keys(["-k", "Return"], lambda: process.poll() is not None),
                        "the box was not dismissed")
        self.assertReport(self.finish(process), *LIST_INDEX)



if __name__ == "__main__":
    unittest.main()
