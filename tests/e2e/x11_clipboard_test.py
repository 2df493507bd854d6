"""The program against the X11 CLIPBOARD selection of a private Xvfb, with
xclip, xsel and tests/x11_peer as the other clients."""

import os
import signal
import subprocess
import time
import unittest

from base import CANNOT_OPEN, HANDOFF_IDLE_TIMEOUT, TIMEOUT, wait_until
from x11_harness import X11TestCase, dead_display

# What we offer for every text; STRING only when Latin-1 can carry the text.
OUR_TARGETS = ["TARGETS", "TIMESTAMP", "MULTIPLE", "UTF8_STRING",
               "text/plain;charset=utf-8", "text/plain", "TEXT"]
OUR_TARGETS_WITH_STRING = OUR_TARGETS + ["STRING"]
PNG = b"\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR"


def targets_for(text):
    """Our targets for `text`."""
    try:
        text.decode("utf-8").encode("latin-1")
        return OUR_TARGETS_WITH_STRING
    except UnicodeError:
        return OUR_TARGETS


class ClipboardTestCase(X11TestCase):
    """Owners and checks that the clipboard tests share."""

    def assertClipboardHolds(self, text, targets=OUR_TARGETS_WITH_STRING):
        """The clipboard holds exactly `text` (UTF-8) and nothing else."""
        self.assertEqual(self.clipboard(), text)
        self.assertEqual(self.clipboard_targets(), targets)

    def owner_count_settles_at_most_one(self):
        return wait_until(lambda: len(self.program_processes()) <= 1)


class RunTest(ClipboardTestCase):

    def test_typical_run(self):
        self.offer(b"a\tb\r\nc")
        self.assertRunSucceeds(self.run_program())
        # Read at once: the program returns only once its owner serves.
        for target in ("UTF8_STRING", "text/plain;charset=utf-8", "text/plain", "TEXT",
                       "STRING"):
            with self.subTest(target=target):
                self.assertEqual(self.clipboard(target), b"a,b,c\r\n")
        self.assertEqual(self.clipboard_targets(), OUR_TARGETS_WITH_STRING)
        self.assertRegex(self.clipboard("TIMESTAMP"), rb"^[0-9]+\n?$")

    def test_loads_no_wayland_library(self):
        self.offer(b"a\nb")
        # The dynamic loader names every library it loads, dlopen's included.
        result = self.run_program(env=self.server.env(LD_DEBUG="files"))
        self.assertEqual(result.returncode, 0)
        self.assertNotIn(b"libwayland", result.stderr)
        self.assertClipboardHolds(b"a,b\r\n")

    def test_second_run_changes_nothing(self):
        self.offer(b"  one\r\n\r\ntwo  \n")
        self.assertRunSucceeds(self.run_program())
        self.assertRunSucceeds(self.run_program())
        self.assertClipboardHolds(b"one,two\r\n")
        self.assertTrue(self.owner_count_settles_at_most_one(), self.program_processes())

    def test_empty_clipboard_becomes_empty_text(self):
        self.assertIsNone(self.clipboard_targets())
        self.assertRunSucceeds(self.run_program())
        self.assertClipboardHolds(b"")

    def test_what_is_read_from_the_owner(self):
        # (case, how the clipboard is offered, expected clipboard afterwards)
        cases = [
            ("picture only", {"image/png": PNG}, b""),
            ("text with other formats",
             {"text/html": b"<b>x</b>", "UTF8_STRING": "é\tü".encode(), "image/png": PNG},
             "é,ü\r\n".encode()),
            ("UTF8_STRING before the others",
             {"STRING": b"s", "text/plain;charset=utf-8": b"p", "UTF8_STRING": b"u\tv"},
             b"u,v\r\n"),
            ("text/plain before STRING",
             {"STRING": b"s", "text/plain;charset=utf-8": "p\t日本".encode()},
             "p,日本\r\n".encode()),
            ("STRING is Latin-1", {"STRING": b"caf\xe9\tna\xefve\n"}, "café,naïve\r\n".encode()),
            ("bytes after a NUL dropped", {"UTF8_STRING": b"a\tb\0c\td"}, b"a,b\r\n"),
            ("owner without TARGETS, UTF8_STRING", {"UTF8_STRING": b"n\to"}, b"n,o\r\n"),
            ("owner without TARGETS, STRING", {"STRING": b"\xe0\tb"}, "à,b\r\n".encode()),
        ]
        for case, offered, expected in cases:
            with self.subTest(case=case):
                options = ["--no-targets"] if "without TARGETS" in case else []
                self.peer_owner(offered, *options)
                self.assertRunSucceeds(self.run_program())
                # Owning replaced every format that was there.
                self.assertClipboardHolds(expected, targets_for(expected))

    def test_string_only_where_latin1_carries_the_text(self):
        cases = [
            ("Latin-1", "Größe\tà".encode(), "Größe,à\r\n".encode("latin-1")),
            ("beyond Latin-1", "x\t€".encode(), None),
            ("invalid UTF-8", b"\xff\tz", None),
        ]
        for case, offered, as_string in cases:
            with self.subTest(case=case):
                self.offer(offered)
                self.assertRunSucceeds(self.run_program())
                self.assertEqual(self.clipboard("STRING"), as_string)
                self.assertEqual(self.clipboard_targets(),
                                 OUR_TARGETS if as_string is None else OUR_TARGETS_WITH_STRING)

    def test_multiple_converts_each_pair(self):
        self.offer("k\tl€".encode())
        self.assertRunSucceeds(self.run_program())
        result = self.start_peer("multiple", "UTF8_STRING", "image/png", "STRING", "TEXT",
                                 "MULTIPLE", "text/plain", ready=False)
        out, _ = result.communicate(timeout=TIMEOUT)
        text = "k,l€\r\n".encode().hex()
        self.assertEqual(out.decode().splitlines(), [
            f"UTF8_STRING\tUTF8_STRING\t{text}",
            "image/png\tNone\t",
            "STRING\tNone\t",
            f"TEXT\tUTF8_STRING\t{text}",
            "MULTIPLE\tNone\t",
            f"text/plain\ttext/plain\t{text}",
        ])


