#!/usr/bin/python3
"""Prints the texts a screen reader finds in a program's window, one a line: the names of its
labels, or with --cells those of its table cells (the grid's rows on screen). Waits up to 20
seconds for a window of that title on the accessibility bus.
Usage: window_texts.py TITLE [--cells]"""
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def nodes(node):
    yield node
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            yield from nodes(child)


def find_window(title):
    desktop = Atspi.get_desktop(0)
    for a in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(a)
        if app is None:
            continue
        for w in range(app.get_child_count()):
            window = app.get_child_at_index(w)
            if window is not None and window.get_name() == title:
                return window
    return None


def main():
    title = sys.argv[1]
    role = Atspi.Role.TABLE_CELL if sys.argv[2:] == ["--cells"] else Atspi.Role.LABEL
    end = time.monotonic() + 20
    while time.monotonic() < end:
        try:
            window = find_window(title)
        except gi.repository.GLib.Error:
            window = None
        if window is not None:
            for node in nodes(window):
                if node.get_role() == role and node.get_name():
                    print(node.get_name())
            return 0
        time.sleep(0.2)
    print(f"no window titled {title!r} on the accessibility bus", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
