"""Recordings for the window tests, written byte for byte.

The magic and the marker are the constants `magic` and `recordMarker` of
recording/Format.h, which every reader and writer in C++ takes them from.
"""

import struct

MAGIC = b"KASPUL01"
MARKER = b"REC"


def header(name, width, height):
    return MAGIC + bytes([len(name)]) + name.encode() + struct.pack("<HH", width, height)


def record(delay, x, y, w, h, pixels):
    assert len(pixels) == w * h
    return (MARKER + bytes([len(delay)]) + delay.encode() + b"\0" +
            struct.pack("<HHHH", x, y, w, h) + b"\0" + pixels)


def solid(delay, x, y, w, h, gray):
    return record(delay, x, y, w, h, bytes([gray]) * (w * h))
