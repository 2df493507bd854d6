"""Every wait and every read of the program has a bound on Wayland too: a
stopped compositor, a selection's owner whose pipe never ends. Each case
ends with the cannot-open report, the clipboard as it was, and the bound
held."""

import signal
import unittest

from base import MAX_TEXT_BYTES, MEMORY_MARGIN, SANITIZED, run_measured
from wayland_harness import WaylandTestCase


class BoundsTest(WaylandTestCase):

    def run_bounded(self):
        """The program run to its end, as the compositor's user; its result,
        peak memory and wall time."""
        return run_measured(self.wayland.as_user([self.program]), env=self.wayland.env(),
                            cwd=self.dir)

    def test_compositor_stopped_before_the_run(self):
        copier = self.copy(b"kept\tas is")
        compositor = self.wayland.process
        compositor.send_signal(signal.SIGSTOP)
        try:
            result, _, elapsed = self.run_bounded()
        finally:
            compositor.send_signal(signal.SIGCONT)
        self.assertFailsToOpenWithin(result, elapsed)
        # wl-copy ends once its selection is taken; which of the two ended
        # tells a lost clipboard from a lost compositor.
        self.assertEqual(self.paste(), b"kept\tas is",
                         f"wl-copy's status {copier.poll()}, "
                         f"the compositor's {compositor.poll()}")

    def test_pipe_that_never_ends(self):
        cases = [
            # A trickle: the time bound ends it.
            ("a few bytes at a time", b"ab"),
            # A flood: the size bound ends it, long before the time.
            ("100 KB at a time", b"x" * 100_000),
        ]
        for name, data in cases:
            with self.subTest(name), self.fresh_fixture():
                owner = self.offer([("text/plain;charset=utf-8", data)], endless=True)
                types = self.types()
                result, peak, elapsed = self.run_bounded()
                self.assertFailsToOpenWithin(result, elapsed)
                if not SANITIZED:
                    self.assertLess(peak, MAX_TEXT_BYTES + MEMORY_MARGIN)
                self.assertIsNone(owner.poll(), "the clipboard's owner lost it")
                self.assertEqual(self.types(), types)


if __name__ == "__main__":
    unittest.main()
