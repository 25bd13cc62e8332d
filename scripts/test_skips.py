#!/usr/bin/env python3
"""Summarises the skipped test cases of a test run in one line.

    test_skips.py DIR

DIR holds the XML reports the test programs wrote (GTEST_OUTPUT=xml:DIR/).
Prints "N skipped: <why> (count); ..." with each reason once, or nothing
when no case was skipped. The full list goes to DIR/skipped.txt.
"""
import collections
import os
import sys
import xml.etree.ElementTree as ElementTree

MAX_REASON = 160


def reason_of(skipped):
    """The reason a test gave, without the file:line the framework puts first."""
    text = (skipped.get("message") or skipped.text or "").strip()
    lines = [line.strip() for line in text.splitlines() if line.strip()]
    if lines and ":" in lines[0] and lines[0].rsplit(":", 1)[1].isdigit():
        lines = lines[1:]
    if lines and lines[0].startswith("Skipped"):
        lines = lines[1:]
    reason = " ".join(lines) or "no reason given"
    return reason if len(reason) <= MAX_REASON else reason[:MAX_REASON - 3] + "..."


def main(directory):
    if not os.path.isdir(directory):
        return 0
    reasons = collections.Counter()
    cases = []
    for name in sorted(os.listdir(directory)):
        if not name.endswith(".xml"):
            continue
        try:
            tree = ElementTree.parse(os.path.join(directory, name))
        except (ElementTree.ParseError, OSError) as error:
            print("%s: unreadable report (%s)" % (name, error), file=sys.stderr)
            continue
        for case in tree.iter("testcase"):
            skipped = case.find("skipped")
            if skipped is None and case.get("result") != "skipped":
                continue
            reason = reason_of(skipped) if skipped is not None else "no reason given"
            reasons[reason] += 1
            cases.append("%s.%s: %s" % (case.get("classname", "?"), case.get("name", "?"), reason))
    if not cases:
        return 0
    with open(os.path.join(directory, "skipped.txt"), "w") as listing:
        listing.write("\n".join(cases) + "\n")
    summary = "; ".join("%s (%d)" % (reason, count) for reason, count in reasons.most_common())
    print("%d skipped: %s (list: %s)" % (len(cases), summary, os.path.join(directory, "skipped.txt")))
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        print("usage: test_skips.py DIR", file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1]))
