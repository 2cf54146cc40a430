#!/usr/bin/env python3
"""Writes the set-up wizard's pictures as XPM images: the 49 by 49 logo in its caption
panel and the 163 by 313 picture down its left side. Run from this folder after
changing a shape."""

CODES = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789#$%&*+=-"


def tooth(x, y):
    """True inside a molar outline drawn in the square -1..1 (y grows downwards)."""
    if y <= 0.15:
        inside = (x / 0.82) ** 2 + ((y + 0.15) / 0.75) ** 2 <= 1 or (abs(x) <= 0.82 and -0.15 <= y)
        notch = x ** 2 + ((y + 0.95) / 0.9) ** 2 <= 0.09
        return inside and not notch and y >= -0.85
    if y <= 0.92:
        t = (y - 0.15) / 0.77
        half = 0.36 * (1 - t) + 0.07
        return abs(x - 0.42 * (1 - 0.3 * t)) <= half or abs(x + 0.42 * (1 - 0.3 * t)) <= half
    return False


def mix(a, b, t):
    return tuple(round(a[i] + (b[i] - a[i]) * t) for i in range(3))


def write_xpm(name, pixels):
    colours = sorted(set(c for row in pixels for c in row))
    assert len(colours) <= len(CODES)
    code = {c: CODES[i] for i, c in enumerate(colours)}
    h, w = len(pixels), len(pixels[0])
    lines = ["/* XPM */", "static const char* %s[] = {" % name, '"%d %d %d 1",' % (w, h, len(colours))]
    lines += ['"%s c #%02X%02X%02X",' % (code[c], *c) for c in colours]
    rows = ["".join(code[c] for c in row) for row in pixels]
    lines += ['"%s"%s' % (r, "," if i < h - 1 else "") for i, r in enumerate(rows)]
    lines.append("};")
    with open(name + ".xpm", "w") as f:
        f.write("\n".join(lines) + "\n")


NAVY = (0, 0, 128)
SKY = (170, 200, 240)
WHITE = (255, 255, 255)


def logo():
    size = 49
    pixels = []
    for j in range(size):
        row = []
        for i in range(size):
            # A navy disc with the tooth in white; outside the disc the panel's white.
            dx, dy = (i - 24) / 23.5, (j - 24) / 23.5
            if dx * dx + dy * dy > 1:
                row.append(WHITE)
            elif tooth(dx / 0.68, dy / 0.68 + 0.05):
                row.append(WHITE)
            else:
                row.append(mix(NAVY, (40, 80, 190), (j / size)))
        pixels.append(row)
    return pixels


def side():
    w, h, bands = 163, 313, 24
    pixels = []
    for j in range(h):
        band = min(bands - 1, j * bands // h)
        back = mix(NAVY, SKY, band / (bands - 1))
        glow = mix(back, WHITE, 0.55)
        row = []
        for i in range(w):
            x, y = (i - 81) / 62, (j - 190) / 62
            row.append(glow if tooth(x, y) else back)
        pixels.append(row)
    return pixels


write_xpm("WizardLogo", logo())
write_xpm("WizardSide", side())
