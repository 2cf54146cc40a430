#!/usr/bin/env python3
"""Checks a GP17 printed to PDF against what each item of the form should hold.

The geometry of both forms is typed here from the forms' own tables (millimetres
from the top-left corner of the sheet), independently of the program. Text is read
with `pdftotext -bbox`, ink with a `pdftoppm` render.

Usage: gp17_check.py PDF EXPECT.json

EXPECT.json:
  {"layout": "june2013" or "before2013",
   "texts": {item: text as printed, one character per box, " " for an empty box},
   "checks": [check-box items that hold an "X"],
   "stamp": [lines of the dentist stamp] (optional; absent: the stamp is empty),
   "claimRows": [[code, [teeth]]] (june2013), "otherRows": [[code, value, free]],
   "teeth": the course's 40 tooth-type bytes (teeth 11-50), whose strikes are checked,
   "codes": [[chart, row, column, code]] (before2013 per-tooth codes)}
Every character must sit with its box centre within 0.3 mm of its box's centre;
every item holds nothing else; strikes, blocks and marks are ink in exactly their
cells. Exit status 1 and one line per fault on any breach.
"""
import json
import re
import subprocess
import sys
import tempfile

MM_PER_PT = 25.4 / 72
TOLERANCE = 0.3

# ---- June 2013 form -------------------------------------------------------------
# (name, left, top, boxes, box height)
J_TEXT = [
    ("Surname", 28.5, 19.5, 14, 5.25), ("Forename", 28.5, 26.5, 14, 5.25), ("DOB", 19.5, 34.0, 10, 5.25),
    ("SexMale", 83.5, 34.0, 1, 5.25), ("SexFemale", 93.5, 34.0, 1, 5.25), ("ChiNumber", 28.5, 41.5, 10, 5.25),
    ("PreviousSurname", 38.5, 49.0, 12, 5.25), ("Address1", 28.5, 56.0, 14, 5.25),
    ("Address2", 28.5, 62.5, 14, 5.25), ("Address3", 28.5, 69.0, 14, 5.25), ("Postcode", 28.5, 75.5, 8, 5.25),
    ("CpitnUpper", 158.5, 75.2, 3, 5.25), ("CpitnLower", 187.5, 75.2, 3, 5.25),
    ("SmallRadiographs", 151.5, 114.0, 2, 4.5), ("Referral", 151.5, 126.5, 2, 4.5),
    ("TotalPounds", 171.5, 215.5, 4, 5.25), ("TotalPence", 194.5, 215.5, 2, 5.25),
]
# Dates: day 2 boxes at left, month 2 at left + 14, year 4 at left + 28.
J_DATES = [("RegistrationDate", 156.0, 56.5), ("CompletionDate", 156.0, 64.5)]
J_CHECKS = [
    ("SpecialNeeds", 199.2, 85.0), ("Exam", 157.0, 95.0), ("ExtensiveExam", 199.2, 95.0),
    ("ScaleAndPolish", 157.0, 101.0), ("Periodontal", 199.2, 101.0), ("SpecialTraysUpper", 157.0, 107.0),
    ("SpecialTraysLower", 199.2, 107.0), ("Assessment", 199.2, 114.0), ("RadiographsAvailable", 157.0, 120.5),
    ("ModelsAvailable", 199.2, 120.5), ("Trauma", 199.2, 126.5),
]
J_STAMP = (127.0, 21.0, 76.0, 34.5)
J_TEETH = (17.5, 96.3)
J_CLAIMS = (7.5, 124.5)
J_OTHERS = (158.0, 152.0)


def boxes(left, top, count, height, pitch=5.0, width=4.0):
    return [(left + i * pitch, top, width, height) for i in range(count)]


