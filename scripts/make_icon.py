#!/usr/bin/env python3
"""Draws the window icon, assets/icon.png: a 256 x 256 RGBA image of an orange shield with a
ring and a dot (a watching eye) on a dark rounded square. Standard library only."""
import math
import struct
import sys
import zlib

SIZE = 256


def rounded_square(x, y, radius=44, margin=8):
    lo, hi = margin + radius, SIZE - 1 - margin - radius
    dx = max(lo - x, 0, x - hi)
    dy = max(lo - y, 0, y - hi)
    return math.hypot(dx, dy) <= radius


def in_shield(x, y):
    cx, top, bottom, half = 127.5, 40, 222, 76
    if y < top or y > bottom:
        return False
    if y < 150:
        return abs(x - cx) <= half
    # The lower part narrows along a curve to the point.
    t = (y - 150) / (bottom - 150)
    return abs(x - cx) <= half * math.sqrt(max(0.0, 1 - t * t))


def pixel(x, y):
    if not rounded_square(x, y):
        return (0, 0, 0, 0)
    if in_shield(x, y):
        shade = 1.0 - 0.35 * (y - 40) / 182
        base = (int(229 * shade), int(66 * shade), int(28 * shade), 255)
        r = math.hypot(x - 127.5, y - 118)
        if 34 <= r <= 46 or r <= 14:
            return (240, 240, 240, 255)
        return base
    return (24, 24, 28, 255)


def png(width, height, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + bytes(c for px in row for c in px) for row in rows)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def main():
    rows = [[pixel(x, y) for x in range(SIZE)] for y in range(SIZE)]
    out = sys.argv[1] if len(sys.argv) > 1 else "assets/icon.png"
    with open(out, "wb") as f:
        f.write(png(SIZE, SIZE, rows))


if __name__ == "__main__":
    main()
