"""Every wait and every read of the program has a bound, whatever the display
server or the clipboard's owner does: on both backends, a server stopped
before the run and an owner whose text never ends; on X11, a server stopped
during the run, a size hint that would not fit and a server that refuses us.
Each case ends with the cannot-open report (or a normal run), the clipboard
as it was, and the bound held."""

import array
import ctypes
import fcntl
import os
import resource
import signal
import subprocess
import termios
import unittest

from base import (CANNOT_OPEN, MAX_TEXT_BYTES, MEMORY_MARGIN, RUN_BOUND, SANITIZED, TIMEOUT,
                  wait_until)
from wayland_harness import WaylandClipboardTestCase
from x11_clipboard_test import ClipboardTestCase
from x11_harness import XServer

# pidfd_getfd, numbered alike on every Linux architecture but Alpha; Python
# has no name for it.
SYS_PIDFD_GETFD = 438


def unread_bytes(pid):
    """The bytes waiting unread on the sockets of process `pid` (which may
    be stopped), counted on copies of its descriptors."""
    libc = ctypes.CDLL(None, use_errno=True)
    pidfd = os.pidfd_open(pid)
    total = 0
    try:
        for fd in os.listdir(f"/proc/{pid}/fd"):
            if not os.readlink(f"/proc/{pid}/fd/{fd}").startswith("socket:"):
                continue
            copy = libc.syscall(SYS_PIDFD_GETFD, pidfd, int(fd), 0)
            if copy < 0:
                raise OSError(ctypes.get_errno(), "pidfd_getfd")
            try:
                count = array.array("i", [0])
                fcntl.ioctl(copy, termios.FIONREAD, count)
                total += count[0]
            finally:
                os.close(copy)
    finally:
        os.close(pidfd)
    return total


class BoundsCases:
    """The cases that X11BoundsTest and WaylandBoundsTest run, each on its
    backend's harness (the methods that x11_harness.X11TestCase and
    wayland_harness.WaylandClipboardTestCase share)."""

    def test_server_stopped_before_the_run(self):
        owner = self.put(b"kept\tas is")
        server = self.server_process
        server.send_signal(signal.SIGSTOP)
        try:
            result, _, elapsed = self.run_measured_program()
        finally:
            server.send_signal(signal.SIGCONT)
        self.assertFailsToOpenWithin(result, elapsed)
        # The owner ends once its selection is taken; which of the two ended
        # tells a lost clipboard from a lost server.
        self.assertEqual(self.clipboard_text(), b"kept\tas is",
                         f"the owner's status {owner.poll()}, the server's {server.poll()}")

    def test_owner_whose_text_never_ends(self):
        cases = [
            # A trickle: the time bound ends it.
            ("a byte at a time", b"a"),
            # A flood: the size bound ends it, long before the time.
            ("100 KB at a time", b"x" * 100_000),
        ]
        for name, piece in cases:
            with self.subTest(name), self.fresh_fixture():
                owner = self.endless_owner(piece)
                types = self.offered_types()
                result, peak, elapsed = self.run_measured_program()
                self.assertFailsToOpenWithin(result, elapsed)
                if not SANITIZED:
                    self.assertLess(peak, MAX_TEXT_BYTES + MEMORY_MARGIN)
                self.assertIsNone(owner.poll(), "the clipboard's owner lost it")
                self.assertEqual(self.offered_types(), types)


class WaylandBoundsTest(BoundsCases, WaylandClipboardTestCase):
    pass


class X11BoundsTest(BoundsCases, ClipboardTestCase):

    def test_server_stopped_during_the_run(self):
        # An owner that never answers keeps the run waiting on the server's
        # socket while the server itself stops.
        owner = self.peer_owner({"UTF8_STRING": b"kept\tas is"})
        owner.send_signal(signal.SIGSTOP)
        run = self.processes.start([self.program], env=self.server.env(), cwd=self.dir,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            # The run has asked once the server has passed its request on:
            # the stopped owner's connection then holds it, unread.
            wait_until(lambda: unread_bytes(owner.pid), TIMEOUT,
                       what="the run asked the owner")
            self.server.process.send_signal(signal.SIGSTOP)
            out, err = run.communicate(timeout=RUN_BOUND)
        finally:
            self.server.process.send_signal(signal.SIGCONT)
            owner.send_signal(signal.SIGCONT)
        self.assertReport(subprocess.CompletedProcess(run.args, run.returncode, out, err),
                          "Exception", CANNOT_OPEN)
        self.assertEqual(self.clipboard(), b"kept\tas is")

    @unittest.skipIf(SANITIZED, "the sanitizers reserve terabytes of address space")
    def test_size_hint_beyond_the_address_space_is_only_a_hint(self):
        # A 6-byte text said to be 1 GiB, under an address-space limit well
        # below that: the hint is only a hint.
        self.peer_owner({"UTF8_STRING": b"a\tb\r\n"}, "--chunk", "2",
                        "--size-hint", str(1 << 30))
        limit = 800 << 20

        def limit_address_space():
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

        result, _, _ = self.run_measured_program(preexec_fn=limit_address_space)
        self.assertRunSucceeds(result)
        self.assertEqual(self.clipboard(), b"a,b\r\n")

    def test_server_that_refuses_us_leaves_only_the_report(self):
        cookies = os.path.join(self.dir, "server-cookies")
        subprocess.run(["xauth", "-f", cookies, "add", ":0", ".", "0123456789abcdef" * 2],
                       check=True, capture_output=True)
        guarded = XServer(extra_args=("-auth", cookies))
        self.addCleanup(guarded.stop)
        empty = os.path.join(self.dir, "no-cookies")
        open(empty, "wb").close()
        result, _, elapsed = self.run_measured_program(env=guarded.env(XAUTHORITY=empty))
        # assertReport checks standard error whole: libxcb's "Authorization
        # required" would show there.
        self.assertFailsToOpenWithin(result, elapsed)


if __name__ == "__main__":
    unittest.main()