def june2013_cells(expect):
    """(item, box rectangle, expected character) for every box of the form."""
    cells = []
    texts = expect.get("texts", {})
    for name, left, top, count, height in J_TEXT:
        text = texts.get(name, "").ljust(count)[:count]
        cells += [(name, b, c) for b, c in zip(boxes(left, top, count, height), text)]
    for name, left, top in J_DATES:
        text = texts.get(name, "").ljust(8)
        groups = [(left, 2, text[0:2]), (left + 14, 2, text[2:4]), (left + 28, 4, text[4:8])]
        for gl, n, part in groups:
            cells += [(name, b, c) for b, c in zip(boxes(gl, top, n, 5.25), part)]
    for name, left, top in J_CHECKS:
        cells.append((name, (left, top, 4.0, 4.5), "X" if name in expect.get("checks", []) else " "))
    rows = expect.get("claimRows", [])
    for i in range(10):
        code = rows[i][0] if i < len(rows) else ""
        top = J_CLAIMS[1] + i * 205 / 12
        cells += [("ClaimDetails", b, c) for b, c in zip(boxes(J_CLAIMS[0], top, 4, 5.25), code.ljust(4))]
    others = expect.get("otherRows", [])
    for i in range(9):
        code, value, free = others[i] if i < len(others) else ("", "", False)
        top = J_OTHERS[1] + i * 7.0
        cells += [("OtherTreatments", b, c) for b, c in zip(boxes(J_OTHERS[0], top, 4, 5.25), code.ljust(4))]
        cells += [("OtherTreatments", b, c) for b, c in zip(boxes(J_OTHERS[0] + 23, top, 2, 5.25), value.ljust(2))]
        cells.append(("OtherTreatments", (J_OTHERS[0] + 41, top, 4.0, 5.25), "X" if free else " "))
    return cells


def june2013_teeth_cells():
    """Every strike cell: (quadrant, row, column) -> (x, y) of the strike's start."""
    out = {}
    for q in range(1, 5):
        ox = J_TEETH[0] + (42 if q in (2, 3) else 0)
        oy = J_TEETH[1] + (7 if q in (3, 4) else 0)
        for row in range(2):
            for col in range(8):
                out[(q, row, col)] = (ox + col * 5.0, oy + row * 3.0 + 1.25)
    return out


def june2013_blocks():
    """Every claim-detail block: (row, quadrant, column) -> rectangle."""
    out = {}
    for i in range(10):
        top = J_CLAIMS[1] + i * 205 / 12
        for q in range(1, 5):
            ox = J_CLAIMS[0] + (57.5 if q in (2, 3) else 21.5)
            oy = top + (6.5 if q in (3, 4) else 0)
            for col in range(8):
                out[(i, q, col)] = (ox + col * 30 / 7, oy, 2.0, 3.0)
    return out


def struck_cells(teeth):
    """The strike cells of the 40 tooth-type bytes of teeth 11-50 (0 none, 1-2
    deciduous, 3 permanent): a tooth not present is struck through."""
    cells = set()
    for tooth in range(11, 51):
        d = tooth % 10
        if not 1 <= d <= 8 or tooth - 11 >= len(teeth):
            continue
        b = teeth[tooth - 11]
        q = tooth // 10
        col = 8 - d if q in (1, 4) else d - 1
        upper = q in (1, 2)
        deciduous_row, permanent_row = (0, 1) if upper else (1, 0)
        if d >= 6 and b != 0:
            continue
        if b != 3:
            cells.add((q, permanent_row, col))
        if d <= 5 and b in (0, 3):
            cells.add((q, deciduous_row, col))
    return cells


def tooth_cell(tooth):
    """Quadrant and column of a tooth (deciduous at the permanent cell); None off the chart."""
    if not 11 <= tooth <= 88:
        return None
    q = (tooth - 40 if tooth > 50 else tooth) // 10
    d = tooth % 10
    if q not in (1, 2, 3, 4) or not 1 <= d <= (5 if tooth > 50 else 8):
        return None
    return q, (8 - d if q in (1, 4) else d - 1)


