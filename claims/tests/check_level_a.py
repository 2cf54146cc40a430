#!/usr/bin/env python3
"""Checks that EDIFACT text holds only characters of the level A set (ISO 9735,
syntax identifier UNOA), the service characters only after the release character.

Usage: check_level_a.py FILE    (one treated text per line; exit 1 on any breach)
"""
import string
import sys

# ISO 9735 level A: upper-case letters, digits, space and . , - ( ) / = ! " % & * ; < >
# plus the service characters ' + : ? (segment terminator, element and component
# separators, release character) with their default meaning.
LEVEL_A = set(string.ascii_uppercase + string.digits + " .,-()/=!\"%&*;<>")
SERVICE = set("'+:?")
RELEASE = "?"


def breaches(text):
    i = 0
    while i < len(text):
        c = text[i]
        if c == RELEASE:
            if i + 1 >= len(text) or text[i + 1] not in SERVICE:
                yield i, "release character not followed by a service character"
            i += 2
            continue
        if c in SERVICE:
            yield i, "unreleased service character %r" % c
        elif c not in LEVEL_A:
            yield i, "character %r outside level A" % c
        i += 1


def main():
    data = open(sys.argv[1], "rb").read()
    try:
        text = data.decode("ascii")
    except UnicodeDecodeError as e:
        print("not ASCII: %s" % e)
        return 1
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    bad = 0
    for number, line in enumerate(lines):
        for at, why in breaches(line):
            print("line %d, column %d: %s" % (number, at, why))
            bad += 1
    if bad:
        return 1
    print("%d lines of level A" % len(lines))
    return 0


if __name__ == "__main__":
    sys.exit(main())
