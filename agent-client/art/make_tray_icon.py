#!/usr/bin/env python3
"""Draws the status-bar icon: a printer in black on transparency, 64 x 64.

The menu bar tints a template image itself, so only the alpha channel
carries the drawing. The strokes follow the sidebar's printer icon, drawn on
a 24-unit grid, a little bolder so that they hold at menu-bar size.

    python3 agent-client/art/make_tray_icon.py agent-client/art/tray_icon.png
"""
import math
import struct
import sys
import zlib

SIZE = 64
GRID = 24.0
STROKE = 2.0  # in grid units
SAMPLES = 4   # per pixel side

# Polylines in grid units: the paper tray, the body, the printed sheet, the lamp.
LINES = [
    [(7, 8), (7, 3), (17, 3), (17, 8)],
    [(7, 17), (4, 17), (4, 9), (20, 9), (20, 17), (17, 17)],
    [(7, 14), (17, 14), (17, 21), (7, 21), (7, 14)],
    [(16, 11.5), (17, 11.5)],
]


def segments():
    for line in LINES:
        for a, b in zip(line, line[1:]):
            yield a, b


def distance(px, py, a, b):
    ax, ay = a
    bx, by = b
    dx, dy = bx - ax, by - ay
    t = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)
    t = max(0.0, min(1.0, t))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def coverage(x, y, segs):
    hits = 0
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            gx = (x + (sx + 0.5) / SAMPLES) * GRID / SIZE
            gy = (y + (sy + 0.5) / SAMPLES) * GRID / SIZE
            if any(distance(gx, gy, a, b) <= STROKE / 2 for a, b in segs):
                hits += 1
    return hits / (SAMPLES * SAMPLES)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png(rows):
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)  # 8-bit RGBA
    raw = b"".join(b"\x00" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) +
            chunk(b"IEND", b""))


def main():
    segs = list(segments())
    rows = []
    for y in range(SIZE):
        row = bytearray()
        for x in range(SIZE):
            alpha = round(coverage(x, y, segs) * 255)
            row += bytes((0, 0, 0, alpha))
        rows.append(bytes(row))
    with open(sys.argv[1], "wb") as out:
        out.write(png(rows))


if __name__ == "__main__":
    main()