# ---- the form before June 2013 ------------------------------------------------------
# Cell types: width, height, gap across, gap down.
CELLS = {"personal": (4.0, 5.5, 1.0, 2.0), "code": (4.0, 5.5, 1.0, 3.25), "chart": (8.0, 4.0, 3.0, 3.0)}
# (name, left, top, across, down, cell type); check boxes have one cell.
B_TEXT = [
    ("Surname", 33.2, 15.5, 14, 1, "personal"), ("Forename", 33.2, 24.0, 14, 1, "personal"),
    ("SexMale", 88.0, 32.5, 1, 1, "personal"), ("SexFemale", 98.0, 32.5, 1, 1, "personal"),
    ("PatientID1", 43.6, 41.0, 3, 1, "personal"), ("PatientID2", 60.5, 41.0, 7, 1, "personal"),
    ("PreviousSurname", 43.6, 49.5, 12, 1, "personal"), ("Address", 12.5, 65.0, 18, 3, "personal"),
    ("Postcode1", 32.5, 88.5, 4, 1, "personal"), ("Postcode2", 58.0, 88.5, 3, 1, "personal"),
    ("ClaimRefNo", 45.6, 41.0, 6, 1, "personal"), ("ReferralClaims", 187.2, 75.0, 2, 1, "personal"),
    ("OtherCodes", 125.2, 190.5, 4, 10, "code"), ("OtherAmounts", 149.5, 190.5, 2, 10, "code"),
    ("OtherReplacements", 166.5, 190.5, 1, 10, "code"), ("Radiographs", 69.0, 279.0, 1, 1, "code"),
    ("Models", 104.0, 279.0, 1, 1, "code"), ("Trauma", 130.0, 279.0, 1, 1, "code"),
    ("Total1", 167.5, 278.5, 4, 1, "code"), ("Total2", 189.0, 278.5, 2, 1, "code"),
]
# (name, left, top, width); day, month and year in cells of the personal type.
B_DATES = [("DOB", 25.6, 32.5, 49.0), ("RegistrationDate", 151.0, 56.3, 45.0), ("CompletionDate", 151.0, 65.5, 45.0)]
# The code grids: column left, then the rows from 164.5 mm, 8.75 mm apart; a number is
# the cells of the code, 1 for a check box, None an empty row.
B_GRID = [
    (30.0, [("0101", 1), ("0111", 1), ("0121", 1), None, ("2730", 1), ("2731", 1), ("2732", 1), ("2733", 2),
            ("2735", 2), ("2801", 1), ("2802", 1), ("2771", 1), ("2772", 1), ("2738", 1)]),
    (55.0, [("0201", 2), ("0204", 2), ("0211", 1), None, ("1700", 1), ("1716", 2), ("1721", 2), ("1732", 2),
            ("1734", 2), ("1782", 2), None, ("1600", 1), ("1601", 1)]),
    (86.0, [("1001", 1), ("1011", 1), ("1021", 2), ("1022", 1), None, ("1501", 2), ("1502", 1), ("1503", 1),
            ("1504", 2), None, ("3611", 2), ("3631", 1), ("3701", 1)]),
    (110.0, [("1401", 2), ("1402", 2), ("1403", 2), ("1404", 2), ("1421", 2), ("1420", 2), ("1422", 2),
             ("1423", 2), ("1426", 2), ("1431", 2), None, ("2101", 2), ("2121", 2)]),
    (136.0, [("4401", 2), ("4402", 2)]),
    (161.5, [("4403", 2), ("4404", 2)]),
]
B_CHARTS = {"UpperRight": (22.5, 103.0), "UpperLeft": (112.0, 103.0), "LowerRight": (22.5, 137.5),
            "LowerLeft": (112.0, 137.5)}
B_TEETH = {"RightTeeth": (22.5, 122.5), "LeftTeeth": (112.0, 122.5)}
B_TEETH_HEIGHT = 11.3
B_STAMP = (120.5, 19.0, 76.0, 35.0)


def before2013_cells(expect):
    cells = []
    texts = expect.get("texts", {})
    items = list(B_TEXT)
    for left, rows in B_GRID:
        for i, row in enumerate(rows):
            if row:
                items.append((row[0], left, 164.5 + 8.75 * i, row[1], 1, "code"))
    for name, left, top, across, down, kind in items:
        cw, ch, ga, gd = CELLS[kind]
        lines = texts.get(name, "").split("\n")
        for i in range(down):
            line = (lines[i] if i < len(lines) else "").ljust(across)[:across]
            for k, c in enumerate(line):
                cells.append((name, (left + k * (cw + ga), top + i * (ch + gd), cw, ch), c))
    cw, ch, ga, _ = CELLS["personal"]
    for name, left, top, width in B_DATES:
        text = texts.get(name, "").ljust(8)
        starts = [(left, text[0:2]), (left + width / 2 - 2 * (cw + ga) + ga, text[2:4]),
                  (left + width - 4 * (cw + ga) + ga, text[4:8])]
        for start, part in starts:
            cells += [(name, (start + k * (cw + ga), top, cw, ch), c) for k, c in enumerate(part)]
    return cells


