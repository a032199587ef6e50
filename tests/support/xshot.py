#!/usr/bin/env python3
"""Writes a PNG of an X window (default: the root window) of $DISPLAY.

    xshot.py OUT.png [WINDOW-ID]
    xshot.py --changes X Y W H TRIES MS OUT-PREFIX

The second form looks at a rectangle of the root window every MS ms, at
most TRIES times, until two looks differ: it prints "CHANGED" and writes
the two as OUT-PREFIX-1.png and OUT-PREFIX-2.png, or prints "SAME".

Needs only libX11 (through ctypes) and the standard library; for tests that
look at the real program under Xvfb.
"""
import ctypes
import ctypes.util
import struct
import sys
import zlib


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int),
                ("red_mask", ctypes.c_ulong), ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong)]


class XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", ctypes.c_ulong), ("cls", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


def grab(window_id=None, area=None):
    x = ctypes.CDLL(ctypes.util.find_library("X11"))
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XGetImage.restype = ctypes.POINTER(XImage)
    x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                            ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(XWindowAttributes)]
    d = x.XOpenDisplay(None)
    if not d:
        raise SystemExit("xshot: cannot open the display")
    w = window_id if window_id else x.XDefaultRootWindow(d)
    attrs = XWindowAttributes()
    x.XGetWindowAttributes(d, w, ctypes.byref(attrs))
    left, top, width, height = area if area else (0, 0, attrs.width, attrs.height)
    img = x.XGetImage(d, w, left, top, width, height, 0xFFFFFFFF, 2).contents
    rows = bytearray()
    for y in range(img.height):
        rows.append(0)
        line = ctypes.string_at(ctypes.addressof(img.data.contents) + y * img.bytes_per_line, img.width * 4)
        for i in range(0, len(line), 4):
            b, g, r = line[i], line[i + 1], line[i + 2]
            rows += bytes((r, g, b))
    return img.width, img.height, bytes(rows)


def png(path, width, height, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 6))
                + chunk(b"IEND", b""))


def changes(area, tries, ms, prefix):
    import time
    first = grab(None, area)
    for _ in range(tries):
        time.sleep(ms / 1000.0)
        now = grab(None, area)
        if now[2] != first[2]:
            png(prefix + "-1.png", *first)
            png(prefix + "-2.png", *now)
            return "CHANGED"
    return "SAME"


if __name__ == "__main__":
    if sys.argv[1] == "--changes":
        x, y, w, h, tries, ms = (int(v) for v in sys.argv[2:8])
        print(changes((x, y, w, h), tries, ms, sys.argv[8]))
    else:
        wid = int(sys.argv[2], 0) if len(sys.argv) > 2 else None
        png(sys.argv[1], *grab(wid))
