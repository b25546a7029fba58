#!/usr/bin/env python3
"""The indented code blocks of a Markdown file between two markers, as the reader copies them.

Usage: doc_blocks.py FILE FROM TO

Prints each block found after the first line holding FROM and before the next line holding TO,
without its four spaces of indentation, each block ended by a NUL character. Fails when either
marker is missing, so that a test reading a document notices the document changed.
"""
import sys


def blocks(lines):
    found, block, previous_blank = [], None, True
    for line in lines:
        blank = not line.strip()
        if block is not None:
            if blank:
                block.append("")
            elif line.startswith("    "):
                block.append(line[4:])
            else:
                found.append(block)
                block = None
        elif previous_blank and line.startswith("    ") and not blank:
            block = [line[4:]]
        previous_blank = blank
    if block is not None:
        found.append(block)
    return ["\n".join(b).strip("\n") + "\n" for b in found]


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    path, start, end = sys.argv[1:]
    with open(path, encoding="utf-8") as file:
        lines = file.read().splitlines()
    first = next((i for i, line in enumerate(lines) if start in line), None)
    if first is None:
        sys.exit(f"{path} has no line holding {start!r}")
    last = next((i for i in range(first + 1, len(lines)) if end in lines[i]), None)
    if last is None:
        sys.exit(f"{path} has no line holding {end!r} after {start!r}")
    for block in blocks(lines[first + 1:last]):
        sys.stdout.write(block + "\0")


main()
