#!/usr/bin/env python3
"""Line and branch coverage of src/ per folder, from gcovr's JSON summary.

    coverage_folders.py SUMMARY.json

A folder is the first directory under src/ (two for src/platform/posix and
src/platform/win32; the files directly in src/platform count as "platform").
Prints one row a folder and a total row.
"""
import collections
import json
import sys


def folder_of(path):
    parts = path.split("/")
    if parts[0] == "src":
        parts = parts[1:]
    if len(parts) > 2 and parts[0] == "platform" and parts[1] in ("posix", "win32"):
        return "platform/" + parts[1]
    return parts[0] if len(parts) > 1 else "(src)"


def percent(covered, total):
    return f"{100.0 * covered / total:5.1f}%" if total else "    -"


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: coverage_folders.py SUMMARY.json")
    with open(sys.argv[1], encoding="utf-8") as f:
        files = json.load(f)["files"]
    sums = collections.defaultdict(lambda: [0, 0, 0, 0])
    for entry in files:
        row = sums[folder_of(entry["filename"])]
        row[0] += entry["line_covered"]
        row[1] += entry["line_total"]
        row[2] += entry["branch_covered"]
        row[3] += entry["branch_total"]
    total = [sum(row[i] for row in sums.values()) for i in range(4)]
    print(f"{'folder':<18} {'lines':>16} {'':>6} {'branches':>16} {'':>6}")
    for name in sorted(sums) + ["total"]:
        row = total if name == "total" else sums[name]
        print(f"{name:<18} {row[0]:>7} / {row[1]:<6} {percent(row[0], row[1])} "
              f"{row[2]:>7} / {row[3]:<6} {percent(row[2], row[3])}")


if __name__ == "__main__":
    main()
