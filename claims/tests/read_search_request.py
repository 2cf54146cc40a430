#!/usr/bin/env python3
"""Prints a recorded eDental request as its JSON members in document order, one
"path=value" line each (value as JSON), read independently of the program's writer."""
import json
import sys


def walk(prefix, pairs, out):
    for key, value in pairs:
        name = f"{prefix}.{key}" if prefix else key
        if isinstance(value, list) and all(isinstance(p, tuple) for p in value) and value:
            walk(name, value, out)
        else:
            out.append(f"{name}={json.dumps(value, ensure_ascii=False)}")


with open(sys.argv[1], encoding="utf-8") as f:
    document = json.load(f, object_pairs_hook=list)
lines = []
walk("", document, lines)
sys.stdout.write("\n".join(lines) + "\n")
