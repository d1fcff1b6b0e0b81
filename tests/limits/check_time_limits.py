#!/usr/bin/env python3
"""Fails when a test of the build has no time limit (CTest's TIMEOUT).

    check_time_limits.py CTEST BUILD_DIR
"""

import json
import subprocess
import sys


def main():
    ctest, build = sys.argv[1], sys.argv[2]
    listing = subprocess.run([ctest, "--test-dir", build, "--show-only=json-v1"], check=True, capture_output=True,
                             text=True).stdout
    tests = json.loads(listing)["tests"]
    unlimited = [test["name"] for test in tests
                 if not any(p["name"] == "TIMEOUT" and float(p["value"]) > 0 for p in test.get("properties", []))]
    for name in unlimited:
        print("no time limit: %s (give it its label's, cmake/time_limits.cmake)" % name)
    print("%d of %d tests have a time limit" % (len(tests) - len(unlimited), len(tests)))
    return 1 if unlimited or not tests else 0


if __name__ == "__main__":
    sys.exit(main())
