#!/usr/bin/env python3
"""Draws the agent's logo: a blue rounded tile holding a white ring with a
sheet of paper leaving it, on a transparent ground. Writes a 1024 x 1024
8-bit RGBA PNG with nothing but the standard library.

    python3 agent-client/art/make_logo.py agent-client/art/logo.png
"""
import math
import struct
import sys
import zlib

SIZE = 1024


def coverage(d):
    """Pixel coverage of a shape from the signed distance at the pixel centre
    (negative inside): a one-pixel ramp across the edge."""
    return min(1.0, max(0.0, 0.5 - d))


def rounded_rect(x, y, left, top, right, bottom, radius):
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    if left + radius <= x <= right - radius or top + radius <= y <= bottom - radius:
        dx = max(left - x, x - right, 0.0)
        dy = max(top - y, y - bottom, 0.0)
        if dx == 0.0 and dy == 0.0:
            return max(left - x, x - right, top - y, y - bottom)
        return math.hypot(dx, dy)
    return math.hypot(x - cx, y - cy) - radius


def over(dst, src, a):
    """Source colour src with alpha a composited over the straight-alpha dst."""
    if a <= 0.0:
        return dst
    r, g, b, da = dst
    oa = a + da * (1.0 - a)
    if oa <= 0.0:
        return (0.0, 0.0, 0.0, 0.0)
    mix = lambda s, d: (s * a + d * da * (1.0 - a)) / oa
    return (mix(src[0], r), mix(src[1], g), mix(src[2], b), oa)


def pixel(x, y):
    px = (0.0, 0.0, 0.0, 0.0)
    # The tile: a vertical blue gradient.
    t = y / (SIZE - 1)
    top, bottom = (0.20, 0.47, 1.00), (0.09, 0.23, 0.66)
    tile = tuple(a + (b - a) * t for a, b in zip(top, bottom))
    px = over(px, tile, coverage(rounded_rect(x, y, 64, 64, 960, 960, 208)))
    # The ring.
    r = math.hypot(x - 512, y - 472)
    px = over(px, (1.0, 1.0, 1.0), coverage(abs(r - 236) - 62))
    # The sheet leaving the ring downwards, with a gap cut around it.
    gap = rounded_rect(x, y, 380, 560, 644, 860, 28)
    if gap < 0.5:
        px = over(px, tile, coverage(gap - 0.0))
    px = over(px, (1.0, 1.0, 1.0), coverage(rounded_rect(x, y, 412, 592, 612, 828, 16)))
    # Two text lines on the sheet.
    for line_top in (660, 724):
        px = over(px, tile, coverage(rounded_rect(x, y, 452, line_top, 572, line_top + 24, 12)))
    return px


def main(path):
    rows = bytearray()
    for y in range(SIZE):
        rows.append(0)
        for x in range(SIZE):
            r, g, b, a = pixel(x + 0.5, y + 0.5)
            rows += bytes((round(r * 255), round(g * 255), round(b * 255), round(a * 255)))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(rows), 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    main(sys.argv[1])
