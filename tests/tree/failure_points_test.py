#!/usr/bin/env python3
"""Failure points come from one catalogue (src/diagnostics/failure_points.h):
a call that records a failure names a catalogue entry, no source file keeps
a failure number of its own, and no number means two things within one
family of tags (a tag up to its first '.': "so." is of "so")."""

import pathlib
import re
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
CATALOGUE = ROOT / "src" / "diagnostics" / "failure_points.h"
# The catalogue and the recording functions themselves.
EXEMPT = {"failure_points.h", "failure_record.h", "failure_record.cpp", "thread_failure.h"}

ENTRY = re.compile(r'inline constexpr FailurePoint (k\w+)\{"([^"]*)", (\d+),')
# A recording call given a tag text of its own instead of a catalogue entry.
LITERAL_TAG_CALL = re.compile(r'\b(?:RecordFailure|runRecordingFailure|recordQuietly)\(\s*"')
# A recording call given a bare number as its point.
BARE_NUMBER_CALL = re.compile(r'\b(?:RecordFailure|runRecordingFailure|recordQuietly)\([^;]*?,\s*\d+\s*[,)]')
# A failure number kept in a source file of its own.
LOCAL_POINT = re.compile(r'constexpr std::int32_t k\w*(?:Point|Fail|Failed|Failure|Threw|Dropped)\w* = \d+;')


def entries(text):
    return [(m.group(1), m.group(2), int(m.group(3))) for m in ENTRY.finditer(text)]


def duplicates(found):
    seen = {}
    twice = []
    for name, tag, number in found:
        key = (tag.split(".")[0], number)
        if key in seen:
            twice.append((seen[key], name))
        seen[key] = name
    return twice


def offences(text):
    return [p.pattern for p in (LITERAL_TAG_CALL, BARE_NUMBER_CALL, LOCAL_POINT) if p.search(text)]


class FailurePoints(unittest.TestCase):
    def test_the_patterns_find_what_they_should(self):
        self.assertTrue(offences('RecordFailure("s", 606);'))
        self.assertTrue(offences('RecordFailure(tag, 153);'))
        self.assertTrue(offences('runRecordingFailure("qc", kPoint, [&] {});'))
        self.assertTrue(offences("constexpr std::int32_t kStreamMutexPoint = 566;"))
        self.assertFalse(offences("RecordFailure(failure::kWriteMutex);"))
        self.assertFalse(offences("RecordFailure(FailureTag(failure::kLinkWait.tag) << e, failure::kLinkWait.number);"))
        self.assertEqual(duplicates([("kA", "so", 1), ("kB", "so.", 1), ("kC", "s", 1)]), [("kA", "kB")])

    def test_each_number_has_one_meaning(self):
        found = entries(CATALOGUE.read_text())
        self.assertGreater(len(found), 50)
        self.assertEqual(duplicates(found), [])

    def test_every_recording_call_names_a_catalogue_entry(self):
        for path in sorted((ROOT / "src").rglob("*")):
            if path.suffix not in (".cpp", ".h") or path.name in EXEMPT:
                continue
            with self.subTest(path=str(path.relative_to(ROOT))):
                self.assertEqual(offences(path.read_text()), [])


if __name__ == "__main__":
    unittest.main()
