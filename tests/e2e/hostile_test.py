"""Hostile surroundings that a run must survive without losing the clipboard:
on both backends, a background owner that cannot be created, memory that
runs out, an executable whose path is longer than the system's path limit;
on X11, an authority file that never ends or is huge, and a clipboard
manager that confirms without fetching the text. Each case shows the exit
status, the exact report, the clipboard afterwards and the bound held; the
fixture checks that nothing is left running."""

import ctypes
import os
import resource
import shutil
import struct
import threading
import time
import unittest

from base import (CANNOT_OPEN, HANDOFF_IDLE_TIMEOUT, RUN_TIME_LIMIT, SANITIZED, TIMEOUT,
                  run_measured, wait_until)
from wayland_harness import WaylandClipboardTestCase
from x11_clipboard_test import ClipboardTestCase

OUT_OF_MEMORY = ("EOutOfMemory", "メモリが不足しています")


class HostileCases:
    """The cases that X11HostileTest and WaylandHostileTest run, each on its
    backend's harness (the methods that x11_harness.X11TestCase and
    wayland_harness.WaylandClipboardTestCase share)."""

    # Whatever can still fail once the text is joined (the background
    # owner's process, its memory) fails before the clipboard is taken: the
    # clipboard keeps its original text.

    def test_background_owner_cannot_be_created(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to play a user at their process limit")
        if not shutil.which("prlimit"):
            self.skipTest("prlimit is not installed")
        self.put(b"original\ttext")
        # LeakSanitizer's check at exit needs a process of its own.
        env = self.display_env(ASAN_OPTIONS="detect_leaks=0") if SANITIZED else None
        result, _, elapsed = self.run_measured_program(self.at_process_limit([self.program]),
                                                       env=env)
        self.assertFailsToOpenWithin(result, elapsed)
        self.assertEqual(self.clipboard_text(), b"original\ttext")

    def test_memory_runs_out(self):
        if SANITIZED:
            self.skipTest("the sanitizers' shadow memory needs no address-space limit")
        text = b"some\tcolumns of a line\r\n" * 400_000  # 10 MB
        joined = text.replace(b"\t", b",").replace(b"\r\n", b",")[:-1] + b"\r\n"

        owner = None

        def run_limited(limit):
            nonlocal owner
            owner = self.serve(text)
            result, _, _ = self.run_measured_program(
                preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_AS, (limit, limit)))
            return result

        # The least address space a run needs, to 1 MiB, searched between
        # one that surely fails and one that surely suffices; then every
        # limit just below it, where memory runs out as late as it can.
        low, high = 8 << 20, 256 << 20
        self.assertEqual(run_limited(high).returncode, 0)
        while high - low > 1 << 20:
            middle = (low + high) // 2
            if run_limited(middle).returncode == 0:
                high = middle
            else:
                low = middle
        failures = 0
        for limit in range(high - (2 << 20), high + (1 << 20), 128 << 10):
            with self.subTest(limit=limit):
                result = run_limited(limit)
                if result.returncode == 0:
                    self.assertEqual(self.clipboard_text(), joined)
                    continue
                failures += 1
                if result.stderr.startswith("アプリケーション エラー\r\nEOutOfMemory".encode()):
                    self.assertReport(result, *OUT_OF_MEMORY)
                else:
                    self.assertReport(result, "Exception", CANNOT_OPEN)
                # The original owner ends once its selection is taken.
                self.assertEqual(self.clipboard_text(), text,
                                 f"after {result.stderr.decode().splitlines()[1]!r}: the "
                                 f"original owner's status {owner.poll()}, the types "
                                 f"offered {self.offered_types()}")
        self.assertGreater(failures, 0)

    def test_settings_file_beside_a_deep_executable(self):
        # The executable's path is longer than PATH_MAX, which its link in
        # /proc cannot give; the settings file beside it is found all the
        # same.
        if SANITIZED:
            self.skipTest("the sanitizers' runtime cannot read so long a path and says so")
        directory = os.open(self.dir, os.O_PATH | os.O_DIRECTORY)
        try:
            name = "d" * 250
            depth = 20  # 5000 bytes and more
            for _ in range(depth):
                os.mkdir(name, 0o755, dir_fd=directory)
                inner = os.open(name, os.O_PATH | os.O_DIRECTORY, dir_fd=directory)
                os.close(directory)
                directory = inner
            deep = os.open(".", os.O_RDONLY | os.O_DIRECTORY, dir_fd=directory)
            os.close(directory)
            directory = deep
            with open(self.program, "rb") as source:
                program = os.open("brenvolisca", os.O_WRONLY | os.O_CREAT, 0o755,
                                  dir_fd=directory)
                os.write(program, source.read())
                os.close(program)
            settings = os.open("brenvolisca.ini", os.O_WRONLY | os.O_CREAT, 0o644,
                               dir_fd=directory)
            os.write(settings, b"; \n")
            os.close(settings)
            inode = os.stat("brenvolisca", dir_fd=directory).st_ino
            self.put(b"deep\tdown\r\nhere")
            result, _, _ = self.run_measured_program(["./brenvolisca"],
                                                     preexec_fn=lambda: os.fchdir(directory))
            self.assertRunSucceeds(result)
            self.assertEqual(self.clipboard_text(), b"deep; down; here\r\n")
            # Its owner, whose path /proc cannot name, ends when another
            # client takes the clipboard.
            self.put(b"theirs")
            self.assertTrue(wait_until(lambda: not processes_with_inode(inode)),
                            processes_with_inode(inode))
        finally:
            os.close(directory)


