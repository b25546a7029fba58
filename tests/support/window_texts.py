#!/usr/bin/python3
"""Prints what a screen reader finds in a program's window, one item a line. Waits up to 20
seconds for a window of that title on the accessibility bus.

Usage: window_texts.py [--pid PID] TITLE [labels|edits|rows]

  labels  the names of its labels (the default): a message box's text, say
  edits   each text input as "caption=text", the caption being what its label says
  rows    each row of its grid as the cells' texts joined by "|", top to bottom

--pid picks the window of that process when several programs show the same title."""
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


def find_window(title, pid):
    desktop = Atspi.get_desktop(0)
    for a in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(a)
        if app is None or (pid is not None and app.get_process_id() != pid):
            continue
        for w in range(app.get_child_count()):
            window = app.get_child_at_index(w)
            if window is not None and window.get_name() == title:
                return window
    return None


def labels(window):
    return [n.get_name() for n in nodes(window) if n.get_role() == Atspi.Role.LABEL and n.get_name()]


def edits(window):
    return [f"{n.get_name()}={Atspi.Text.get_text(n, 0, -1)}" for n in nodes(window)
            if n.get_role() in (Atspi.Role.TEXT, Atspi.Role.ENTRY)]


def rows(window):
    all_nodes = list(nodes(window))
    width = sum(1 for n in all_nodes if n.get_role() == Atspi.Role.TABLE_COLUMN_HEADER)
    cells = [n.get_name() for n in all_nodes if n.get_role() == Atspi.Role.TABLE_CELL]
    if width == 0:
        return []
    return ["|".join(cells[i:i + width]) for i in range(0, len(cells), width)]


def main():
    args = sys.argv[1:]
    pid = None
    if len(args) >= 2 and args[0] == "--pid":
        pid = int(args[1])
        args = args[2:]
    readers = {"labels": labels, "edits": edits, "rows": rows}
    if len(args) not in (1, 2) or (len(args) == 2 and args[1] not in readers):
        print(__doc__, file=sys.stderr)
        return 2
    title = args[0]
    read = readers[args[1] if len(args) == 2 else "labels"]
    end = time.monotonic() + 20
    while time.monotonic() < end:
        try:
            window = find_window(title, pid)
            if window is not None:
                for line in read(window):
                    print(line)
                return 0
        except gi.repository.GLib.Error:
            pass  # the window went away while it was being read, or the bus is not up yet
        time.sleep(0.2)
    print(f"no window titled {title!r} on the accessibility bus", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
