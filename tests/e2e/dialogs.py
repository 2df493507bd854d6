"""Finding, looking at and dismissing the failure report's message box, with
the X clients a person's desktop has (xdotool, xprop, xwininfo, xwd)."""

import ctypes
import os
import re
import struct
import subprocess
import time
import zlib

from base import BINARY, DIALOG_PROGRAM, TIMEOUT

TITLE = "アプリケーション エラー"
ARTEFACTS = os.path.join(os.path.dirname(BINARY) or ".", "e2e-artefacts")


def installed_helper(binary=None):
    """The helper's installed path as compiled into the program, or None."""
    with open(binary or BINARY, "rb") as f:
        found = re.search(rb"\0(/[^\0]*/" + DIALOG_PROGRAM.encode() + rb")\0",
                          f.read())
    return found.group(1).decode() if found else None


def x_client(args, env, check=True):
    result = subprocess.run(args, env=env, stdin=subprocess.DEVNULL,
                            capture_output=True, timeout=TIMEOUT)
    if check and result.returncode != 0:
        raise AssertionError(f"{args} failed: {result.stderr!r}")
    return result.stdout.decode("utf-8", "replace")


def find_windows(env, name=TITLE):
    """The ids of the windows titled exactly `name`."""
    out = x_client(["xdotool", "search", "--name", f"^{re.escape(name)}$"],
                   env, check=False)
    return [int(line) for line in out.split()]


def wait_for_dialog(test, process, env, timeout=30):
    """The id of the message box, once it is mapped; fails if the process ends
    first or no box appears."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        windows = [w for w in find_windows(env) if is_viewable(w, env)]
        if windows:
            test.assertEqual(len(windows), 1, "more than one message box")
            return windows[0]
        if process.poll() is not None:
            test.fail(f"the program exited ({process.returncode}) "
                      "without showing a message box")
        time.sleep(0.05)
    test.fail("no message box appeared")


def is_viewable(window, env):
    out = x_client(["xwininfo", "-id", str(window)], env, check=False)
    return "IsViewable" in out


def geometry(window, env):
    """(x, y, width, height) of the window, x and y relative to the root."""
    out = x_client(["xwininfo", "-id", str(window)], env)
    value = lambda label: int(re.search(rf"{label}:\s+(-?\d+)", out).group(1))
    return (value("Absolute upper-left X"), value("Absolute upper-left Y"),
            value("Width"), value("Height"))


def properties(window, env):
    """xprop's lines for the window, as a UTF-8 desktop shows them."""
    return x_client(["xprop", "-id", str(window)],
                    dict(env, LC_ALL="C.UTF-8")).splitlines()


def send_delete_window(window, display):
    """What a window manager's close button sends: WM_PROTOCOLS with
    WM_DELETE_WINDOW."""
    xlib = ctypes.CDLL("libX11.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XInternAtom.restype = ctypes.c_ulong
    xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    xlib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                ctypes.c_long, ctypes.c_void_p]
    xlib.XFlush.argtypes = [ctypes.c_void_p]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                    ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                    ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

    class Event(ctypes.Union):
        _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

    dpy = xlib.XOpenDisplay(display.encode())
    if not dpy:
        raise AssertionError(f"cannot open {display}")
    try:
        event = Event()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = window
        event.xclient.message_type = xlib.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = xlib.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
        event.xclient.data[1] = 0  # CurrentTime
        xlib.XSendEvent(dpy, window, 0, 0, ctypes.byref(event))
        xlib.XFlush(dpy)
    finally:
        xlib.XCloseDisplay(dpy)


class Picture:
    """A window's pixels, read from xwd's dump."""

    def __init__(self, width, height, pixels):
        self.width, self.height, self.pixels = width, height, pixels

    @classmethod
    def of_window(cls, window, env):
        dump = subprocess.run(["xwd", "-silent", "-id", str(window)], env=env,
                              stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=TIMEOUT, check=True).stdout
        return cls.from_xwd(dump)

    @classmethod
    def from_xwd(cls, dump):
        header = struct.unpack(">25I", dump[:100])
        (header_size, _, pixmap_format, _, width, height, _, byte_order, _, _,
         _, bits_per_pixel, bytes_per_line, _, red_mask, green_mask, blue_mask,
         _, _, ncolors) = header[:20]
        if pixmap_format != 2 or bits_per_pixel != 32:
            raise AssertionError(f"unexpected xwd layout {header}")
        data = dump[header_size + 12 * ncolors:]
        order = "<" if byte_order == 0 else ">"

        def channel(value, mask):
            shift = (mask & -mask).bit_length() - 1
            return (value & mask) >> shift

        pixels = []
        for row in range(height):
            line = data[row * bytes_per_line:row * bytes_per_line + 4 * width]
            for (value,) in struct.iter_unpack(order + "I", line):
                pixels.append((channel(value, red_mask), channel(value, green_mask),
                               channel(value, blue_mask)))
        return cls(width, height, pixels)

    def colours(self):
        return set(self.pixels)

    def count(self, predicate):
        return sum(1 for p in self.pixels if predicate(p))

    def save_png(self, name):
        """Keeps the picture under the build directory for a person to look
        at; returns its path."""
        os.makedirs(ARTEFACTS, exist_ok=True)
        path = os.path.join(ARTEFACTS, name + ".png")
        raw = bytearray()
        for row in range(self.height):
            raw.append(0)
            for r, g, b in self.pixels[row * self.width:(row + 1) * self.width]:
                raw += bytes((r, g, b))

        def chunk(kind, body):
            return (struct.pack(">I", len(body)) + kind + body +
                    struct.pack(">I", zlib.crc32(kind + body)))

        with open(path, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n")
            f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", self.width,
                                               self.height, 8, 2, 0, 0, 0)))
            f.write(chunk(b"IDAT", zlib.compress(bytes(raw), 9)))
            f.write(chunk(b"IEND", b""))
        return path
