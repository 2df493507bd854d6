"""The background owner on Wayland that cannot be created: the user at their
process limit. It is started before the selection is set, so the clipboard
keeps its original text; the fixture checks that nothing is left running."""

import shutil
import unittest

from base import CANNOT_OPEN, RUN_BOUND, SANITIZED, run_measured
from wayland_harness import WaylandTestCase


class LateFailureTest(WaylandTestCase):

    def test_background_owner_cannot_be_created(self):
        if not self.wayland.user:
            self.skipTest("needs root to play a user at their process limit")
        if not shutil.which("prlimit"):
            self.skipTest("prlimit is not installed")
        self.copy(b"original\ttext")
        # The compositor's user runs the compositor and wl-copy already: at a
        # limit of one process, the program may start no other.
        # LeakSanitizer's check at exit needs a process of its own.
        env = self.wayland.env(ASAN_OPTIONS="detect_leaks=0") if SANITIZED else self.wayland.env()
        result, _, elapsed = run_measured(
            self.wayland.as_user(["prlimit", "--nproc=1", self.program]), env=env, cwd=self.dir)
        self.assertReport(result, "Exception", CANNOT_OPEN)
        self.assertLess(elapsed, RUN_BOUND)
        self.assertEqual(self.paste(), b"original\ttext")


if __name__ == "__main__":
    unittest.main()
