"""Recordings for the window tests, written byte for byte."""

import os
import re
import struct

_HERE = os.path.dirname(os.path.abspath(__file__))


def _format_constant(name):
    """A text constant of recording/Format.h, where the program's own readers
    and writers take the layout from."""
    with open(os.path.join(_HERE, "..", "..", "recording", "Format.h"), encoding="utf-8") as f:
        found = re.search(r'\b%s = "([^"]*)";' % name, f.read())
    assert found, f"{name} not found in recording/Format.h"
    return found.group(1).encode()


MAGIC = _format_constant("magic")
MARKER = _format_constant("recordMarker")


def header(name, width, height):
    """`name` is text, or bytes as recorded."""
    if isinstance(name, str):
        name = name.encode()
    return MAGIC + bytes([len(name)]) + name + struct.pack("<HH", width, height)


def record(delay, x, y, w, h, pixels):
    assert len(pixels) == w * h
    return (MARKER + bytes([len(delay)]) + delay.encode() + b"\0" +
            struct.pack("<HHHH", x, y, w, h) + b"\0" + pixels)


def solid(delay, x, y, w, h, gray):
    return record(delay, x, y, w, h, bytes([gray]) * (w * h))


SCREEN_NAMES = os.path.join(_HERE, "..", "screen_names.tsv")


def _unescaped(field):
    return re.sub(rb"\\(\\|x[0-9a-fA-F]{2})",
                  lambda m: b"\\" if m.group(1) == b"\\" else bytes([int(m.group(1)[1:], 16)]),
                  field)


def screen_names():
    """(what, recorded bytes, caption text) of each case of the table of
    screen names that the window and probe tests share."""
    cases = []
    with open(SCREEN_NAMES, "rb") as table:
        for line in table.read().split(b"\n"):
            if not line or line.startswith(b"#"):
                continue
            what, recorded, caption, _table, _json = [_unescaped(f) for f in line.split(b"\t")]
            cases.append((what.decode(), recorded, caption.decode()))
    assert len(cases) >= 10, "the table of screen names is cut short"
    return cases
