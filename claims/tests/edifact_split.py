#!/usr/bin/env python3
"""Splits an EDIFACT interchange (ISO 9735, syntax level A, no UNA: segment terminator
"'", data element separator "+", component separator ":", release character "?") into
segments, elements and components with the release character undone, and prints them
as JSON: a list of segments, each a list of elements, each a list of components; the
tag is the first element's only component.

With --check it also checks a claim interchange and prints what it found:
  - only level A bytes (A-Z 0-9 space . , - ( ) / = ' + : ? ! " % & * ; < >);
  - UNB first with 11 elements, UNOA:1, UNZ last;
  - every UNH closed by a UNT whose count equals the segments UNH to UNT and whose
    reference equals the UNH's, and the RFF reference of the message the same;
  - UNZ's message count equals the messages and its reference UNB's.
Exit status 0 when everything holds, 1 with the faults on stderr, 2 for bad usage.
"""

import json
import sys

LEVEL_A = set(b"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 .,-()/='+:?!\"%&*;<>")


def split(data: bytes):
    """Segments of elements of components, release characters undone."""
    segments, elements, components, text = [], [], [], bytearray()
    i = 0
    while i < len(data):
        c = data[i]
        if c == ord("?"):
            if i + 1 >= len(data):
                raise ValueError("release character at the end of the data")
            text.append(data[i + 1])
            i += 2
            continue
        if c == ord(":"):
            components.append(text.decode("ascii"))
            text = bytearray()
        elif c == ord("+"):
            components.append(text.decode("ascii"))
            elements.append(components)
            components, text = [], bytearray()
        elif c == ord("'"):
            components.append(text.decode("ascii"))
            elements.append(components)
            segments.append(elements)
            elements, components, text = [], [], bytearray()
        else:
            text.append(c)
        i += 1
    if text or components or elements:
        raise ValueError("data after the last segment terminator")
    return segments


def check(data: bytes, segments):
    faults = []
    bad = sorted({b for b in data if b not in LEVEL_A})
    if bad:
        faults.append("bytes outside level A: %s" % bad)
    if not segments or segments[0][0] != ["UNB"]:
        return faults + ["the first segment is not UNB"]
    unb = segments[0]
    if len(unb) - 1 != 11:
        faults.append("UNB has %d elements, not 11" % (len(unb) - 1))
    if unb[1] != ["UNOA", "1"]:
        faults.append("UNB syntax identifier %s" % unb[1])
    if segments[-1][0] != ["UNZ"]:
        return faults + ["the last segment is not UNZ"]
    messages = 0
    i = 1
    while i < len(segments) - 1:
        if segments[i][0] != ["UNH"]:
            faults.append("segment %d is %s outside a message" % (i, segments[i][0]))
            i += 1
            continue
        ref = segments[i][1][0]
        j = i
        while j < len(segments) - 1 and segments[j][0] != ["UNT"]:
            j += 1
        if segments[j][0] != ["UNT"]:
            faults.append("message %s has no UNT" % ref)
            break
        count, unt_ref = segments[j][1][0], segments[j][2][0]
        if int(count) != j - i + 1:
            faults.append("message %s: UNT counts %s, there are %d" % (ref, count, j - i + 1))
        if unt_ref != ref:
            faults.append("message %s: UNT reference %s" % (ref, unt_ref))
        rff = [s for s in segments[i:j] if s[0] == ["RFF"]]
        if len(rff) != 1 or rff[0][1][1] != ref:
            faults.append("message %s: RFF %s" % (ref, rff))
        messages += 1
        i = j + 1
    unz = segments[-1]
    if int(unz[1][0]) != messages:
        faults.append("UNZ counts %s messages, there are %d" % (unz[1][0], messages))
    if unz[2][0] != unb[5][0]:
        faults.append("UNZ reference %s, UNB's %s" % (unz[2][0], unb[5][0]))
    return faults


def main(argv):
    args = [a for a in argv[1:] if a != "--check"]
    if len(args) != 1:
        print("usage: edifact_split.py [--check] FILE", file=sys.stderr)
        return 2
    with open(args[0], "rb") as f:
        data = f.read()
    try:
        segments = split(data)
    except (ValueError, UnicodeDecodeError) as e:
        print("not EDIFACT: %s" % e, file=sys.stderr)
        return 1
    if "--check" in argv:
        faults = check(data, segments)
        for fault in faults:
            print(fault, file=sys.stderr)
        messages = sum(1 for s in segments if s[0] == ["UNH"])
        print(json.dumps({"segments": len(segments), "messages": messages}))
        return 1 if faults else 0
    print(json.dumps(segments))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
