"""The program on a Wayland desktop: the clipboard through the compositor's
data-control protocol, against a private headless sway."""

import array
import fcntl
import hashlib
import os
import socket
import subprocess
import termios
import unittest

from base import CANNOT_OPEN, TIMEOUT, wait_until
from wayland_harness import TEXT_TYPES, WaylandTestCase, Weston


def queued(pipe):
    """The bytes waiting in `pipe` to be read."""
    count = array.array("i", [0])
    fcntl.ioctl(pipe, termios.FIONREAD, count)
    return count[0]


def join(text, separator=b","):
    """The joined text for texts without NUL, as the program makes it."""
    lines = text.replace(b"\r\n", b"\n").replace(b"\r", b"\n").split(b"\n")
    if lines and lines[-1] == b"":
        lines.pop()
    kept = [line.strip(bytes(range(0x21))).replace(b"\t", separator) for line in lines]
    kept = [line for line in kept if line]
    return separator.join(kept) + b"\r\n" if kept else b""


class RunTest(WaylandTestCase):

    def assertOnlyOurText(self, expected):
        """The clipboard offers exactly our text types, each with `expected`
        (STRING as Latin-1 where the text fits in it)."""
        types = self.types()
        latin1 = None
        try:
            latin1 = expected.decode("utf-8").encode("latin-1")
        except UnicodeError:
            pass
        self.assertEqual(
            types, [t for t in TEXT_TYPES if t != "STRING" or latin1 is not None])
        for mime_type in types:
            with self.subTest(mime_type=mime_type):
                self.assertEqual(self.paste(mime_type),
                                 latin1 if mime_type == "STRING" else expected)

    def test_typical_run_joins_and_the_text_outlives_the_program(self):
        self.copy(b"a\tb\r\n  c  \r\n\r\n")
        result = self.run_program()
        self.assertEqual((result.returncode, result.stdout, result.stderr),
                         (0, b"", b""))
        self.assertOnlyOurText(b"a,b,c\r\n")
        self.assertEqual(len(self.owners()), 1)

    def test_background_owner_holds_nothing_of_its_caller(self):
        # With standard input and output closed, the connection would take
        # descriptor 0, where the owner puts /dev/null; descriptor 3 is one
        # more the caller leaves open.
        self.copy(b"c\td\n")
        inherited, other_end = os.pipe()
        self.addCleanup(os.close, inherited)
        self.addCleanup(os.close, other_end)
        result = self.run_as_user([self.program], cwd=self.dir, pass_fds=(inherited,),
                                  preexec_fn=lambda: (os.close(0), os.close(1)))
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assertOnlyOurText(b"c,d\r\n")
        [owner] = self.owners()
        self.assertDetached(owner)

    def test_separator_from_the_settings_file(self):
        self.settings(b"; \r\nignored\r\n")
        self.copy(b"x\ty\nz\n")
        self.assertEqual(self.run_program().returncode, 0)
        self.assertOnlyOurText(b"x; y; z\r\n")

    def test_clipboard_without_text_becomes_the_empty_text(self):
        cases = {
            "no selection": None,
            "a picture only": (b"\x89PNG\r\n\x1a\n", "image/png"),
        }
        for name, content in cases.items():
            with self.subTest(name):
                if content:
                    self.copy(*content)
                result = self.run_program()
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                self.assertOnlyOurText(b"")

    def test_other_formats_are_dropped(self):
        self.offer([("text/html", b"<b>bold</b>"),
                    ("text/plain;charset=utf-8", b"one\ntwo\n"),
                    ("image/png", b"\x89PNG")])
        self.assertEqual(self.run_program().returncode, 0)
        self.assertOnlyOurText(b"one,two\r\n")

    def test_best_text_type_is_read(self):
        every = [(t, t.encode() + b"\n") for t in TEXT_TYPES]
        for best in range(len(TEXT_TYPES)):
            offers = every[best:] + [("image/png", b"png")]
            with self.subTest(best=TEXT_TYPES[best]):
                self.offer(list(reversed(offers)))
                self.assertEqual(self.run_program().returncode, 0)
                self.assertEqual(self.paste(), TEXT_TYPES[best].encode() + b"\r\n")

    def test_latin1_string_is_read_and_served_as_such(self):
        cases = [
            # name, offers, what the clipboard holds as UTF-8 afterwards
            ("STRING only, read as Latin-1", [("STRING", b"caf\xe9 \xbd\n")],
             "café ½\r\n".encode()),
            ("beyond Latin-1: no STRING offered",
             [("text/plain;charset=utf-8", "日本\n€\n".encode())],
             "日本,€\r\n".encode()),
        ]
        for name, offers, expected in cases:
            with self.subTest(name):
                self.offer(offers)
                self.assertEqual(self.run_program().returncode, 0)
                self.assertOnlyOurText(expected)

    def test_bytes_after_a_nul_are_dropped(self):
        self.copy(b"a\nb\x00c\nd\n")
        self.assertEqual(self.run_program().returncode, 0)
        self.assertOnlyOurText(b"a,b\r\n")

    def test_second_run_changes_nothing_and_replaces_the_first_owner(self):
        self.copy(b"p\tq\nr\n")
        self.assertEqual(self.run_program().returncode, 0)
        first = self.owners()
        self.assertEqual(self.run_program().returncode, 0)
        self.assertOnlyOurText(b"p,q,r\r\n")
        wait_until(lambda: not set(self.owners()) & set(first),
                   what="the first owner ended")
        self.assertEqual(len(self.owners()), 1)
        self.assertFalse(set(self.owners()) & set(first))

    def test_large_text(self):
        line = b"  0123456789\tabcdefghijklmnopqrstuvwxyz\t" * 2 + b"\r\n"
        text = line * (50 * 1024 * 1024 // len(line))
        expected = join(text)
        self.copy(text)
        self.assertEqual(self.run_program().returncode, 0)
        result = self.run_as_user(["wl-paste", "--no-newline"])
        self.assertEqual(len(result.stdout), len(expected))
        self.assertEqual(hashlib.sha256(result.stdout).hexdigest(),
                         hashlib.sha256(expected).hexdigest())

    def test_owner_that_never_delivers_is_a_failure(self):
        owner = self.offer([("text/plain;charset=utf-8", b"kept\n"),
                            ("image/png", b"png")], silent=True)
        result = self.run_program()
        self.assertReport(result, "Exception", CANNOT_OPEN)
        # The clipboard is as it was: the silent owner still holds it.
        self.assertEqual(self.types(), ["text/plain;charset=utf-8", "image/png"])
        self.assertIsNone(owner.poll())
        self.assertEqual(self.owners(), [])

    def test_a_reader_that_never_reads_does_not_stop_the_others(self):
        text = b"x" * (4 * 1024 * 1024)
        self.copy(text + b"\n")
        self.assertEqual(self.run_program().returncode, 0)
        # This wl-paste writes into a pipe nobody empties, so it stops
        # reading from our owner once the pipes between are full.
        stalled = self.processes.start(
            self.wayland.as_user(["wl-paste", "--no-newline"]),
            stdout=subprocess.PIPE, env=self.wayland.env())
        # Once its output pipe is full, it has stopped reading.
        capacity = fcntl.fcntl(stalled.stdout, fcntl.F_GETPIPE_SZ)
        wait_until(lambda: queued(stalled.stdout) == capacity, TIMEOUT,
                   what="wl-paste filled its pipe")
        self.assertIsNone(stalled.poll())
        self.assertEqual(self.paste(), text + b"\r\n")
        stalled.kill()
        stalled.wait()
        stalled.stdout.close()

    def test_the_client_library_is_loaded_only_for_a_named_display(self):
        self.copy(b"a\n")
        # The dynamic loader names every library it loads, dlopen's included.
        named = self.run_as_user(["env", "LD_DEBUG=files", self.program], cwd=self.dir)
        self.assertEqual(named.returncode, 0, named.stderr[-2000:])
        self.assertIn(b"libwayland-client.so.0", named.stderr)
        # An empty name is none: there is no display at all here then.
        unnamed = self.run_as_user(["env", "WAYLAND_DISPLAY=", "LD_DEBUG=files", self.program],
                                   cwd=self.dir)
        self.assertNotIn(b"libwayland-client.so.0", unnamed.stderr)
        self.assertEqual(unnamed.returncode, 1)
        self.assertEqual(self.paste(), b"a\r\n")
        # A connection handed down in WAYLAND_SOCKET names one as well.
        self.copy(b"b\tc\n")
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as connection:
            connection.connect(os.path.join(self.wayland.runtime_dir, self.wayland.display))
            env = self.wayland.env(WAYLAND_SOCKET=str(connection.fileno()))
            del env["WAYLAND_DISPLAY"]
            handed = subprocess.run(self.wayland.as_user([self.program]), env=env, cwd=self.dir,
                                    pass_fds=(connection.fileno(),), stdin=subprocess.DEVNULL,
                                    capture_output=True, timeout=TIMEOUT)
        self.assertRunSucceeds(handed)
        self.assertEqual(self.paste(), b"b,c\r\n")

    def test_owner_ends_with_the_compositor(self):
        self.copy(b"a\n")
        self.assertEqual(self.run_program().returncode, 0)
        self.assertEqual(len(self.owners()), 1)
        self.processes.stop_all()
        self.wayland.stop()
        self.assertNothingLeftBehind(self.program)


class WithoutDataControlTest(WaylandTestCase):
    """A compositor that keeps the clipboard to itself is not used; with no
    X display either, the clipboard cannot be opened."""

    compositor = Weston

    def test_no_clipboard_is_a_failure(self):
        result = self.run_program()
        self.assertReport(result, "Exception", CANNOT_OPEN)
        self.assertEqual(self.owners(), [])


if __name__ == "__main__":
    unittest.main()
