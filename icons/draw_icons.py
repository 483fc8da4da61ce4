#!/usr/bin/env python3
"""Draws the program's icons from the product's logo mark into PNG files beside this script.

The mark on a 64-unit square: four brand-coloured squares of 27 units with corners rounded at
3.5, with the capital T cut through them. Run it again after changing the mark; the build
embeds the PNG files, not this script.
"""
import struct
import zlib
from pathlib import Path

BRAND = (0xFF, 0x5B, 0x1F)
SQUARES = [(4, 4), (33, 4), (4, 33), (33, 33)]
SQUARE_SIZE = 27
RADIUS = 3.5
# The letter: a bar across the top and a stem down the middle, within x 10..54, y 12..52.
LETTER = [(10, 12, 54, 22), (27, 12, 37, 52)]
SIZES = {"16x16": 16, "24x24": 24, "32x32": 32, "48x48": 48, "64x64": 64,
         "128x128": 128, "128x128@2x": 256}
SAMPLES = 4


def in_rounded_square(x, y, left, top):
    right, bottom = left + SQUARE_SIZE, top + SQUARE_SIZE
    if not (left <= x <= right and top <= y <= bottom):
        return False
    dx = max(left + RADIUS - x, 0, x - (right - RADIUS))
    dy = max(top + RADIUS - y, 0, y - (bottom - RADIUS))
    return dx * dx + dy * dy <= RADIUS * RADIUS


def in_mark(x, y):
    if any(l <= x <= r and t <= y <= b for l, t, r, b in LETTER):
        return False
    return any(in_rounded_square(x, y, l, t) for l, t in SQUARES)


def draw(size):
    rows = []
    scale = 64 / size
    for py in range(size):
        row = bytearray([0])  # filter type: none
        for px in range(size):
            hits = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = (px + (sx + 0.5) / SAMPLES) * scale
                    y = (py + (sy + 0.5) / SAMPLES) * scale
                    hits += in_mark(x, y)
            alpha = round(255 * hits / (SAMPLES * SAMPLES))
            row += bytes(BRAND) + bytes([alpha])
        rows.append(bytes(row))
    return b"".join(rows)


def png(size, pixels):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(pixels, 9)) + chunk(b"IEND", b""))


if __name__ == "__main__":
    here = Path(__file__).resolve().parent
    for name, size in SIZES.items():
        (here / f"{name}.png").write_bytes(png(size, draw(size)))
