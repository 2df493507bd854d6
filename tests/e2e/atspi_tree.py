"""Prints, as JSON, what a screen reader sees on the accessibility bus that
DBUS_SESSION_BUS_ADDRESS leads to: each application's tree of accessible
objects, with their roles, names, texts and whether they hold the focus.

Run by Debian's python3 (python3-gi, gir1.2-atspi-2.0); exits 1 when the bus
does not answer."""

import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

# Bounds on what one peer can make us walk.
MAX_DEPTH = 16
MAX_CHILDREN = 64


def describe(accessible, depth):
    node = {"role": accessible.get_role_name(), "name": accessible.get_name()}
    states = accessible.get_state_set()
    node["focused"] = states.contains(Atspi.StateType.FOCUSED)
    text = accessible.get_text_iface()
    if text is not None:
        node["text"] = Atspi.Text.get_text(text, 0, Atspi.Text.get_character_count(text))
    if depth < MAX_DEPTH:
        count = min(accessible.get_child_count(), MAX_CHILDREN)
        node["children"] = [describe(accessible.get_child_at_index(i), depth + 1)
                            for i in range(count)]
    return node


def main():
    # Milliseconds: no call waits long on an application that stopped.
    Atspi.set_timeout(2000, 5000)
    try:
        desktop = Atspi.get_desktop(0)
        apps = []
        for i in range(min(desktop.get_child_count(), MAX_CHILDREN)):
            app = desktop.get_child_at_index(i)
            if app is not None:
                apps.append(describe(app, 0))
    except gi.repository.GLib.Error as error:
        print(error, file=sys.stderr)
        return 1
    json.dump(apps, sys.stdout)
    return 0


if __name__ == "__main__":
    sys.exit(main())