def before2013_marks(teeth):
    """The teeth marks: (item, column, row) of every X (rows: upper deciduous, upper
    permanent, lower permanent, lower deciduous)."""
    marks = set()
    for tooth in range(11, 51):
        d = tooth % 10
        if not 1 <= d <= 8 or tooth - 11 >= len(teeth):
            continue
        b = teeth[tooth - 11]
        if d >= 6 and b != 0:
            continue
        q = tooth // 10
        item = "RightTeeth" if q in (1, 4) else "LeftTeeth"
        col = 8 - d if q in (1, 4) else d - 1
        upper = q in (1, 2)
        if b != 3:
            marks.add((item, col, 1 if upper else 2))
        if d <= 5 and b in (0, 3):
            marks.add((item, col, 0 if upper else 3))
    return marks


def check_before2013(pdf, expect):
    faults = []
    words = read_words(pdf)
    check_cells(words, before2013_cells(expect), faults)
    # Per-position codes: [chart, row from the top 1-3, column 1-8, code].
    for chart, row, col, code in expect.get("codes", []):
        left, top = B_CHARTS[chart]
        rect = (left + 11.0 * (col - 1), top + 7.0 * (row - 1), 8.0, 4.0)
        match = [wd for wd in words if not wd["used"] and wd["text"] == code and inside(wd, rect, 1.0)]
        if not match:
            faults.append("%s row %d column %d: %r missing" % (chart, row, col, code))
            continue
        match[0]["used"] = True
        dx = (match[0]["x0"] + match[0]["x1"]) / 2 - (rect[0] + 4.0)
        if abs(dx) > TOLERANCE:
            faults.append("%s row %d column %d: %r off centre by %.2f mm" % (chart, row, col, code, dx))
    for item, col, row in sorted(before2013_marks(expect.get("teeth", []))):
        left, top = B_TEETH[item]
        x, y = left + 11.0 * col, top + row * B_TEETH_HEIGHT / 4
        match = [wd for wd in words if not wd["used"] and wd["text"] == "X" and abs(wd["y0"] - y) <= TOLERANCE
                 and abs((wd["x0"] + wd["x1"]) / 2 - (x + 4.0)) <= TOLERANCE]
        if not match:
            faults.append("%s column %d row %d: no X" % (item, col, row))
        else:
            match[0]["used"] = True
    check_stamp(words, B_STAMP, expect, faults)
    for wd in words:
        if not wd["used"]:
            faults.append("%r at %.1f, %.1f belongs to no box" % (wd["text"], wd["x0"], wd["y0"]))
    return faults


