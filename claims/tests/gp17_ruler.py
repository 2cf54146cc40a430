#!/usr/bin/env python3
"""The ruler: measures the calibration box printed on the first page of a PDF, as a
user measures it on paper, from a pdftoppm render.

Usage: gp17_ruler.py PDF
Prints "width height left top" in millimetres (outer edges of the box's lines, one
decimal), the box being the outermost dark pixels of the page.
"""
import subprocess
import sys
import tempfile

DPI = 600


def main():
    with tempfile.TemporaryDirectory() as folder:
        subprocess.run(["pdftoppm", "-r", str(DPI), "-gray", "-singlefile", "-f", "1", "-l", "1", sys.argv[1],
                        folder + "/page"], check=True)
        with open(folder + "/page.pgm", "rb") as f:
            data = f.read()
    parts = data.split(maxsplit=4)
    width, height = int(parts[1]), int(parts[2])
    pixels = parts[4][:width * height]
    dark = bytes(1 if v < 224 else 0 for v in range(256))
    marks = pixels.translate(dark)
    xs, ys = [], []
    for y in range(height):
        row = marks[y * width:(y + 1) * width]
        first = row.find(1)
        if first < 0:
            continue
        xs += [first, row.rfind(1)]
        ys.append(y)
    if not xs:
        print("no box found", file=sys.stderr)
        return 1
    mm = 25.4 / DPI
    left, right, top, bottom = min(xs), max(xs) + 1, min(ys), max(ys) + 1
    print("%.1f %.1f %.1f %.1f" % ((right - left) * mm, (bottom - top) * mm, left * mm, top * mm))
    return 0


if __name__ == "__main__":
    sys.exit(main())
