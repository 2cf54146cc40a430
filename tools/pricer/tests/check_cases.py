#!/usr/bin/env python3
"""Runs arvale-price over the golden cases and reads its output with Python's json.

usage: check_cases.py ARVALE_PRICE FIXTURES_DIR
Prints one line per failure and exits 1 when any case fails.
"""
import json
import os
import subprocess
import sys
import tempfile


def matches(expected, actual, path, problems):
    if isinstance(expected, dict):
        if not isinstance(actual, dict):
            problems.append(f"{path}: {actual!r} is not an object")
            return
        for key, value in expected.items():
            if key not in actual:
                problems.append(f"{path}.{key}: missing")
            else:
                matches(value, actual[key], f"{path}.{key}", problems)
    elif isinstance(expected, list):
        if not isinstance(actual, list) or len(actual) != len(expected):
            problems.append(f"{path}: {actual!r} is not a list of {len(expected)}")
            return
        for i, (e, a) in enumerate(zip(expected, actual)):
            matches(e, a, f"{path}[{i}]", problems)
    elif isinstance(expected, bool) or expected is None or isinstance(expected, str):
        if actual != expected or type(actual) is not type(expected):
            problems.append(f"{path}: {actual!r} instead of {expected!r}")
    elif isinstance(expected, (int, float)):
        if isinstance(actual, bool) or not isinstance(actual, (int, float)) or abs(actual - expected) > 0.001:
            problems.append(f"{path}: {actual!r} instead of {expected!r}")


PRICED_MEMBERS = {"engine", "patient_charge_cap", "estimate", "completed", "totals", "prior_approval"}
PRICING_MEMBERS = {"max_patient_charge", "prior_approval_limit", "lines", "total_fee", "total_charge",
                   "prior_approval", "warnings"}
LINE_MEMBERS = {"code", "count", "free", "group_count", "description", "fee", "charge", "gp17",
                "max_fee_applies", "teeth"}


def check_members(document, problems):
    """Every member listed is present, and no other."""
    if "error" in document or document.get("engine") == "calculator":
        return
    if set(document) != PRICED_MEMBERS:
        problems.append(f"members {sorted(document)}")
    for part in ("estimate", "completed"):
        pricing = document.get(part)
        if pricing is None:
            continue
        if set(pricing) != PRICING_MEMBERS:
            problems.append(f"{part} members {sorted(pricing)}")
        for line in pricing.get("lines", []):
            if set(line) != LINE_MEMBERS:
                problems.append(f"{part} line members {sorted(line)}")


def run(tool, course_text, fees):
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
        f.write(course_text)
        name = f.name
    try:
        return subprocess.run([tool, name, fees], capture_output=True, text=True, timeout=60)
    finally:
        os.unlink(name)


def main():
    tool, fixtures = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    with open(os.path.join(fixtures, "cases.json"), encoding="utf-8") as f:
        cases = json.load(f)
    failures = []
    for case in cases["priced"]:
        result = run(tool, json.dumps(case["course"]), os.path.join(fixtures, case["fees"]))
        problems = []
        if result.returncode != 0 or result.stderr:
            problems.append(f"exit {result.returncode}, stderr {result.stderr!r}")
        else:
            document = json.loads(result.stdout)
            if case.get("whole") and document != case["expect"]:
                problems.append(f"{document!r} instead of {case['expect']!r}")
            matches(case["expect"], document, "$", problems)
            check_members(document, problems)
        failures += [f"{case['name']}: {p}" for p in problems]
    for case in cases["refused"]:
        text = case["text"] if "text" in case else json.dumps(case["course"])
        result = run(tool, text, os.path.join(fixtures, case["fees"]))
        if result.returncode != 2 or result.stdout or case["error"] not in result.stderr:
            failures.append(f"{case['name']}: exit {result.returncode}, stdout {result.stdout!r}, "
                            f"stderr {result.stderr!r}")
    missing = run(tool, "", os.path.join(fixtures, "fees-a.txt"))
    with tempfile.TemporaryDirectory() as folder:
        unreadable = subprocess.run([tool, os.path.join(folder, "none.json"), os.path.join(fixtures, "fees-a.txt")],
                                    capture_output=True, text=True, timeout=60)
    for name, result in (("an empty course file", missing), ("a course file that is not there", unreadable)):
        if result.returncode != 2 or result.stdout or not result.stderr:
            failures.append(f"{name}: exit {result.returncode}, stdout {result.stdout!r}")
    for line in failures:
        print(line)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