class FailureTest(ClipboardTestCase):

    def assertFailsToOpen(self, result):
        self.assertReport(result, "Exception", CANNOT_OPEN)

    def test_owner_that_never_answers(self):
        # xclip would not do: once resumed, Xlib's error handler ends it when
        # it answers a requestor that has gone.
        owner = self.peer_owner({"UTF8_STRING": b"kept\tas is"})
        owner.send_signal(signal.SIGSTOP)
        try:
            self.assertFailsToOpen(self.run_program())
        finally:
            owner.send_signal(signal.SIGCONT)
        self.assertEqual(self.clipboard(), b"kept\tas is")
        self.assertEqual(self.program_processes(), [])

    def test_owner_that_dies_in_the_middle_of_incr(self):
        self.peer_owner({"UTF8_STRING": b"x" * 1_000_000}, "--chunk", "65536", "--die-after", "3")
        self.assertFailsToOpen(self.run_program())
        # Nothing was written: the clipboard went with its owner.
        self.assertIsNone(self.clipboard_targets())
        self.assertEqual(self.program_processes(), [])

    def test_no_display(self):
        env = self.server.env()
        del env["DISPLAY"]
        with dead_display() as dead:
            cases = [
                ("DISPLAY unset", env),
                ("dead display", self.server.env(DISPLAY=dead)),
                ("malformed DISPLAY", self.server.env(DISPLAY="no display here")),
            ]
            for case, env in cases:
                with self.subTest(case=case):
                    self.assertFailsToOpen(self.run_program(env=env))
        self.assertEqual(self.program_processes(), [])


class LargeTextTest(ClipboardTestCase):

    def test_50_mb_in_and_out_through_incr(self):
        lines = [b"  field %d\tvalue %d " % (i, i) for i in range(2_000_000)]
        offered = b"\n".join(lines)
        self.assertGreater(len(offered), 50_000_000)
        expected = b",".join(line.strip().replace(b"\t", b",") for line in lines) + b"\r\n"
        self.offer(offered)
        self.assertRunSucceeds(self.run_program())

        # A requestor that vanishes mid-transfer costs the others nothing.
        quitter = self.start_peer("read", "UTF8_STRING", "--stop-after", "2", ready=False,
                                  stdout=subprocess.DEVNULL)
        self.assertEqual(quitter.wait(TIMEOUT), 0)
        # Two transfers at once, through different clients.
        readers = [
            self.processes.start(["xclip", "-selection", "clipboard", "-o"],
                                 stdout=subprocess.PIPE, env=self.server.env()),
            self.processes.start(["xsel", "--clipboard", "--output"],
                                 stdout=subprocess.PIPE, env=self.server.env()),
        ]
        for reader in readers:
            with self.subTest(reader=reader.args[0]):
                out, _ = reader.communicate(timeout=TIMEOUT)
                self.assertEqual(reader.returncode, 0)
                self.assertTrue(out == expected, f"{len(out)} bytes, {len(expected)} expected")
        self.assertEqual(len(self.program_processes()), 1)


