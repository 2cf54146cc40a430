#!/usr/bin/env python3
"""Writes the calendar button glyphs and the drag-tab icon of the appointment book
as XPM images (Qt reads XPM natively). Run from this folder after changing a shape."""

ARROW_H = 9  # rows of one arrow head


def arrow(pointing_left):
    """One solid arrow head, ARROW_H rows high, (ARROW_H + 1) // 2 columns wide."""
    w = (ARROW_H + 1) // 2
    rows = []
    for r in range(ARROW_H):
        n = w - abs(r - ARROW_H // 2)
        row = "." * n + " " * (w - n)
        rows.append(row[::-1] if pointing_left else row)
    return rows


def glyph(pointing_left, heads):
    one = arrow(pointing_left)
    gap = " "
    rows = [gap.join([r] * heads) for r in one]
    return [" " + r + " " for r in rows]


def write_xpm(name, rows, colours):
    w, h = len(rows[0]), len(rows)
    lines = ["/* XPM */", "static const char* %s[] = {" % name,
             '"%d %d %d 1",' % (w, h, len(colours))]
    lines += ['"%s c %s",' % (k, v) for k, v in colours.items()]
    lines += ['"%s"%s' % (r, "," if i < h - 1 else "") for i, r in enumerate(rows)]
    lines.append("};")
    with open(name + ".xpm", "w") as f:
        f.write("\n".join(lines) + "\n")


arrows = {" ": "None", ".": "#000000"}
write_xpm("Calendar6Left", glyph(True, 2), arrows)
write_xpm("Calendar1Left", glyph(True, 1), arrows)
write_xpm("Calendar1Right", glyph(False, 1), arrows)
write_xpm("Calendar6Right", glyph(False, 2), arrows)

# The tab below a selected appointment: a grip that narrows downwards.
tab = [
    "............",
    ".@@@@@@@@@@.",
    ".@++++++++@.",
    ".@+......+@.",
    ".@++++++++@.",
    ".@+......+@.",
    ".@++++++++@.",
    " .@++++++@. ",
    "  .@++++@.  ",
    "   .@++@.   ",
    "    .@@.    ",
    "     ..     ",
]
write_xpm("ZDragTab", tab, {" ": "None", ".": "#000000", "@": "#FFFFFF", "+": "#C0C0C0"})