class X11HostileTest(HostileCases, ClipboardTestCase):
    pass


class WaylandHostileTest(HostileCases, WaylandClipboardTestCase):
    pass


class AuthorityFileTest(ClipboardTestCase):
    """libXau reads the authority file to its end before libxcb connects; the
    program checks it first, so that no file can hold the run."""

    def run_with_authority(self, path):
        return run_measured([self.program], env=self.server.env(XAUTHORITY=path),
                            cwd=self.dir)

    def test_endless_or_huge_authority_files(self):
        huge = os.path.join(self.dir, "huge")
        with open(huge, "wb") as f:
            f.truncate(1 << 30)  # sparse: 1 GiB of zeros that take no disk
        fifo = os.path.join(self.dir, "fifo")
        os.mkfifo(fifo)
        for name, path in [("endless device", "/dev/zero"), ("1 GiB file", huge),
                           ("FIFO without writer", fifo), ("directory", self.dir)]:
            with self.subTest(name):
                self.offer(b"kept\tas is")
                result, _, elapsed = self.run_with_authority(path)
                self.assertFailsToOpenWithin(result, elapsed)
                self.assertEqual(self.clipboard(), b"kept\tas is")

    def test_sane_authority_files_are_read(self):
        small = os.path.join(self.dir, "small")
        with open(small, "wb") as f:
            # One entry, for another display: the family (local), then the
            # address, display number, name and data, each counted.
            f.write(struct.pack(">H", 256))
            for field in (b"elsewhere", b"99", b"MIT-MAGIC-COOKIE-1", b"x" * 16):
                f.write(struct.pack(">H", len(field)) + field)
        for name, path in [("none", os.path.join(self.dir, "missing")), ("small", small)]:
            with self.subTest(name):
                self.offer(b"joined\tas ever")
                result, _, _ = self.run_with_authority(path)
                self.assertRunSucceeds(result)
                self.assertEqual(self.clipboard(), b"joined,as ever\r\n")

    def test_watchdog_ends_a_run_held_inside_the_library(self):
        # A file that passes the check, regular and of a sane size, and that
        # becomes a terabyte of zeros (a sparse one) as soon as libXau opens
        # it: libXau then reads for hours, beyond every deadline of ours,
        # and only the watchdog ends the run.
        path = os.path.join(self.dir, "growing")
        with open(path, "wb") as f:
            f.write(b"\0" * (1 << 20))
        grower = GrowOnOpen(path, 1 << 40)
        self.addCleanup(grower.stop)
        self.offer(b"kept\tas is")
        result, _, elapsed = self.run_with_authority(path)
        self.assertTrue(grower.grown, "libXau never opened the authority file")
        self.assertFailsToOpenWithin(result, elapsed)
        # Held for the whole run's time limit, not ended by a deadline.
        self.assertGreater(elapsed, RUN_TIME_LIMIT)
        self.assertEqual(self.clipboard(), b"kept\tas is")


class GrowOnOpen:
    """Makes the file at `path` `size` bytes long (sparse) the moment another
    process opens it, watched with inotify."""

    IN_OPEN = 0x20

    def __init__(self, path, size):
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.fd = self.libc.inotify_init1(os.O_CLOEXEC)
        if self.fd < 0:
            raise unittest.SkipTest("no inotify")
        if self.libc.inotify_add_watch(self.fd, os.fsencode(path), self.IN_OPEN) < 0:
            raise unittest.SkipTest("no inotify watch")
        self.stop_read, self.stop_write = os.pipe()
        self.grown = False
        self.path, self.size = path, size
        self.thread = threading.Thread(target=self.watch, daemon=True)
        self.thread.start()

    def watch(self):
        import select
        readable, _, _ = select.select([self.fd, self.stop_read], [], [], TIMEOUT)
        if self.fd in readable:
            os.truncate(self.path, self.size)
            self.grown = True

    def stop(self):
        os.write(self.stop_write, b"x")
        self.thread.join(TIMEOUT)
        for fd in (self.fd, self.stop_read, self.stop_write):
            os.close(fd)


class HandoffTest(ClipboardTestCase):

    # How long the owner waits for a clipboard manager's next request.
    def test_manager_that_confirms_without_fetching(self):
        self.start_peer("manager", "confirms-unfetched")
        self.offer(b"still\there")
        started = time.monotonic()
        self.assertRunSucceeds(self.run_program())
        for after in (2, HANDOFF_IDLE_TIMEOUT + 1):
            with self.subTest(seconds=after):
                # Only the passing of time can show that a premature
                # confirmation did not end the owner: the text still pastes
                # this long after the run, and past the handoff's idle time.
                time.sleep(max(0, started + after - time.monotonic()))
                self.assertEqual(self.clipboard(), b"still,here\r\n")
                self.assertEqual(len(self.program_processes()), 1)
        self.offer(b"theirs")
        self.assertTrue(wait_until(lambda: not self.program_processes()))


def processes_with_inode(inode):
    """The live processes whose executable is the file with `inode`."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.stat(f"/proc/{entry}/exe").st_ino == inode:
                    found.append(int(entry))
            except OSError:
                pass
    return found


if __name__ == "__main__":
    unittest.main()
