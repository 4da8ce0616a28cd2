#!/usr/bin/env python3
"""Draws the program icon, a rounded square with a "V", into a multi-size .ico file.

The 16, 32 and 48 pixel images are 32-bit bitmaps; the 256 pixel image is stored as PNG, as
Windows expects for that size. Usage: make_icon.py OUTPUT.ico
"""
import math
import struct
import sys
import zlib

SIZES = (16, 32, 48, 256)
SAMPLES = 4  # per axis, for smooth edges

TOP_COLOUR = (0x2E, 0xC4, 0xB6)
BOTTOM_COLOUR = (0x3A, 0x4F, 0xD8)
MARK_COLOUR = (0xFF, 0xFF, 0xFF)

# In units of the icon's side.
MARGIN = 0.03
CORNER_RADIUS = 0.22
V_POINTS = ((0.28, 0.27), (0.50, 0.74), (0.72, 0.27))
V_HALF_WIDTH = 0.065


def inside_rounded_square(x, y):
    low, high = MARGIN + CORNER_RADIUS, 1.0 - MARGIN - CORNER_RADIUS
    dx = max(low - x, 0.0, x - high)
    dy = max(low - y, 0.0, y - high)
    if x < MARGIN or x > 1.0 - MARGIN or y < MARGIN or y > 1.0 - MARGIN:
        return False
    return dx * dx + dy * dy <= CORNER_RADIUS * CORNER_RADIUS


def distance_to_segment(x, y, a, b):
    ax, ay = a
    bx, by = b
    vx, vy = bx - ax, by - ay
    t = ((x - ax) * vx + (y - ay) * vy) / (vx * vx + vy * vy)
    t = min(1.0, max(0.0, t))
    return math.hypot(x - (ax + t * vx), y - (ay + t * vy))


def on_mark(x, y):
    return any(distance_to_segment(x, y, V_POINTS[i], V_POINTS[i + 1]) <= V_HALF_WIDTH
               for i in range(len(V_POINTS) - 1))


def render(size):
    """Rows of (r, g, b, a) tuples, top row first."""
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            covered = marked = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = (px + (sx + 0.5) / SAMPLES) / size
                    y = (py + (sy + 0.5) / SAMPLES) / size
                    if inside_rounded_square(x, y):
                        covered += 1
                        if on_mark(x, y):
                            marked += 1
            if covered == 0:
                row.append((0, 0, 0, 0))
                continue
            t = (py + 0.5) / size
            base = [round(TOP_COLOUR[i] + (BOTTOM_COLOUR[i] - TOP_COLOUR[i]) * t) for i in range(3)]
            share = marked / covered
            colour = [round(base[i] + (MARK_COLOUR[i] - base[i]) * share) for i in range(3)]
            alpha = round(255 * covered / (SAMPLES * SAMPLES))
            row.append((colour[0], colour[1], colour[2], alpha))
        rows.append(row)
    return rows


def bitmap_image(size, rows):
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = bytearray()
    for row in reversed(rows):
        for r, g, b, a in row:
            pixels += bytes((b, g, r, a))
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        line = bytearray(mask_stride)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                line[x // 8] |= 0x80 >> (x % 8)
        mask += line
    return header + bytes(pixels) + bytes(mask)


def png_chunk(kind, data):
    return (struct.pack(">I", len(data)) + kind + data +
            struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))


def png_image(size, rows):
    raw = bytearray()
    for row in rows:
        raw.append(0)
        for pixel in row:
            raw += bytes(pixel)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) +
            png_chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + png_chunk(b"IEND", b""))


def icon_file(sizes):
    images = []
    for size in sizes:
        rows = render(size)
        images.append(png_image(size, rows) if size >= 256 else bitmap_image(size, rows))
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = len(directory) + 16 * len(images)
    entries = bytearray()
    for size, data in zip(sizes, images):
        side = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return directory + bytes(entries) + b"".join(images)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_icon.py OUTPUT.ico")
    with open(sys.argv[1], "wb") as out:
        out.write(icon_file(SIZES))


if __name__ == "__main__":
    main()
