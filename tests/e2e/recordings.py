"""Recordings for the window tests, written byte for byte."""

import struct


def header(name, width, height):
    return b"KASPUL01" + bytes([len(name)]) + name.encode() + struct.pack("<HH", width, height)


def record(delay, x, y, w, h, pixels):
    assert len(pixels) == w * h
    return (b"REC" + bytes([len(delay)]) + delay.encode() + b"\0" +
            struct.pack("<HHHH", x, y, w, h) + b"\0" + pixels)


def solid(delay, x, y, w, h, gray):
    return record(delay, x, y, w, h, bytes([gray]) * (w * h))
