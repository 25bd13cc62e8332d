#!/usr/bin/env python3
"""The layer check on a small tree of its own: it names each upward or
sideways include and accepts downward ones, and the real src/ passes."""

import pathlib
import subprocess
import sys
import tempfile
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
CHECK = ROOT / "scripts" / "check_layers.py"


def run(src):
    return subprocess.run([sys.executable, str(CHECK), str(src)], capture_output=True, text=True)


class CheckLayers(unittest.TestCase):
    def tree(self, files):
        directory = tempfile.TemporaryDirectory()
        self.addCleanup(directory.cleanup)
        src = pathlib.Path(directory.name)
        for name, text in files.items():
            path = src / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text)
        return src

    def test_downward_and_local_includes_pass(self):
        src = self.tree({
            "common/a.h": "#include <vector>\n",
            "output/b.cpp": '#include "output/b.h"\n#include "common/a.h"\n#include "media/c.h"\n',
            "engine/d.cpp": '#include "engine.h"\n#include "output/b.h"\n#include "libavcodec/avcodec.h"\n',
        })
        result = run(src)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_each_wrong_include_is_named(self):
        cases = [
            ("output/x.cpp", '#include "engine/host_notifier.h"\n', "output/ (rank 5) includes engine/host_notifier.h"),
            ("connection/x.cpp", '\n#include "discovery/usbmux_link.h"\n', "x.cpp:2: connection/"),
            ("media/x.cpp", '#include "discovery/beacon.h"\n', "media/ (rank 4) includes discovery/beacon.h (rank 4)"),
            ("output/x.cpp", '#include "engine.h"\n', "includes the public header engine.h"),
            ("common/x.h", '#  include "platform/clock.h"\n', "common/ (rank 0) includes platform/clock.h"),
        ]
        for name, text, expected in cases:
            with self.subTest(name=name, text=text):
                result = run(self.tree({name: text}))
                self.assertEqual(result.returncode, 1)
                self.assertIn(expected, result.stdout)

    def test_unknown_folder_is_an_error(self):
        result = run(self.tree({"gadgets/x.cpp": "\n"}))
        self.assertEqual(result.returncode, 2)
        self.assertIn("gadgets/", result.stderr)

    def test_the_source_tree_passes(self):
        result = run(ROOT / "src")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)


if __name__ == "__main__":
    unittest.main()
