#!/usr/bin/env python3
"""A stand-in for the e-mail sender component, for the tests of its binding: the JSON
services component's frames on standard input and output (platform/FORMAT.md: u32
little-endian text length, a kind byte, UTF-8 text). Initialise ('I') records the
settings in RECORD and answers "OK"; each Process ('P') records the path and answers
"OK", or "Refused by the fake" when the file's name contains "fail".

  fake_email_sender.py RECORD
"""
import struct
import sys

record = sys.argv[1]
stdin, stdout = sys.stdin.buffer, sys.stdout.buffer


def read_exactly(n):
    data = b""
    while len(data) < n:
        chunk = stdin.read(n - len(data))
        if not chunk:
            sys.exit(0)
        data += chunk
    return data


def answer(text):
    data = text.encode("utf-8")
    stdout.write(struct.pack("<I", len(data)) + b"R" + data)
    stdout.flush()


while True:
    length, = struct.unpack("<I", read_exactly(4))
    kind = read_exactly(1)
    text = read_exactly(length).decode("utf-8")
    with open(record, "a", encoding="utf-8") as f:
        f.write("%s %s\n" % (kind.decode(), text))
    if kind == b"I":
        answer("OK")
    elif "fail" in text.rsplit("/", 1)[-1]:
        answer("Refused by the fake")
    else:
        answer("OK")
