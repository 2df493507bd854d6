"""The settings file beside the program, end to end: what separator each file
gives, which files are trusted, and the failures a file can cause before the
clipboard is touched, each run ending in a bounded time and memory."""

import os
import unittest

from base import NO_LINE, NOBODY, RUN_BOUND, run_measured
from x11_harness import X11TestCase

CLIPBOARD = b"a\tb\r\nc"
AS_NOBODY = {"user": NOBODY, "group": NOBODY, "extra_groups": []}


class SettingsTestCase(X11TestCase):
    """Runs of the program with a settings file beside it, each bounded in
    time; `self.peak_memory` is the last run's own peak resident memory in
    bytes (its background owner, which it does not wait for, not counted)."""

    def run_bounded(self, **popen):
        """Runs the program as run_program does (as another user through
        `popen`), failing the test unless it ends within RUN_BOUND seconds."""
        result, self.peak_memory, elapsed = run_measured(
            [self.program], env=self.server.env(), cwd=self.dir, **popen)
        self.assertLess(elapsed, RUN_BOUND, f"the run did not end within {RUN_BOUND} s")
        return result

    def join_with(self, prepare, **run):
        """Runs the program on CLIPBOARD after `prepare(dir)` and returns the
        clipboard's new content."""
        prepare(self.dir)
        self.offer(CLIPBOARD)
        result = self.run_bounded(**run)
        self.assertEqual((result.returncode, result.stdout, result.stderr),
                         (0, b"", b""))
        return self.clipboard()

    def assertFailsKeepingClipboard(self, kind, message, **run):
        owner = self.offer(b"keep\tme")
        targets = self.clipboard_targets()
        result = self.run_bounded(**run)
        self.assertReport(result, kind, message)
        self.assertIsNone(owner.poll(), "the clipboard's owner lost it")
        self.assertEqual(self.clipboard_targets(), targets)
        self.assertEqual(self.clipboard(), b"keep\tme")

    def settings_of(self, owner, mode, content=b";"):
        """The settings file, given to `owner` with `mode`."""
        path = self.settings(content)
        os.chown(path, owner, owner)
        os.chmod(path, mode)
        return path

    def need_root(self):
        if os.geteuid() != 0:
            self.skipTest("giving a file away and running as another user need root")


class SeparatorTest(SettingsTestCase):

    def test_separators(self):
        def write(content):
            return lambda d: self.settings(content)

        cases = [
            ("no settings file", lambda d: None, b"a,b,c\r\n"),
            ("semicolon and space, second line ignored",
             write(b"; \r\nx"), b"a; b; c\r\n"),
            ("empty first line", write(b"\r\nlater"), b"abc\r\n"),
            ("a tab", write(b"\t"), b"a\tb\tc\r\n"),
            ("spaces kept without final break", write(b"  |  "),
             b"a  |  b  |  c\r\n"),
            ("byte-order mark kept", write(b"\xef\xbb\xbf;"),
             b"a\xef\xbb\xbf;b\xef\xbb\xbf;c\r\n"),
            ("a directory named like the file",
             lambda d: os.mkdir(os.path.join(d, "brenvolisca.ini")),
             b"a,b,c\r\n"),
            ("a link to a directory",
             lambda d: os.symlink("/", os.path.join(d, "brenvolisca.ini")),
             b"a,b,c\r\n"),
            ("a dangling link",
             lambda d: os.symlink("/nonexistent/x",
                                  os.path.join(d, "brenvolisca.ini")),
             b"a,b,c\r\n"),
        ]
        for name, prepare, expected in cases:
            with self.subTest(name), self.fresh_fixture():
                self.assertEqual(self.join_with(prepare), expected)

    def test_file_only_root_or_the_user_could_write(self):
        self.need_root()
        cases = [
            # name, the file's owner and mode, whom the program runs as
            ("root's, read by a user", 0, 0o644, AS_NOBODY),
            ("the user's own, owner-only", NOBODY, 0o600, AS_NOBODY),
            ("root's own, read-only", 0, 0o444, {}),
        ]
        for name, owner, mode, run in cases:
            with self.subTest(name), self.fresh_fixture():
                prepare = lambda d: self.settings_of(owner, mode, b"; \nx")
                self.assertEqual(self.join_with(prepare, **run), b"a; b; c\r\n")

    def test_sparse_file_is_read_no_further_than_its_first_line(self):
        # Each file is run beside its twin without the 2 GiB hole, whose peak
        # memory is the baseline: the hole must cost no more than a few MB.
        hole = 2 * 1024 ** 3
        cases = [
            # name, the bytes before the hole, separator or report expected
            ("all hole: NUL first", b"", NO_LINE),
            ("a short first line, then the hole", b";\n", b"a;b;c\r\n"),
        ]
        for name, head, outcome in cases:
            with self.subTest(name), self.fresh_fixture():
                peaks = []
                for size in (len(head), len(head) + hole):
                    os.truncate(self.settings(head), size)
                    if isinstance(outcome, bytes):
                        self.assertEqual(self.join_with(lambda d: None), outcome)
                    else:
                        self.assertFailsKeepingClipboard(*outcome)
                    peaks.append(self.peak_memory)
                self.assertLess(peaks[1], peaks[0] + 64 * 1024 ** 2,
                                f"peak resident memory {peaks}")

    def test_file_in_working_directory_is_not_read(self):
        work = os.path.join(self.dir, "work")
        os.mkdir(work)
        with open(os.path.join(work, "brenvolisca.ini"), "wb") as f:
            f.write(b";")
        self.offer(CLIPBOARD)
        result = self.run_program(cwd=work)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.clipboard(), b"a,b,c\r\n")


class SettingsFailureTest(SettingsTestCase):

    def test_no_line(self):
        for name, content in [("zero bytes", b""), ("NUL first", b"\0;")]:
            with self.subTest(name), self.fresh_fixture():
                self.settings(content)
                self.assertFailsKeepingClipboard(*NO_LINE)

    def test_file_another_user_could_have_written(self):
        # Another user could choose what is pasted (a "; cmd; " separator
        # runs commands in a terminal): such a file counts as unreadable.
        self.need_root()
        cases = [
            # name, the file's owner and mode, whom the program runs as
            ("another user's, read by root", NOBODY, 0o644, {}),
            ("root's own, group-writable", 0, 0o664, {}),
            ("root's own, world-writable", 0, 0o646, {}),
            ("root's, group-writable, read by a user", 0, 0o464, AS_NOBODY),
            ("another user's, read by a user", NOBODY - 1, 0o644, AS_NOBODY),
            ("the user's own, world-writable", NOBODY, 0o602, AS_NOBODY),
        ]
        for name, owner, mode, run in cases:
            with self.subTest(name), self.fresh_fixture():
                path = self.settings_of(owner, mode)
                self.assertFailsKeepingClipboard(
                    "EFOpenError", f"ファイル {path} は開けません", **run)

    def test_unreadable(self):
        path = self.settings(b";")
        os.chmod(path, 0)
        # Root reads any file; the program must meet the refusal a user meets.
        self.assertFailsKeepingClipboard(
            "EFOpenError", f"ファイル {path} は開けません",
            **(AS_NOBODY if os.geteuid() == 0 else {}))

    def test_fifo_is_refused_not_waited_on(self):
        path = os.path.join(self.dir, "brenvolisca.ini")
        os.mkfifo(path)
        self.assertFailsKeepingClipboard(
            "EFOpenError", f"ファイル {path} は開けません")


if __name__ == "__main__":
    unittest.main()