# ---- reading the PDF ----------------------------------------------------------------
def read_words(pdf):
    out = subprocess.run(["pdftotext", "-bbox", pdf, "-"], check=True, capture_output=True, text=True).stdout
    words = []
    for m in re.finditer(r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">(.*?)</word>', out):
        x0, y0, x1, y1 = (float(v) * MM_PER_PT for v in m.groups()[:4])
        text = m.group(5).replace("&amp;", "&").replace("&apos;", "'").replace("&quot;", '"')
        text = text.replace("&lt;", "<").replace("&gt;", ">")
        words.append({"text": text, "x0": x0, "y0": y0, "x1": x1, "y1": y1, "used": False})
    return words


def render(pdf, dpi):
    with tempfile.TemporaryDirectory() as folder:
        subprocess.run(["pdftoppm", "-r", str(dpi), "-gray", "-singlefile", pdf, folder + "/page"], check=True)
        with open(folder + "/page.pgm", "rb") as f:
            data = f.read()
    parts = data.split(maxsplit=4)
    width, height = int(parts[1]), int(parts[2])
    return width, height, parts[4][:width * height]


def inked(image, dpi, rect):
    """True when the middle of the rectangle (mm) holds dark pixels."""
    width, height, pixels = image
    x, y, w, h = rect
    px = dpi / 25.4
    cx0, cx1 = int((x + w * 0.3) * px), int((x + w * 0.7) * px) + 1
    cy0, cy1 = int((y + h * 0.3) * px), int((y + h * 0.7) * px) + 1
    dark = 0
    for yy in range(max(cy0, 0), min(cy1, height)):
        row = pixels[yy * width:(yy + 1) * width]
        dark += sum(1 for xx in range(max(cx0, 0), min(cx1, width)) if row[xx] < 128)
    return dark > 0


def inside(word, rect, slack=0.5):
    x, y, w, h = rect
    cx, cy = (word["x0"] + word["x1"]) / 2, (word["y0"] + word["y1"]) / 2
    return x - slack <= cx <= x + w + slack and y - slack <= cy <= y + h + slack


def check_cells(words, cells, faults):
    # Boxes that hold a character first: on the older form some items share boxes.
    cells = sorted(cells, key=lambda cell: cell[2] == " ")
    for item, rect, char in cells:
        x, y, w, h = rect
        found = [wd for wd in words if not wd["used"] and inside(wd, rect)]
        if char == " ":
            for wd in found:
                faults.append("%s: %r in an empty box at %.1f, %.1f" % (item, wd["text"], x, y))
                wd["used"] = True
            continue
        match = [wd for wd in found if wd["text"] == char]
        if not match:
            faults.append("%s: %r missing from its box at %.1f, %.1f (found %s)" %
                          (item, char, x, y, [wd["text"] for wd in found]))
            continue
        wd = match[0]
        wd["used"] = True
        dx = (wd["x0"] + wd["x1"]) / 2 - (x + w / 2)
        dy = (wd["y0"] + wd["y1"]) / 2 - (y + h / 2)
        if abs(dx) > TOLERANCE or abs(dy) > TOLERANCE:
            faults.append("%s: %r off its box centre by %.2f, %.2f mm" % (item, char, dx, dy))
        for other in found:
            if other is not wd and not other["used"]:
                faults.append("%s: %r besides %r at %.1f, %.1f" % (item, other["text"], char, x, y))
                other["used"] = True


def check_stamp(words, stamp, expect, faults):
    """The stamp: its words, line by line, inside its rectangle."""
    sx, sy, sw, sh = stamp
    stamp_words = [wd for wd in words if not wd["used"] and inside(wd, stamp, 0)]
    lines = {}
    for wd in stamp_words:
        wd["used"] = True
        lines.setdefault(round(wd["y0"], 1), []).append(wd)
    got = [" ".join(wd["text"] for wd in sorted(ws, key=lambda w: w["x0"])) for _, ws in sorted(lines.items())]
    want = expect.get("stamp", [])
    if got != want:
        faults.append("DentistStamp: %s, expected %s" % (got, want))
    for wd in stamp_words:
        centre = (wd["x0"] + wd["x1"]) / 2
        if not sx <= centre <= sx + sw:
            faults.append("DentistStamp: %r outside the stamp" % wd["text"])


def check(pdf, expect):
    if expect["layout"] == "before2013":
        return check_before2013(pdf, expect)
    if expect["layout"] != "june2013":
        return ["unknown layout " + expect["layout"]]
    faults = []
    words = read_words(pdf)
    check_cells(words, june2013_cells(expect), faults)
    check_stamp(words, J_STAMP, expect, faults)
    for wd in words:
        if not wd["used"]:
            faults.append("%r at %.1f, %.1f belongs to no box" % (wd["text"], wd["x0"], wd["y0"]))
    # Ink: teeth strikes and claim-detail blocks in exactly their cells.
    dpi = 150
    image = render(pdf, dpi)
    struck = struck_cells(expect.get("teeth", []))
    for cell, (x, y) in june2013_teeth_cells().items():
        has = inked(image, dpi, (x, y - 0.2, 3.0, 0.4))
        if has != (cell in struck):
            faults.append("TeethPresent %s: %s" % (cell, "struck" if has else "not struck"))
    blocks = set()
    for i, (code, teeth) in enumerate(expect.get("claimRows", [])):
        for tooth in teeth:
            qc = tooth_cell(tooth)
            if qc:
                blocks.add((i, qc[0], qc[1]))
    for cell, rect in june2013_blocks().items():
        has = inked(image, dpi, rect)
        if has != (cell in blocks):
            faults.append("ClaimDetails block %s: %s" % (cell, "inked" if has else "blank"))
    return faults


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    with open(sys.argv[2], encoding="utf-8") as f:
        expect = json.load(f)
    faults = check(sys.argv[1], expect)
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
