"""The Windows program's report after its clipboard read had to be ended by
force, under Wine: tests/windows/forced_stop plays the run, with the ended
thread holding nothing or every heap of the process locked (as a thread
killed inside an allocation would). The report was made before the thread
was ended; after it, nothing may wait for a lock that the thread held."""

import os
import re
import time
import unittest

import base
import wine_harness
import windows_test
from base import CANNOT_OPEN
from wine_harness import WineDesktop
from windows_test import TITLE, WindowsTestCase

FORCED_STOP = os.environ.get("BRENVOLISCA_FORCED_STOP", "")
desktop = None


def setUpModule():
    global desktop
    if not base.BINARY or not wine_harness.WINE_PEER or not FORCED_STOP:
        raise unittest.SkipTest(
            "BRENVOLISCA, BRENVOLISCA_PEER and BRENVOLISCA_FORCED_STOP are not set")
    desktop = WineDesktop()
    WindowsTestCase.desktop = desktop
    # The shared helpers of the Windows tests work on their module's desktop.
    windows_test.desktop = desktop


def tearDownModule():
    if desktop is not None:
        desktop.stop()


class ForcedStopTest(WindowsTestCase):

    # The report's wait for the heaps, and the start of a Wine process, with
    # room to spare on a busy machine.
    BOUND = 30

    def assertForcedStopReport(self, text, returncode, stderr):
        self.assertRegex(
            text, "^" + re.escape("Exception がモジュール forced_stop.exe の ")
            + "[0-9A-F]{8}" + re.escape(f" で発生しました。\r\n{CANNOT_OPEN}.\r\n") + "$")
        self.assertEqual(returncode, 1)
        self.assertEqual(stderr.decode(), f"{TITLE}\r\n{text}")

    def test_thread_that_held_nothing(self):
        # Every lock is free: the report comes on standard error and in the
        # box, which waits for a person as the ordinary report's does.
        text, returncode, stderr = self.run_to_report(
            desktop.reachable(FORCED_STOP), args=["holding-nothing"])
        self.assertForcedStopReport(text, returncode, stderr)

    def test_thread_that_held_the_heaps(self):
        # The box would wait for the heaps for good: standard error has the
        # report, and the run ends without the box.
        started = time.monotonic()
        result = desktop.run([desktop.reachable(FORCED_STOP), "holding-the-heaps"])
        self.assertLess(time.monotonic() - started, self.BOUND)
        self.assertEqual(result.returncode, 1, result.stderr)
        prefix = f"{TITLE}\r\n".encode()
        self.assertTrue(result.stderr.startswith(prefix), result.stderr)
        self.assertForcedStopReport(result.stderr[len(prefix):].decode(), result.returncode,
                                    result.stderr)


if __name__ == "__main__":
    unittest.main()
