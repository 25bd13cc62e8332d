#!/usr/bin/env python3
"""The Windows scripts as a person meets them: their log lines are bold only
on a terminal and never under NO_COLOR, and a dependency cache that cannot be
created is one clear line, not mkdir's error."""

import os
import pathlib
import shutil
import subprocess
import tempfile
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
WIN = ROOT / "scripts" / "win"
ESCAPE = "\x1b["


def log_line(on_terminal, no_color):
    """What lumox_log writes, with stderr a pipe or a terminal (through script(1))."""
    environment = {k: v for k, v in os.environ.items() if k != "NO_COLOR"}
    if no_color:
        environment["NO_COLOR"] = "1"
    command = f'. "{WIN}/log.sh"; lumox_log tag hello'
    if on_terminal:
        result = subprocess.run(["script", "-qec", f"bash -c '{command}'", "/dev/null"], capture_output=True,
                                text=True, env=environment, stdin=subprocess.DEVNULL)
        return result.stdout
    return subprocess.run(["bash", "-c", command], capture_output=True, text=True, env=environment).stderr


class WinScripts(unittest.TestCase):
    def test_colour_only_on_a_terminal_without_no_color(self):
        self.assertEqual(log_line(on_terminal=False, no_color=False), "[tag] hello\n")
        if shutil.which("script"):
            self.assertIn(ESCAPE, log_line(on_terminal=True, no_color=False))
            terminal_plain = log_line(on_terminal=True, no_color=True)
            self.assertIn("[tag] hello", terminal_plain)
            self.assertNotIn(ESCAPE, terminal_plain)

    def test_no_script_writes_escapes_of_its_own(self):
        for script in sorted(WIN.glob("*.sh")):
            if script.name != "log.sh":
                self.assertNotIn("\\033", script.read_text(), script.name)

    def test_a_cache_that_cannot_be_created_is_one_clear_line(self):
        with tempfile.TemporaryDirectory() as directory:
            blocker = pathlib.Path(directory) / "a-file"
            blocker.write_text("")
            environment = dict(os.environ, LUMOX_WIN_DEPS_CACHE=str(blocker / "cache"))
            result = subprocess.run(["bash", str(WIN / "build-deps.sh")], capture_output=True, text=True,
                                    env=environment, stdin=subprocess.DEVNULL)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout, "")
        self.assertIn("cannot be created or written", result.stderr)
        self.assertIn("LUMOX_WIN_DEPS_CACHE", result.stderr)
        self.assertNotIn("mkdir:", result.stderr)
        self.assertEqual(result.stderr.count("\n"), 1, result.stderr)


if __name__ == "__main__":
    unittest.main()
