#!/usr/bin/env python3
"""Prints, after everything else has run, which CTest tests failed and the
last lines each of them printed, so that the end of a long log says what went
wrong without scrolling back through the interleaved output of parallel tests."""
import sys
import xml.etree.ElementTree as ET

TAIL_LINES = 15
LINE_WIDTH = 200


def main(path):
    try:
        root = ET.parse(path).getroot()
    except (OSError, ET.ParseError) as error:
        print(f"failed tests: no report to read ({error})")
        return
    failed = [case for case in root.iter("testcase")
              if case.get("status") not in ("run", "disabled", "notrun")
              or case.find("failure") is not None]
    if not failed:
        return
    print(f"=== {len(failed)} CTest test(s) failed ===")
    for case in failed:
        print(f"--- {case.get('name')} ({case.get('status')}, {float(case.get('time') or 0):.1f} s)")
        out = case.findtext("system-out") or ""
        for line in out.rstrip().splitlines()[-TAIL_LINES:]:
            print("  " + line[:LINE_WIDTH])
    print("=== failed: " + " ".join(case.get("name") for case in failed))


if __name__ == "__main__":
    main(sys.argv[1])
