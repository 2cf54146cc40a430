#!/usr/bin/env python3
"""Writes the charting page's pictures as PNG files: ButtonFace.png, the 32x32 face
of a treatment button, and AllIcons.png, the sheet of 240 chart icons (32x32 tiles,
10 a row, read row by row) drawn on the chart's teeth and the buttons. Magenta
(#FF00FF) is the transparent colour of both. Run from this folder after changing a
shape; needs nothing beyond the standard library."""

import struct
import zlib

T = 32
MAGENTA = (255, 0, 255)


def write_png(name, width, height, pixel):
    raw = bytearray()
    for y in range(height):
        raw.append(0)
        for x in range(width):
            raw.extend(pixel(x, y))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    png += chunk(b"IEND", b"")
    with open(name, "wb") as f:
        f.write(png)


# The materials and marks, one colour per column of the sheet.
COLOURS = [
    (128, 128, 128),  # amalgam
    (255, 255, 224),  # composite
    (0, 160, 255),    # glass ionomer
    (255, 215, 0),    # gold
    (0, 128, 0),      # planned green
    (200, 0, 0),      # red
    (0, 0, 160),      # navy
    (128, 0, 128),    # purple
    (255, 128, 0),    # orange
    (0, 0, 0),        # black
]
OUTLINE = (0, 0, 0)


def inside_shape(shape, x, y):
    """True when (x, y) of a tile lies on the shape; shapes 0 to 23, one per row."""
    cx, cy = x - 15.5, y - 15.5
    r2 = cx * cx + cy * cy
    kind = shape % 12
    small = shape >= 12  # the second half of the sheet: the same marks, smaller
    s = 0.6 if small else 1.0
    if kind == 0:   # filled disc
        return r2 <= (11 * s) ** 2
    if kind == 1:   # ring
        return (8 * s) ** 2 <= r2 <= (12 * s) ** 2
    if kind == 2:   # occlusal square
        return abs(cx) <= 8 * s and abs(cy) <= 8 * s
    if kind == 3:   # mesial bar (left)
        return 4 <= x <= 11 and 6 <= y <= 25 if not small else 6 <= x <= 10 and 10 <= y <= 21
    if kind == 4:   # distal bar (right)
        return 20 <= x <= 27 and 6 <= y <= 25 if not small else 21 <= x <= 25 and 10 <= y <= 21
    if kind == 5:   # buccal band (top)
        return 4 <= y <= 10 and 5 <= x <= 26 if not small else 7 <= y <= 11 and 9 <= x <= 22
    if kind == 6:   # lingual band (bottom)
        return 21 <= y <= 27 and 5 <= x <= 26 if not small else 20 <= y <= 24 and 9 <= x <= 22
    if kind == 7:   # crown outline
        return (abs(cx) <= 12 * s and abs(cy) <= 12 * s) and not (abs(cx) <= 9 * s and abs(cy) <= 9 * s)
    if kind == 8:   # triangle pointing up
        return 4 <= y <= 27 and abs(cx) <= (y - 4) * 0.5 * s + (0 if not small else 2)
    if kind == 9:   # diamond
        return abs(cx) + abs(cy) <= 12 * s
    if kind == 10:  # cross (plus)
        return (abs(cx) <= 2.5 and abs(cy) <= 12 * s) or (abs(cy) <= 2.5 and abs(cx) <= 12 * s)
    # 11: diagonal slash
    return abs(cx - cy) <= 3 and abs(cx) <= 12 * s


def missing_mark(x, y):
    """Tile 28: the missing-tooth mark, a black cross from corner to corner."""
    cx, cy = x - 15.5, y - 15.5
    return abs(cx) <= 13 and (abs(cx - cy) <= 2 or abs(cx + cy) <= 2)


def sheet_pixel(x, y):
    tile = (y // T) * 10 + x // T
    tx, ty = x % T, y % T
    if tile == 28:
        return bytes((0, 0, 0) if missing_mark(tx, ty) else MAGENTA)
    shape, colour = tile // 10, COLOURS[tile % 10]
    if not inside_shape(shape, tx, ty):
        return bytes(MAGENTA)
    # A one-pixel outline where a neighbour lies outside the shape.
    edge = any(not inside_shape(shape, tx + dx, ty + dy) for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)))
    return bytes(OUTLINE if edge and colour != OUTLINE else colour)


def face_pixel(x, y):
    """A raised button face: light top and left edges, dark bottom and right."""
    if x == 0 or y == 0:
        return bytes((255, 255, 255))
    if x == T - 1 or y == T - 1:
        return bytes((64, 64, 64))
    if x == T - 2 or y == T - 2:
        return bytes((160, 160, 160))
    return bytes((212, 208, 200))


write_png("AllIcons.png", 10 * T, 24 * T, sheet_pixel)
write_png("ButtonFace.png", T, T, face_pixel)