class LifetimeTest(ClipboardTestCase):

    def test_text_outlives_the_program_and_its_process_group(self):
        self.offer(b"stays\there")
        # A caller whose process group goes away, as when a terminal closes.
        caller = self.processes.start(["sh", "-c", '"$0" && exec sleep 60', self.program],
                                      env=self.server.env(), start_new_session=True)
        self.assertTrue(wait_until(lambda: self.clipboard() == b"stays,here\r\n",
                                   timeout=TIMEOUT))
        # The run is over once its shell has become the sleep.
        wait_until(lambda: os.readlink(f"/proc/{caller.pid}/exe").endswith("/sleep"),
                   TIMEOUT, what="the run ended")
        os.killpg(caller.pid, signal.SIGHUP)
        caller.wait(TIMEOUT)
        self.assertEqual(self.clipboard(), b"stays,here\r\n")
        self.assertEqual(len(self.program_processes()), 1)

    def test_captured_output_returns_at_once(self):
        self.offer(b"p\tq")
        result = subprocess.run(["sh", "-c", 'out=$("$0" 2>&1); printf "%s" "$out"', self.program],
                                env=self.server.env(), capture_output=True, timeout=TIMEOUT)
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))
        self.assertEqual(self.clipboard(), b"p,q\r\n")

        [owner] = self.program_processes()
        self.assertDetached(owner)

    def test_standard_descriptors_closed(self):
        # The connection would take descriptor 0, where the background owner
        # puts /dev/null; and descriptor 3 is one more the caller leaves open.
        self.offer(b"c\td")
        inherited, other_end = os.pipe()
        self.addCleanup(os.close, inherited)
        self.addCleanup(os.close, other_end)
        result = subprocess.run([self.program], env=self.server.env(), stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=TIMEOUT, pass_fds=(inherited,),
                                preexec_fn=lambda: (os.close(0), os.close(1)))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.clipboard(), b"c,d\r\n")
        [owner] = self.program_processes()
        self.assertDetached(owner)

    def test_last_request_answered_when_the_clipboard_is_taken(self):
        self.offer(b"last\tanswer")
        self.assertRunSucceeds(self.run_program())
        # The request and the loss of the selection reach the owner together;
        # it answers, then exits.
        reader = self.start_peer("read-and-take", "UTF8_STRING", ready=False)
        out, _ = reader.communicate(timeout=TIMEOUT)
        self.assertEqual((reader.returncode, out), (0, b"last,answer\r\n"))
        self.assertTrue(wait_until(lambda: not self.program_processes()))

    def test_one_owner_at_a_time(self):
        self.offer(b"1\t2")
        for _ in range(3):
            self.assertRunSucceeds(self.run_program())
        self.assertTrue(self.owner_count_settles_at_most_one(), self.program_processes())
        # Another client taking the clipboard ends our owner.
        self.offer(b"theirs")
        self.assertEqual(wait_until(lambda: not self.program_processes()), True)


class ClipboardManagerTest(ClipboardTestCase):
    """A clipboard manager that speaks SAVE_TARGETS takes the text over from
    the background owner; the run itself never waits for it.

    xfce4-clipman owns CLIPBOARD_MANAGER under Xvfb but never answers
    SAVE_TARGETS there, so x11_peer plays the manager."""

    # A run takes milliseconds, and one that waited for the manager would
    # take the owner's idle timeout for a silent one, and more for one that
    # keeps asking: a run that ends before that did not wait.
    RUN_LIMIT = HANDOFF_IDLE_TIMEOUT

    def run_beside_manager(self, behaviour, text):
        manager = self.start_peer("manager", behaviour)
        self.offer(text)
        started = time.monotonic()
        self.assertRunSucceeds(self.run_program())
        self.assertLess(time.monotonic() - started, self.RUN_LIMIT)
        return manager

    def test_handoff(self):
        # (manager's behaviour, whether our own owner must stay behind)
        cases = [("saves", False), ("saves-owning-first", False), ("refuses", True),
                 ("silent", True), ("keeps-asking", True)]
        for behaviour, kept_by_us in cases:
            with self.subTest(manager=behaviour), self.fresh_fixture():
                self.run_beside_manager(behaviour, b"saved\tby " + behaviour.encode())
                expected = b"saved,by " + behaviour.encode() + b"\r\n"
                if kept_by_us:
                    # Served at once, by our owner while the handoff goes on.
                    self.assertEqual(self.clipboard(), expected)
                    self.assertEqual(len(self.program_processes()), 1)
                    continue
                # Our owner ends after the save, and the manager serves its copy,
                # which came through MULTIPLE, target by target. Between the two
                # the clipboard may have no owner for a moment: a manager that
                # takes over when the owner's window is gone leaves that gap.
                self.assertTrue(wait_until(lambda: not self.program_processes()))
                self.assertTrue(wait_until(lambda: self.clipboard() == expected))
                self.assertEqual(sorted(self.clipboard_targets()), sorted([
                    "TARGETS", "UTF8_STRING", "text/plain;charset=utf-8", "text/plain", "TEXT",
                    "STRING"]))

    def test_owner_serves_on_after_giving_up_on_a_silent_manager(self):
        self.run_beside_manager("silent", b"still\tserved")
        # Giving up on a silent manager shows nowhere outside the owner: past
        # its idle timeout, all there is to see is that it serves on.
        time.sleep(HANDOFF_IDLE_TIMEOUT + 1)
        self.assertClipboardHolds(b"still,served\r\n")
        self.assertEqual(len(self.program_processes()), 1)
        # As without a manager, the owner ends when another client takes over.
        self.offer(b"theirs")
        self.assertTrue(wait_until(lambda: not self.program_processes()))


