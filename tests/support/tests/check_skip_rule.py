#!/usr/bin/env python3
"""A failing case beside skipped ones fails its CTest entry.

Some test programs skip the cases the machine cannot host (no mount, not
root), and their CTest entries may then end as skipped. Every such entry of
BUILD_DIR is run again here with its own outcome-deciding properties and
PROBE in place of its program; PROBE is linked like those programs and its
cases skip, fail or pass. Each mix of cases must end as its cases say, under
every such entry.

usage: check_skip_rule.py BUILD_DIR PROBE [TEST_CASE...]"""
import json
import os
import re
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

BUILD, PROBE = sys.argv[1:3]
# Properties under which an entry may end as skipped.
SKIP_PROPERTIES = ("SKIP_RETURN_CODE", "SKIP_REGULAR_EXPRESSION")
# What decides how a finished entry ends, including the sanitizers' options.
OUTCOME_PROPERTIES = (*SKIP_PROPERTIES, "WILL_FAIL", "PASS_REGULAR_EXPRESSION",
                      "FAIL_REGULAR_EXPRESSION", "ENVIRONMENT")
# Cases run together in one entry, and how that entry must end.
MIXES = (
    ("Probe.Skips:Probe.Fails", "failed"),
    ("Probe.Skips", "skipped"),
    ("Probe.Skips:Probe.Passes", "passed"),
)
JUNIT_STATUS = {"run": "passed", "fail": "failed", "notrun": "skipped"}


def bracket(value):
    """A CMake bracket argument, which keeps backslashes and semicolons."""
    if isinstance(value, bool):
        value = "ON" if value else "OFF"
    elif isinstance(value, list):
        value = ";".join(value)
    return f"[==[{value}]==]"


def ctest(folder, *args):
    return subprocess.run(["ctest", *args], cwd=folder, capture_output=True, text=True)


def skippable_entries(folder):
    """name -> outcome-deciding properties of BUILD_DIR's entries that may skip.

    The build is read from a folder of its own, so that nothing is written
    into it while its entries run."""
    with open(os.path.join(folder, "CTestTestfile.cmake"), "w", encoding="utf-8") as f:
        f.write(f"subdirs({bracket(BUILD)})\n")
    listing = ctest(folder, "--show-only=json-v1")
    if listing.returncode != 0:
        raise AssertionError(f"ctest --show-only failed:\n{listing.stdout}{listing.stderr}")
    entries = {}
    for test in json.loads(listing.stdout)["tests"]:
        props = {p["name"]: p["value"] for p in test.get("properties", [])}
        if any(name in props for name in SKIP_PROPERTIES):
            entries[test["name"]] = {k: v for k, v in props.items() if k in OUTCOME_PROPERTIES}
    return entries


def run_probe_under(folder, entries):
    """(entry, cases) -> how ctest ended that mix of PROBE's cases, and ctest's line on it."""
    runs = {}
    with open(os.path.join(folder, "CTestTestfile.cmake"), "w", encoding="utf-8") as f:
        for entry, props in entries.items():
            for cases, _ in MIXES:
                name = f"{entry}.{len(runs)}"
                runs[name] = (entry, cases)
                f.write(f"add_test({bracket(name)} {bracket(PROBE)} "
                        f"{bracket('--gtest_filter=' + cases)})\n")
                settings = " ".join(f"{k} {bracket(v)}" for k, v in props.items())
                f.write(f"set_tests_properties({bracket(name)} PROPERTIES {settings})\n")
    junit = os.path.join(folder, "junit.xml")
    report = ctest(folder, "--output-junit", junit)
    lines = report.stdout.splitlines()
    ended = {}
    for case in ET.parse(junit).getroot().iter("testcase"):
        name, status = case.get("name"), case.get("status")
        said = [line for line in lines if re.search(rf": {re.escape(name)} ", line)]
        ended[runs[name]] = (JUNIT_STATUS.get(status, status), "\n".join(said))
    return ended


class SkipRule(unittest.TestCase):
    def test_a_failing_case_fails_its_entry_and_only_all_skipped_skips_it(self):
        with tempfile.TemporaryDirectory() as tmp:
            listing, replay = os.path.join(tmp, "listing"), os.path.join(tmp, "replay")
            os.mkdir(listing)
            os.mkdir(replay)
            entries = skippable_entries(listing)
            self.assertTrue(entries, f"no entry of {BUILD} may end as skipped")
            ended = run_probe_under(replay, entries)
        for entry in sorted(entries):
            for cases, expected in MIXES:
                with self.subTest(entry=entry, cases=cases):
                    status, said = ended.get((entry, cases), ("not run", ""))
                    self.assertEqual(status, expected, f"ctest said:\n{said}")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], *sys.argv[3:]])
