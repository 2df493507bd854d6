"""The Windows executable under Wine, on a private X server: xclip on the X
side, our clipboard_peer where a Windows process is needed. One Wine prefix
serves the whole module; every case puts its own clipboard content first.

Wine's bridge turns LF into CR LF on the way from X to Windows, and CR LF into
LF on the way back; the X-side expectations say so."""

import os
import re
import subprocess
import time
import unittest

import base
import wine_harness
from base import CANNOT_OPEN, TIMEOUT, program_copy, wait_until
from wine_harness import WineDesktop, WineTestCase, hex_utf8, windows_path

TITLE = "アプリケーション エラー"
JOINING_TESTS = os.environ.get("BRENVOLISCA_JOINING_TESTS", "")
OBJDUMP = os.environ.get("BRENVOLISCA_OBJDUMP", "")
desktop = None


def setUpModule():
    global desktop
    if not base.BINARY or not wine_harness.WINE_PEER:
        raise unittest.SkipTest("BRENVOLISCA and BRENVOLISCA_PEER are not set")
    desktop = WineDesktop()
    WineTestCase.desktop = desktop


def tearDownModule():
    if desktop is not None:
        desktop.stop()


class WindowsTestCase(WineTestCase):
    """A scratch directory holding a copy of the program, on the module's
    Wine desktop."""

    def run_program(self, program=None, cwd=None, locale="C.UTF-8"):
        return desktop.run([program or self.program], locale, cwd=cwd or self.dir)

    def assertSucceeded(self, result):
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        self.assertNotIn(TITLE.encode(), result.stderr)

    def offer_to_windows(self, data, windows_text):
        """xclip offers the UTF-8 `data`; returns once the Windows side sees
        it as `windows_text`."""
        self.offer(data)
        wait_until(lambda: desktop.get_text() == windows_text, TIMEOUT,
                   what="the Windows side saw the offered text")

    def assertXClipboard(self, expected):
        """The X side comes to hold `expected` (Wine takes the selection
        shortly after the Windows clipboard changed)."""
        seen = []
        wait_until(lambda: seen.append(self.clipboard()) or seen[-1] == expected, TIMEOUT)
        self.assertEqual(seen[-1], expected)

    def run_to_report(self, program=None, while_shown=None, args=()):
        """Runs the program up to its failure report, reads the box's text,
        calls `while_shown` if given, dismisses the box with Return as a
        person would, and returns the text, the exit status and the standard
        error."""
        process = self.processes.start(
            desktop.command(["wine", program or self.program, *args], self.dir),
            env=desktop.env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        text = bytes.fromhex(
            desktop.peer_run("read-box", hex_utf8(TITLE)).strip()).decode()
        if while_shown:
            while_shown()
        # Found on the X side by its title, which Wine gives it in UTF-8.
        window = subprocess.run(
            ["xdotool", "search", "--sync", "--onlyvisible", "--name", f"^{TITLE}$"],
            env=desktop.env(), capture_output=True, timeout=TIMEOUT,
            check=True).stdout.split()[0]
        subprocess.run(["xdotool", "windowfocus", window, "key", "Return"],
                       env=desktop.env(), timeout=TIMEOUT, check=True)
        _, stderr = process.communicate(timeout=TIMEOUT)
        return text, process.returncode, stderr

    def assertReport(self, report, kind, message):
        text, returncode, stderr = report
        self.assertRegex(
            text, "^" + re.escape(f"{kind} がモジュール brenvolisca.exe の ")
            + "[0-9A-F]{8}" + re.escape(f" で発生しました。\r\n{message}.\r\n") + "$")
        self.assertEqual(returncode, 1)
        self.assertEqual(stderr.decode(), f"{TITLE}\r\n{text}")


class JoinRunTest(WindowsTestCase):

    def test_typical_run(self):
        self.offer_to_windows(b"a\tb\r\n  c\n\n", "a\tb\r\n  c\r\n\r\n")
        self.assertSucceeded(self.run_program())
        self.assertEqual(desktop.get_text(), "a,b,c\r\n")
        # Made by the system from the Unicode text, for older programs.
        self.assertEqual(desktop.get_clipboard("ansi"), b"a,b,c\r\n")
        self.assertXClipboard(b"a,b,c\n")

    def test_text_beyond_the_ansi_code_page_comes_back_intact(self):
        self.offer_to_windows("  日本語\t😀 \n\n\u3000混在\t€\n".encode(),
                              "  日本語\t😀 \r\n\r\n\u3000混在\t€\r\n")
        self.assertSucceeded(self.run_program())
        expected = "日本語,😀,\u3000混在,€\r\n"
        self.assertEqual(desktop.get_text(), expected)
        self.assertXClipboard(expected.replace("\r\n", "\n").encode())
        # Joined once, the text is a fixed point.
        self.assertSucceeded(self.run_program())
        self.assertEqual(desktop.get_text(), expected)

    def test_windows_texts(self):
        cases = [
            # name, CF_UNICODETEXT put (a NUL is appended), CF_UNICODETEXT after
            ("empty", "", ""),
            ("blank lines only", " \t\r\n\r\n\t", ""),
            ("ends at the first NUL", "a\tb\0c\td", "a,b\r\n"),
            ("lone surrogates kept unit for unit",
             "\ud800x\ty\udc00\r\n\udbff", "\ud800x,y\udc00,\udbff\r\n"),
            ("surrogate pair across a tab", "\ud83d\t\ude00", "\ud83d,\ude00\r\n"),
        ]
        for name, put, expected in cases:
            with self.subTest(name):
                desktop.set_clipboard(
                    ("unicode", put.encode("utf-16-le", "surrogatepass")))
                self.assertSucceeded(self.run_program())
                self.assertEqual(desktop.get_text(), expected)

    def test_ansi_text_joins_as_through_cf_text(self):
        # Characters of the ANSI code page, in the text and in the separator:
        # the Unicode path must give what joining the bytes themselves gives.
        cases = [
            # locale, ANSI code page, text, separator, joined
            ("C.UTF-8", 1252, "café\tü\r\n  naïve \r\n", " § ", "café § ü § naïve"),
            # ソ and 表 end in the byte of "\"; the full-width space is no
            # blank.
            ("ja_JP.UTF-8", 932, "ソフト\t表示\r\n \u3000全角\u3000\t\r\n", "ソ",
             "ソフトソ表示ソ\u3000全角\u3000"),
        ]
        for locale, acp, text, separator, joined in cases:
            with self.subTest(locale):
                self.assertEqual(desktop.acp(locale), acp)
                codec = f"cp{acp}"
                with open(os.path.join(self.dir, "brenvolisca.ini"), "wb") as f:
                    f.write(separator.encode(codec) + b"\r\nignored")
                desktop.set_clipboard(("ansi", text.encode(codec)), locale=locale)
                self.assertSucceeded(self.run_program(locale=locale))
                self.assertEqual(desktop.get_clipboard("ansi", locale),
                                 (joined + "\r\n").encode(codec))
                self.assertEqual(desktop.get_text(), joined + "\r\n")
                self.assertXClipboard((joined + "\n").encode())

    def test_only_the_new_text_is_left(self):
        desktop.set_clipboard(("unicode", "x\ty".encode("utf-16-le")),
                              ("private", b"other data"))
        self.assertIn("brenvolisca test format", desktop.formats())
        self.assertSucceeded(self.run_program())
        self.assertNotIn("brenvolisca test format", desktop.formats())
        self.assertEqual(desktop.get_text(), "x,y\r\n")

    def test_nothing_on_the_clipboard_gives_the_empty_text(self):
        desktop.set_clipboard()
        self.assertNotIn("13", desktop.formats())
        self.assertSucceeded(self.run_program())
        self.assertEqual(desktop.get_text(), "")


class SeparatorSettingTest(WindowsTestCase):

    def test_settings_file_beside_the_executable_only(self):
        # Directory names that trouble a byte-wise scan for "\" in Shift_JIS
        # (ソ and 表 end in 0x5C there), and a path just short of MAX_PATH
        # (Wine starts no program from a longer one) that outgrows the first
        # buffer for the executable's path.
        base = len(windows_path(os.path.join(self.dir, "long", "brenvolisca.exe")))
        long_name = "長" * (250 - base)
        long_parts = [long_name[i:i + 80] for i in range(0, len(long_name), 80)]
        cases = [
            # name, directory of the program, settings beside it or None,
            # a directory instead, separator expected
            ("beside", [], b"; \r\nx", False, "; "),
            ("none beside, one in the working directory", [], None, False, ","),
            ("a directory of that name", [], None, True, ","),
            ("zero-byte first line", [], b"\r\nlater", False, ""),
            ("a first line longer than a read", [], b"=" * 5000 + b"\r\nlater",
             False, "=" * 5000),
            ("double-byte directory names", ["ソフト表"], b"|", False, "|"),
            ("long", long_parts, b"+", False, "+"),
        ]
        work = os.path.join(self.dir, "work")
        os.mkdir(work)
        with open(os.path.join(work, "brenvolisca.ini"), "wb") as f:
            f.write(b"working directory\r\n")
        for name, parts, settings, directory, separator in cases:
            with self.subTest(name):
                home = os.path.join(self.dir, name.replace(" ", "_"), *parts)
                os.makedirs(home)
                program = program_copy(home)
                if settings is not None:
                    with open(os.path.join(home, "brenvolisca.ini"), "wb") as f:
                        f.write(settings)
                if directory:
                    os.mkdir(os.path.join(home, "brenvolisca.ini"))
                desktop.set_text("a\tb\r\nc")
                self.assertSucceeded(self.run_program(program, cwd=work))
                self.assertEqual(desktop.get_text(),
                                 separator.join("abc") + "\r\n")


class FailureReportTest(WindowsTestCase):

    def test_zero_byte_settings(self):
        with open(os.path.join(self.dir, "brenvolisca.ini"), "wb"):
            pass
        desktop.set_text("a\tb")
        self.assertReport(self.run_to_report(), "EStringListError",
                          "リストのインデックスが範囲を超えています (0)")
        self.assertEqual(desktop.get_text(), "a\tb")

    def test_settings_file_held_open_for_writing(self):
        settings = os.path.join(self.dir, "brenvolisca.ini")
        with open(settings, "wb") as f:
            f.write(b";")
        desktop.set_text("a\tb")
        # Sharing both reading and writing itself, the writer still keeps the
        # program out: the program shares reading only.
        writer = desktop.start_peer("hold-for-writing",
                                    hex_utf8(windows_path(settings)))
        try:
            report = self.run_to_report()
        finally:
            desktop.stop_peer(writer)
        self.assertReport(report, "EFOpenError",
                          f"ファイル {windows_path(settings)} は開けません")
        self.assertEqual(desktop.get_text(), "a\tb")

    def test_clipboard_held_open_by_another_program(self):
        self.offer_to_windows(b"a\tb\n", "a\tb\r\n")
        holder = desktop.start_peer("hold-clipboard")
        try:
            report = self.run_to_report()
        finally:
            desktop.stop_peer(holder)
        self.assertReport(report, "Exception", CANNOT_OPEN)
        self.assertEqual(desktop.get_text(), "a\tb\r\n")
        self.assertEqual(self.clipboard(), b"a\tb\n")

    def test_owner_that_never_renders_the_text_it_promised(self):
        # The owner answers no message, so a WM_RENDERFORMAT sent to it is
        # never answered. Only the list of formats is read here: asking for
        # the text itself would leave the reader waiting too. Listing them
        # opens the clipboard, once: it is not held open while the report
        # waits for a person.
        cases = [
            # name, whether the formats are listed before the run. Wine's
            # X11 driver has OpenClipboard ask the owner first, for up to
            # 5 s unless it has been silent that long already (as it has
            # once a listing has waited those 5 s): a fresh promise keeps
            # the run waiting in OpenClipboard, an older one in
            # GetClipboardData.
            ("promised just now", False),
            ("promised a while ago", True),
        ]
        for name, listed_before in cases:
            with self.subTest(name), self.fresh_fixture():
                owner = desktop.start_peer("promise-unicode")
                try:
                    before = desktop.formats() if listed_before else None
                    seen_while_shown = []
                    started = time.monotonic()
                    report = self.run_to_report(
                        while_shown=lambda: seen_while_shown.append(desktop.formats()))
                    took = time.monotonic() - started
                    left = desktop.formats()
                finally:
                    desktop.stop_peer(owner)
                self.assertReport(report, "Exception", CANNOT_OPEN)
                self.assertLess(took, 15)
                self.assertIn("13", left)  # CF_UNICODETEXT, still promised
                self.assertEqual(seen_while_shown, [left])
                if before is not None:
                    self.assertEqual(left, before)
                # The promise went with its owner: no text of ours was put.
                self.assertNotIn("13", desktop.formats())


class ExecutableTest(unittest.TestCase):

    def test_a_gui_program_that_imports_only_system_dlls(self):
        if not OBJDUMP:
            self.skipTest("BRENVOLISCA_OBJDUMP is not set")
        headers = subprocess.run([OBJDUMP, "-p", base.BINARY], capture_output=True,
                                 timeout=TIMEOUT, check=True, text=True).stdout
        self.assertIn("(Windows GUI)", headers)
        imports = {name.lower() for name in re.findall(r"DLL Name: (\S+)", headers)}
        self.assertLessEqual(imports, {"kernel32.dll", "user32.dll", "msvcrt.dll"})

    def test_the_cores_unit_tests_pass_on_windows(self):
        if not JOINING_TESTS:
            self.skipTest("BRENVOLISCA_JOINING_TESTS is not set")
        result = desktop.run([desktop.reachable(JOINING_TESTS)])
        self.assertEqual(result.returncode, 0, result.stdout.decode(errors="replace"))


if __name__ == "__main__":
    unittest.main()
