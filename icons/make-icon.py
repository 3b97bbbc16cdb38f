#!/usr/bin/env python3
"""Draws the Kivora logo and writes icons/icon.ico: six 32-bit PNG images, 16 to 256 px square.

    icons/make-icon.py                 rewrite icons/icon.ico
    icons/make-icon.py --png FILE SIZE also write the logo as one PNG of SIZE px

Standard library only, so the icon can be rebuilt anywhere Python runs.
"""
import os
import struct
import sys
import zlib

SIZES = (16, 32, 48, 64, 128, 256)
SAMPLES = 4  # per axis, for anti-aliased edges

VIOLET = (124, 92, 255)
CYAN = (34, 211, 238)
INK = (250, 250, 255)

# The letter K, in a unit square (x right, y down).
STEM = [(0.27, 0.22), (0.41, 0.22), (0.41, 0.78), (0.27, 0.78)]
UPPER_ARM = [(0.41, 0.46), (0.61, 0.22), (0.77, 0.22), (0.50, 0.54), (0.41, 0.62)]
LOWER_ARM = [(0.47, 0.50), (0.57, 0.42), (0.78, 0.78), (0.62, 0.78)]


def inside_polygon(x, y, points):
    inside = False
    j = len(points) - 1
    for i, (xi, yi) in enumerate(points):
        xj, yj = points[j]
        if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
            inside = not inside
        j = i
    return inside


def inside_rounded_square(x, y, margin=0.03, radius=0.23):
    lo, hi = margin, 1 - margin
    if not (lo <= x <= hi and lo <= y <= hi):
        return False
    cx = min(max(x, lo + radius), hi - radius)
    cy = min(max(y, lo + radius), hi - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def sample(x, y):
    """Colour and coverage of one point: the gradient tile with the letter on top."""
    if not inside_rounded_square(x, y):
        return None
    if any(inside_polygon(x, y, shape) for shape in (STEM, UPPER_ARM, LOWER_ARM)):
        return INK
    t = (x + y) / 2
    return tuple(round(a + (b - a) * t) for a, b in zip(VIOLET, CYAN))


def render(size):
    rows = []
    for py in range(size):
        row = bytearray([0])  # PNG filter: none
        for px in range(size):
            r = g = b = hits = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    colour = sample((px + (sx + 0.5) / SAMPLES) / size, (py + (sy + 0.5) / SAMPLES) / size)
                    if colour:
                        r, g, b, hits = r + colour[0], g + colour[1], b + colour[2], hits + 1
            if hits:
                row += bytes((r // hits, g // hits, b // hits, round(255 * hits / SAMPLES ** 2)))
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return png(size, b"".join(rows))


def png(size, raw):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def ico(images):
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        edge = 0 if size == 256 else size  # 0 stands for 256 in the directory
        out += struct.pack("<BBBBHHII", edge, edge, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(data for _, data in images)


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    if len(argv) == 3 and argv[0] == "--png":
        with open(argv[1], "wb") as f:
            f.write(render(int(argv[2])))
    elif argv:
        sys.exit(__doc__)
    with open(os.path.join(here, "icon.ico"), "wb") as f:
        f.write(ico([(size, render(size)) for size in SIZES]))


if __name__ == "__main__":
    main(sys.argv[1:])
