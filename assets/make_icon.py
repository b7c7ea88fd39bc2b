#!/usr/bin/env python3
"""Draws the program icon, assets/icon.png: 1024 x 1024 RGBA, the theme's colours.

A dark panel with its top-right corner cut off (the primary button's shape) and a cyan
outline, a cyan ring open to the right, a yellow square at its centre and a yellow accent bar.
Every shape is a signed distance in pixels; coverage is 0.5 - distance, clamped, which gives
one pixel of anti-aliasing without supersampling.

Run: python3 assets/make_icon.py [output path]
"""
import math
import struct
import sys
import zlib

SIZE = 1024
WINDOW = (14, 16, 24)
CYAN = (45, 244, 255)
YELLOW = (252, 238, 10)


def panel_distance(x, y):
    # Square 64..960 with the top-right corner cut by a 45-degree edge 180 px from the corner.
    lo, hi, cut = 64.0, 960.0, 180.0
    d = max(lo - x, x - hi, lo - y, y - hi)
    # Half-plane of the cut: x - y > hi - lo - cut (relative to the top-right corner).
    d_cut = ((x - lo) - (y - lo) - (hi - lo - cut)) / math.sqrt(2.0)
    return max(d, d_cut)


def ring_distance(x, y):
    cx, cy, r_out, r_in = 512.0, 540.0, 300.0, 205.0
    dx, dy = x - cx, y - cy
    r = math.hypot(dx, dy)
    d = max(r - r_out, r_in - r)
    # Opening on the right between -38 and +38 degrees.
    angle = math.atan2(dy, dx)
    gap = math.radians(38.0)
    if -gap < angle < gap:
        # Distance to the nearer gap edge line (through the centre at +-gap).
        edge = min(abs(-math.sin(gap) * dx + math.cos(gap) * dy), abs(math.sin(gap) * dx + math.cos(gap) * dy))
        d = max(d, edge)
    return d


def box_distance(x, y, x0, y0, x1, y1):
    return max(x0 - x, x - x1, y0 - y, y - y1)


def cover(d):
    return min(1.0, max(0.0, 0.5 - d))


def blend(dst, src, a):
    return tuple(s * a + t * (1.0 - a) for s, t in zip(src, dst))


def pixel(x, y):
    px, py = x + 0.5, y + 0.5
    d_panel = panel_distance(px, py)
    a_panel = cover(d_panel)
    if a_panel <= 0.0:
        return (0, 0, 0, 0)
    color = WINDOW
    # Cyan outline 20 px wide just inside the panel's edge.
    color = blend(color, CYAN, cover(max(d_panel, -20.0 - d_panel)))
    color = blend(color, CYAN, cover(ring_distance(px, py)))
    color = blend(color, YELLOW, cover(box_distance(px, py, 462, 490, 562, 590)))
    color = blend(color, YELLOW, cover(box_distance(px, py, 120, 872, 440, 896)))
    color = blend(color, YELLOW, cover(box_distance(px, py, 860, 872, 904, 896)))
    return (round(color[0]), round(color[1]), round(color[2]), round(255 * a_panel))


def png(width, height, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "assets/icon.png"
    rows = []
    for y in range(SIZE):
        rows.append(bytes(c for x in range(SIZE) for c in pixel(x, y)))
    with open(out, "wb") as f:
        f.write(png(SIZE, SIZE, rows))


if __name__ == "__main__":
    main()
