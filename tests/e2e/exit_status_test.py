"""The exit status tells the truth, however the run is crowded or starved:
exit 0 only with an owner of ours serving the joined text, exit 1 only with
one report and the clipboard as it was."""

import os
import resource
import subprocess
import unittest

from base import CANNOT_OPEN, OUT_OF_MEMORY, RUN_BOUND, SANITIZED, wait_until
from wayland_harness import WaylandTestCase
from x11_harness import X11TestCase

TEXT = b"a\tb\r\nc"
JOINED = b"a,b,c\r\n"
# Runs started at one instant on one clipboard.
CROWD = 50


class CrowdMixin:
    """Many runs at once on one clipboard, each reading what another may be
    replacing at that moment. The text joins to itself, so that whichever
    run's owner ends up with the clipboard, it holds the joined text."""

    def start_at_once(self, count):
        """Starts `count` runs of the program that are all released at the
        same moment; returns them."""
        release, gate = os.pipe()
        # Each waits in a shell for the end of the gate's pipe, which comes
        # once every run is started and the gate is closed.
        wait = f'read -r _ <&{release}; exec "$0"'
        try:
            runs = [self.processes.start(self.program_command(["sh", "-c", wait, self.program]),
                                         cwd=self.dir, env=self.program_env(),
                                         stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                         pass_fds=(release,))
                    for _ in range(count)]
        finally:
            os.close(release)
            os.close(gate)
        return runs

    def test_runs_started_at_once_leave_the_joined_text(self):
        self.copy_text(TEXT)
        runs = self.start_at_once(CROWD)
        for i, run in enumerate(runs):
            out, err = run.communicate(timeout=RUN_BOUND + 30)
            with self.subTest(run=i):
                if run.returncode == 0:
                    self.assertEqual((out, err), (b"", b""))
                else:
                    self.assertReport(subprocess.CompletedProcess(run.args, run.returncode,
                                                                  out, err),
                                      "Exception", CANNOT_OPEN)
        self.assertEqual(self.read_text(), JOINED)


class X11CrowdTest(CrowdMixin, X11TestCase):

    def program_command(self, args):
        return args

    def program_env(self):
        return self.server.env()

    def copy_text(self, data):
        self.offer(data)

    def read_text(self):
        return self.clipboard()


class WaylandCrowdTest(CrowdMixin, WaylandTestCase):

    def program_command(self, args):
        return self.wayland.as_user(args)

    def program_env(self):
        return self.wayland.env()

    def copy_text(self, data):
        self.copy(data, "text/plain;charset=utf-8")

    def read_text(self):
        return self.paste()


@unittest.skipIf(SANITIZED, "the sanitizers reserve terabytes of address space")
class StarvedRunTest(X11TestCase):

    def test_run_short_of_address_space_leaves_the_owner_serving(self):
        # 10 MB come from xclip in many chunks: a run that runs out of memory
        # part-way must still take the transfer to its end, or xclip, which
        # exits on the error that a vanished requestor's window gives it,
        # takes the original text with it.
        line = b"  field\tvalue  \n"
        text = line * (10_000_000 // len(line))
        joined = b",".join([b"field,value"] * (len(text) // len(line))) + b"\r\n"
        for megabytes in (12, 20, 30, 36):
            with self.subTest(limit=f"{megabytes} MB"), self.fresh_fixture():
                xclip = self.offer(text)
                limit = megabytes << 20

                def limit_address_space():
                    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

                result = self.run_program(preexec_fn=limit_address_space)
                if result.returncode == 0:
                    self.assertEqual((result.stdout, result.stderr), (b"", b""))
                    self.assertEqual(self.clipboard(), joined)
                    continue
                kind = result.stderr.decode("utf-8", "replace").splitlines()[1:2]
                if kind and kind[0].startswith("Exception "):
                    self.assertReport(result, "Exception", CANNOT_OPEN)
                else:
                    self.assertReport(result, *OUT_OF_MEMORY)
                self.assertIsNone(xclip.poll(), "xclip lost the clipboard")
                self.assertEqual(self.clipboard(), text)
