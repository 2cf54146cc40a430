#!/usr/bin/env python3
"""Reads "Edi Errors.htm" back with Python's own HTML parser and prints what a reader
of the page sees, as one JSON object: the title, the heading, the date line, the header
cells, one list of cell texts per error row, and the footer.

Usage: read_error_report.py FILE
"""
import html.parser
import json
import sys


class Report(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.title = ""
        self.paragraphs = []
        self.header = []
        self.rows = []
        self.footer = ""
        self.charset = ""
        self._text = None      # the text being collected, or None
        self._where = None     # "title", "p", "td2", "td"
        self._colspan = None
        self._row = None

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "meta" and "content" in a:
            self.charset = a["content"].split("charset=")[-1]
        elif tag == "title":
            self._where, self._text = "title", ""
        elif tag == "p":
            self._where, self._text = "p", ""
        elif tag == "tr" and a.get("bgcolor") == "#FFFFFF":
            self._row = []
        elif tag == "td" and a.get("class") == "td2":
            self._where, self._text, self._colspan = "td2", "", a.get("colspan")
        elif tag == "td" and self._row is not None:
            self._where, self._text = "td", ""

    def handle_endtag(self, tag):
        if tag == "title" and self._where == "title":
            self.title = self._text
        elif tag == "p" and self._where == "p":
            self.paragraphs.append(self._text)
        elif tag == "td" and self._where == "td2":
            if self._colspan == "5":
                self.footer = self._text
            else:
                self.header.append(self._text)
        elif tag == "td" and self._where == "td" and self._row is not None:
            self._row.append(self._text)
        elif tag == "tr" and self._row is not None:
            self.rows.append(self._row)
            self._row = None
        else:
            return
        self._where, self._text = None, None

    def handle_data(self, data):
        if self._text is not None:
            self._text += data


def main():
    data = open(sys.argv[1], "rb").read()
    report = Report()
    # The page declares its charset; read the bytes as it says.
    report.feed(data.decode("latin-1"))
    report.close()
    declared = report.charset
    text = data.decode(declared)
    again = Report()
    again.feed(text)
    again.close()
    print(json.dumps({
        "charset": declared,
        "title": again.title,
        "paragraphs": again.paragraphs,
        "header": again.header,
        "rows": again.rows,
        "footer": again.footer,
    }, ensure_ascii=False))
    return 0


if __name__ == "__main__":
    sys.exit(main())
