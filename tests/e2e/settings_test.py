"""The settings file beside the program, end to end: what separator each file
gives, and the failures a file can cause before the clipboard is touched."""

import os
import subprocess
import unittest

from x11_harness import X11TestCase

CLIPBOARD = b"a\tb\r\nc"


class SeparatorTest(X11TestCase):

    def join_with(self, prepare):
        """Runs the program on CLIPBOARD after `prepare(dir)` and returns the
        clipboard's new content."""
        prepare(self.dir)
        self.offer(CLIPBOARD)
        result = self.run_program()
        self.assertEqual((result.returncode, result.stdout, result.stderr),
                         (0, b"", b""))
        return self.clipboard()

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

    def test_file_in_working_directory_is_not_read(self):
        work = os.path.join(self.dir, "work")
        os.mkdir(work)
        with open(os.path.join(work, "brenvolisca.ini"), "wb") as f:
            f.write(b";")
        self.offer(CLIPBOARD)
        result = self.run_program(cwd=work)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.clipboard(), b"a,b,c\r\n")


class SettingsFailureTest(X11TestCase):

    def assertFailsKeepingClipboard(self, kind, message, **run):
        owner = self.offer(b"keep\tme")
        targets = self.clipboard_targets()
        result = self.run_program(**run)
        self.assertReport(result, kind, message)
        self.assertIsNone(owner.poll(), "the clipboard's owner lost it")
        self.assertEqual(self.clipboard_targets(), targets)
        self.assertEqual(self.clipboard(), b"keep\tme")

    def test_no_line(self):
        for name, content in [("zero bytes", b""), ("NUL first", b"\0;")]:
            with self.subTest(name), self.fresh_fixture():
                self.settings(content)
                self.assertFailsKeepingClipboard(
                    "EStringListError",
                    "リストのインデックスが範囲を超えています (0)")

    def test_unreadable(self):
        path = self.settings(b";")
        os.chmod(path, 0)
        # Root reads any file; the program must meet the refusal a user meets.
        self.assertFailsKeepingClipboard(
            "EFOpenError", f"ファイル {path} は開けません",
            user=65534, group=65534, extra_groups=[])

    def test_fifo_is_refused_not_waited_on(self):
        path = os.path.join(self.dir, "brenvolisca.ini")
        os.mkfifo(path)
        self.assertFailsKeepingClipboard(
            "EFOpenError", f"ファイル {path} は開けません")


if __name__ == "__main__":
    unittest.main()
