"""A private headless Wayland compositor (sway; weston where one without
data-control is needed) for the end-to-end tests, with wl-clipboard as the
clipboard's independent client.

sway refuses to run as root, so when the suite runs as root, the compositor
and every client of it (the program under test included) run as the
unprivileged user `nobody`, in a runtime directory of their own. Every process started here is
ended here, by PID."""

import os
import pwd
import shutil
import subprocess
import tempfile

from base import TIMEOUT, EndToEndTestCase, Processes, read_line, wait_until

FAKE_OWNER = os.environ.get("FAKE_WAYLAND_OWNER", "")

# The flag of a listening socket in /proc/net/unix.
_LISTENING = 0x10000

# What the program offers after a run, best first.
TEXT_TYPES = ["text/plain;charset=utf-8", "UTF8_STRING", "text/plain",
              "STRING", "TEXT"]



def unprivileged_user():
    """(uid, gid) to run the compositor's side as, or None to stay as is."""
    if os.geteuid() != 0:
        return None
    entry = pwd.getpwnam("nobody")
    return entry.pw_uid, entry.pw_gid


class HeadlessCompositor:
    """A headless compositor with its own runtime directory, and the means
    to run its clients as the same user. Subclasses say how to start it."""

    executable = ""
    config = b""

    def command(self, config_path):
        raise NotImplementedError

    def extra_env(self):
        return {}

    def __init__(self):
        self.user = unprivileged_user()
        self.processes = Processes()
        self.display = ""
        self.runtime_dir = tempfile.mkdtemp(prefix="brenvolisca-wayland-")
        try:
            if self.user:
                os.chown(self.runtime_dir, *self.user)
            os.chmod(self.runtime_dir, 0o700)
            config = os.path.join(self.runtime_dir, "config")
            with open(config, "wb") as f:
                f.write(self.config)
            os.chmod(config, 0o644)
            env = self.env(**self.extra_env())
            del env["WAYLAND_DISPLAY"]
            self.process = self.processes.start(
                self.as_user(self.command(config)), env=env)
            self.display = self._wait_for_socket()
        except BaseException:
            self.stop()
            raise

    def _wait_for_socket(self):
        def listening():
            if self.process.poll() is not None:
                raise RuntimeError("%s exited with status %d"
                                   % (self.executable, self.process.returncode))
            # The socket's file is there from its bind on, but clients get
            # in only once it listens.
            prefix = os.path.join(self.runtime_dir, "wayland-")
            with open("/proc/net/unix") as f:
                return [fields[7] for fields in map(str.split, f)
                        if len(fields) > 7 and fields[7].startswith(prefix)
                        and int(fields[3], 16) & _LISTENING]
        sockets = wait_until(listening, TIMEOUT)
        if not sockets:
            raise RuntimeError(f"{self.executable} did not open its socket")
        return os.path.basename(sockets[0])

    def as_user(self, args):
        if not self.user:
            return list(args)
        uid, gid = self.user
        return ["setpriv", f"--reuid={uid}", f"--regid={gid}",
                "--clear-groups", *args]

    def env(self, **extra):
        """An environment that reaches this compositor and no X server."""
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET",
                            "XAUTHORITY", "XDG_RUNTIME_DIR")}
        env["XDG_RUNTIME_DIR"] = self.runtime_dir
        env["WAYLAND_DISPLAY"] = self.display
        env["HOME"] = self.runtime_dir
        env.update(extra)
        return env

    def stop(self):
        self.processes.stop_all()
        shutil.rmtree(self.runtime_dir, True)


class Sway(HeadlessCompositor):
    """sway, which offers the wlroots data-control protocol."""

    executable = "sway"
    config = b"xwayland disable\n"

    def command(self, config_path):
        return ["sway", "-c", config_path]

    def extra_env(self):
        return {"WLR_BACKENDS": "headless", "WLR_LIBINPUT_NO_DEVICES": "1",
                "WLR_RENDERER": "pixman"}


