#!/usr/bin/env python3
"""Reads the "sendClaimsToSupport" request of the services tests as the eDental service
would, independently of the program's JSON code, and checks its members' order and
values. Usage: check_support_request.py FILE"""
import json
import sys


def expect(actual, wanted, what):
    if actual != wanted:
        raise AssertionError(f"{what}: {actual!r} != {wanted!r}")


def keys(pairs):
    return [k for k, _ in pairs]


def as_dict(pairs):
    return dict(pairs)


def values(node):
    """Every scalar value anywhere in a parsed (dict) JSON value."""
    if isinstance(node, dict):
        for v in node.values():
            yield from values(v)
    elif isinstance(node, list):
        for v in node:
            yield from values(v)
    else:
        yield node


def main(path):
    with open(path, "rb") as f:
        text = f.read().decode("ascii")  # every character outside ASCII is escaped
    envelope = json.loads(text, object_pairs_hook=lambda p: p)
    expect(keys(envelope), ["request", "params"], "envelope")
    expect(as_dict(envelope)["request"], "sendClaimsToSupport", "request")
    params = as_dict(envelope)["params"]
    expect(keys(params), ["ediReference", "siteNumber", "arvaleVersion", "practiceName", "practiceAddress",
                          "phone", "contact", "email", "subject", "additionalInfo", "ediErrors", "patient",
                          "treatmentCourse", "nhsComplete", "nhsEstimate"], "members")
    p = as_dict(params)
    wanted = {
        "ediReference": 701,
        "siteNumber": "0042",
        "arvaleVersion": "3.1.4.1",
        "practiceName": 'Brae "Smile" Dental',
        "practiceAddress": "1 High Street\r\nPerth\r\n",
        "phone": "01738 123456",
        "contact": "Ann",
        "email": "desk@brae.example",
        "subject": 'Claim "701" \\ rejected',
        "additionalInfo": "Line one\r\nLine two\ttabbed\x01 end",
    }
    for name, value in wanted.items():
        expect(p[name], value, name)
    if 'No "PIN"' not in p["ediErrors"]:
        raise AssertionError(f"ediErrors: {p['ediErrors']!r}")
    # The patient and the course are JSON texts held as strings, not nested objects.
    for name in ("patient", "treatmentCourse"):
        if not isinstance(p[name], str):
            raise AssertionError(f"{name} is not a string: {p[name]!r}")
    patient = json.loads(p["patient"])
    found = set(v for v in values(patient) if isinstance(v, str))
    for value in ("Siobhan", 'O\'Brien \\ "Kelly"', "12 Main Street\r\nFlat 2\tRear"):
        if value not in found:
            raise AssertionError(f"patient lacks {value!r}")
    if not isinstance(json.loads(p["treatmentCourse"]), dict):
        raise AssertionError("treatmentCourse is not an object")
    for name in ("nhsComplete", "nhsEstimate"):
        pricing = p[name]
        expect(keys(pricing), ["items", "total", "patientTotal"], name)
        pricing = as_dict(pricing)
        expect(pricing["total"], 52.4, name + " total")
        expect(pricing["patientTotal"], 41.92, name + " patientTotal")
        items = pricing["items"]
        expect(len(items), 2, name + " items")
        for item in items:
            expect(keys(item), ["code", "description", "count", "freeCount", "fee", "patientFee"], name + " item")
        expect([as_dict(i) for i in items], [
            {"code": "0101", "description": "Exam", "count": 1, "freeCount": 0, "fee": 8.4, "patientFee": 6.72},
            {"code": "1420", "description": 'Filling "MO"', "count": 2, "freeCount": 0, "fee": 44.0,
             "patientFee": 35.2},
        ], name + " items")
    print("ok")


if __name__ == "__main__":
    main(sys.argv[1])
