#!/usr/bin/env python3
"""Reads a DPD EDI report back with Python's own HTML parser and prints what a reader
of the page sees, as one JSON object: the title, the charset declared, the
interchange rows (label, value), the payments table's header, rows and totals (cell
texts), and the level sections (heading, lines).

Usage: read_dpd_report.py FILE   (the file's bytes are Windows-1252)
"""
import html.parser
import json
import sys


class Report(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.out = {"title": "", "charset": "", "interchange": [], "header": [], "payments": [],
                    "totals": None, "sections": []}
        self._text = None
        self._cells = None
        self._row_kind = None
        self._section = None
        self._in_title = False
        self._heading = False

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "meta" and "content" in a:
            self.out["charset"] = a["content"].split("charset=")[-1]
        elif tag == "title":
            self._in_title = True
        elif tag == "tr":
            self._cells = []
        elif tag in ("td", "th"):
            cls = a.get("class", "")
            if cls in ("ErrorHeading", "WarningHeading", "Heading"):
                self._section = {"heading": "", "lines": [""]}
                self.out["sections"].append(self._section)
                self._heading = True
            self._text = ""
        elif tag == "br" and self._section is not None and not self._heading:
            self._section["lines"].append("")

    def handle_endtag(self, tag):
        if tag == "title":
            self._in_title = False
        elif tag in ("td", "th") and self._text is not None:
            if self._heading:
                self._heading = False
            elif self._cells is not None:
                self._cells.append(self._text.strip())
            self._text = None
        elif tag == "tr" and self._cells is not None:
            cells = self._cells
            self._cells = None
            if len(cells) == 2 and not any(c == "" for c in cells[:1]):
                self.out["interchange"].append(cells)
            elif cells and cells[0] == "EDI Ref":
                self.out["header"] = cells
            elif cells and cells[0] == "TOTALS":
                self.out["totals"] = cells
            elif len(cells) == 15:
                self.out["payments"].append(cells)
        elif tag == "table" and self._section is not None and not self._heading:
            # Each line ends with <br> and a line break of the source.
            lines = [line.strip("\r\n") for line in self._section["lines"]]
            if lines and lines[-1] == "":
                lines.pop()
            self._section["lines"] = lines
            self._section = None

    def handle_data(self, data):
        if self._in_title:
            self.out["title"] += data
        if self._heading and self._section is not None:
            self._section["heading"] += data
        elif self._section is not None and self._text is not None:
            # A section's lines share one cell, each ended by <br>.
            self._section["lines"][-1] += data
        if self._text is not None:
            self._text += data


def main():
    with open(sys.argv[1], "rb") as f:
        text = f.read().decode("cp1252")
    report = Report()
    report.feed(text)
    report.close()
    json.dump(report.out, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main()