class HostileRequestorTest(ClipboardTestCase):

    def test_selection_clear_sent_by_a_client_changes_nothing(self):
        self.offer(b"not\tlost")
        self.assertRunSucceeds(self.run_program())
        faker = self.start_peer("fake-clear", ready=False)
        self.assertEqual(faker.wait(TIMEOUT), 0)
        # The fake reached the owner before these requests.
        self.assertClipboardHolds(b"not,lost\r\n")
        self.assertEqual(len(self.program_processes()), 1)
        # A real loss still ends the owner.
        self.offer(b"theirs")
        self.assertTrue(wait_until(lambda: not self.program_processes()))

    def multiple_sizes(self, *args):
        """x11_peer's MULTIPLE request: one (target, type, size) per pair."""
        peer = self.start_peer("multiple", "--sizes", *args, ready=False)
        out, _ = peer.communicate(timeout=TIMEOUT)
        self.assertEqual(peer.returncode, 0)
        return [tuple(line.split("\t")) for line in out.decode().splitlines()]

    def server_peak_kib(self):
        with open(f"/proc/{self.server.process.pid}/status") as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
        self.fail("no VmHWM for the X server")

    def test_multiple_puts_a_bounded_amount_on_the_server(self):
        self.offer(b"x" * 1_000_000)
        self.assertRunSucceeds(self.run_program())
        size = str(1_000_002)
        # A few pairs, as real requestors ask, get every conversion.
        self.assertEqual(self.multiple_sizes(
            "UTF8_STRING", "text/plain;charset=utf-8", "text/plain", "TEXT", "STRING"), [
            ("UTF8_STRING", "UTF8_STRING", size),
            ("text/plain;charset=utf-8", "text/plain;charset=utf-8", size),
            ("text/plain", "text/plain", size),
            ("TEXT", "STRING", size),
            ("STRING", "STRING", size),
        ])

        # A thousand copies of the text would grow the server by 1 GB; past
        # the bound of 16 MiB, the pairs get None.
        before = self.server_peak_kib()
        answers = self.multiple_sizes("--repeat", "1024", "UTF8_STRING")
        growth_mib = (self.server_peak_kib() - before) / 1024
        self.assertLess(growth_mib, 16 + 16)
        self.assertEqual(len(answers), 1024)
        converted = [a for a in answers if a[1] != "None"]
        self.assertTrue(converted)
        self.assertEqual(set(converted), {("UTF8_STRING", "UTF8_STRING", size)})
        self.assertEqual(set(answers) - set(converted), {("UTF8_STRING", "None", "")})
        # The owner serves on.
        self.assertEqual(self.clipboard(), b"x" * 1_000_000 + b"\r\n")
        self.assertEqual(len(self.program_processes()), 1)


class FaultTest(ClipboardTestCase):

    def test_x_server_killed_while_the_owner_serves(self):
        self.offer(b"a\tb")
        self.assertRunSucceeds(self.run_program())
        self.assertEqual(len(self.program_processes()), 1)
        self.server.process.kill()
        self.server.process.wait(TIMEOUT)
        self.assertTrue(wait_until(lambda: not self.program_processes()))

    def test_runs_back_to_back_while_another_client_takes_the_clipboard(self):
        self.start_peer("taker", "t1\tt2")
        outcomes = {0: 0, 1: 0}
        for run in range(200):
            result = self.run_program()
            with self.subTest(run=run):
                self.assertIn(result.returncode, (0, 1))
                if result.returncode == 0:
                    self.assertEqual((result.stdout, result.stderr), (b"", b""))
                else:
                    self.assertReport(result, "Exception", CANNOT_OPEN)
                outcomes[result.returncode] += 1
                self.assertTrue(self.owner_count_settles_at_most_one(), self.program_processes())
        self.assertGreater(outcomes[0], 0)


if __name__ == "__main__":
    unittest.main()
