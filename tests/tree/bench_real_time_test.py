#!/usr/bin/env python3
"""Every benchmark registration in bench/ measures wall time (UseRealTime):
Google Benchmark's default, the main thread's CPU time, leaves out the work
the engine's threads do and so turns throughput figures into nonsense."""

import pathlib
import re
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
START = re.compile(r"\bBENCHMARK(?:_CAPTURE)?\(")


def registrations(text):
    """Each BENCHMARK(...) or BENCHMARK_CAPTURE(...) statement, up to its ';'
    or, inside a macro, to the macro's last line."""
    found = []
    for match in START.finditer(text):
        line_start = text.rfind("\n", 0, match.start()) + 1
        in_macro = text[:line_start].rstrip("\n").endswith("\\")
        end = match.start()
        while True:
            line_end = text.find("\n", end)
            line_end = len(text) if line_end < 0 else line_end
            line = text[end:line_end]
            if ";" in line:
                end += line.index(";")
                break
            end = line_end + 1
            if in_macro and not line.rstrip().endswith("\\") or end >= len(text):
                end = line_end
                break
        found.append(text[match.start():end])
    return found


class BenchRealTime(unittest.TestCase):
    def test_the_pattern_finds_what_it_should(self):
        text = ("BENCHMARK(A)->Arg(1)\n    ->UseRealTime();\n"
                "BENCHMARK_CAPTURE(B, x, 1)->Iterations(4);\n"
                "#define C(n) \\\n    BENCHMARK_CAPTURE(C, n, 1)->Iterations(1)\nBENCHMARK_MAIN();\n")
        found = registrations(text)
        self.assertEqual([("UseRealTime" in r) for r in found], [True, False, False])

    def test_every_registration_uses_real_time(self):
        checked = 0
        for source in sorted((ROOT / "bench").glob("*.cpp")):
            for registration in registrations(source.read_text()):
                checked += 1
                self.assertIn("UseRealTime", registration, f"{source.name}: {registration.strip()}")
        self.assertGreater(checked, 0)


if __name__ == "__main__":
    unittest.main()