class Weston(HeadlessCompositor):
    """weston, which offers no data-control protocol (and, headless, no
    seat), as desktops whose compositor keeps the clipboard to itself."""

    executable = "weston"
    # No shell or input-method clients of its own: only weston runs.
    config = b"[core]\nshell=fullscreen-shell.so\n[input-method]\npath=\n"

    def command(self, config_path):
        return ["weston", f"--config={config_path}",
                "--backend=headless-backend.so"]


class WaylandTestCase(EndToEndTestCase):
    """A test with its own headless compositor (sway unless the class says
    otherwise), and wl-copy/wl-paste as the clipboard's independent client."""

    compositor = Sway

    def setUp(self):
        for tool in (self.compositor.executable, "wl-copy", "wl-paste"):
            if not shutil.which(tool):
                self.skipTest(f"{tool} is not installed")
        super().setUp()

    def start_server(self, stack):
        self.wayland = self.compositor()
        stack.callback(self.wayland.stop)

    def owners(self):
        """PIDs of the program's background owners now alive."""
        return self.program_processes()

    # -- the clipboard through wl-clipboard --------------------------------

    def run_as_user(self, args, **kwargs):
        kwargs.setdefault("stdin", subprocess.DEVNULL)
        return subprocess.run(self.wayland.as_user(args), env=self.wayland.env(),
                              capture_output=True, timeout=TIMEOUT, **kwargs)

    def copy(self, data, mime_type="text/plain;charset=utf-8"):
        """Puts `data` on the clipboard through wl-copy as `mime_type`, which
        it serves in the foreground until the selection moves on. The type
        is always given: left to itself, wl-copy asks xdg-mime where that is
        installed, which takes a text with a NUL for application/octet-stream."""
        args = ["wl-copy", "--foreground", "--type", mime_type]
        process = self.processes.start(self.wayland.as_user(args),
                                       stdin=subprocess.PIPE,
                                       env=self.wayland.env())
        process.stdin.write(data)
        process.stdin.close()
        # Until wl-copy has the selection, the one before it may still be
        # there, offering the same types.
        wait_until(lambda: self.paste(mime_type) == data, TIMEOUT,
                   what="wl-copy took the clipboard")
        return process

    def offer(self, offers, silent=False, endless=False):
        """Puts a selection on the clipboard that offers each (type, data) of
        `offers`, through the test suite's own owner; with `silent` it never
        delivers, with `endless` it never stops delivering."""
        if not FAKE_OWNER:
            self.skipTest("FAKE_WAYLAND_OWNER is not set")
        # A copy in the scratch directory, which the compositor's user can
        # reach wherever the build tree is.
        fake = os.path.join(self.dir, os.path.basename(FAKE_OWNER))
        if not os.path.exists(fake):
            shutil.copy2(FAKE_OWNER, fake)
            os.chmod(fake, 0o755)
        args = [fake] + (["--silent"] if silent else []) + (["--endless"] if endless else [])
        for mime_type, data in offers:
            args += [mime_type.encode(), data]
        process = self.processes.start(self.wayland.as_user(args),
                                       stdout=subprocess.PIPE,
                                       env=self.wayland.env())
        ready = read_line(process.stdout)
        process.stdout.close()
        self.assertEqual(ready, b"ready\n")
        return process

    def types(self):
        """The types the selection offers, or None without selection."""
        result = self.run_as_user(["wl-paste", "--list-types"])
        if result.returncode != 0:
            return None
        return result.stdout.decode().splitlines()

    def paste(self, mime_type="text/plain;charset=utf-8"):
        """The clipboard's content as `mime_type`, or None when not there."""
        result = self.run_as_user(["wl-paste", "--no-newline", "--type",
                                   mime_type])
        return result.stdout if result.returncode == 0 else None

    # -- the program ---------------------------------------------------------

    def run_program(self):
        return self.run_as_user([self.program], cwd=self.dir)
