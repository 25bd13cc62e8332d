#!/usr/bin/env python3
"""clang's thread-safety analysis over our lock annotations
(src/common/thread_annotations.h, src/common/mutex.h), with the flags the
clang build uses: a small class that keeps its locks as declared compiles, and
each fault of the table (a guarded member read without its lock, a function
called without the lock it needs, two locks taken out of their order, a
condition-variable predicate that is not declared to hold the lock) fails with
the analysis' own diagnostic. Guards against the annotations becoming no-ops
under clang (a macro misspelled or emptied)."""

import pathlib
import shutil
import subprocess
import tempfile
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
FLAGS = ["-std=c++20", "-fsyntax-only", "-Wthread-safety", "-Wthread-safety-beta", "-Werror"]

# A queue as the engine writes them; {body} is the member function under test.
SOURCE = """
#include <condition_variable>
#include "common/mutex.h"

namespace lumox {{
class Queue {{
public:
    int take() {{
        MutexLock lock(mutex_);
        changed_.wait(lock.native(), [this]() REQUIRES(mutex_) {{ return count_ != 0; }});
        return --count_;
    }}
    {body}

private:
    void bumpLocked() REQUIRES(mutex_) {{ ++count_; }}

    Mutex outer_ ACQUIRED_BEFORE(mutex_);
    Mutex mutex_;
    std::condition_variable changed_;
    int count_ GUARDED_BY(mutex_) = 0;
}};
}}  // namespace lumox
"""

CASES = [
    # (name, member function, diagnostic expected or None)
    ("as declared", """void push() {
        MutexLock outer(outer_);
        MutexLock lock(mutex_);
        bumpLocked();
    }""", None),
    ("read without its lock", "int peek() { return count_; }", "requires holding mutex 'mutex_'"),
    ("call without the lock it needs", "void push() { bumpLocked(); }", "requires holding mutex 'mutex_'"),
    ("locks out of their order", """void push() {
        MutexLock lock(mutex_);
        MutexLock outer(outer_);
    }""", "must be acquired before"),
    ("predicate without REQUIRES", """int wait() {
        MutexLock lock(mutex_);
        changed_.wait(lock.native(), [this] { return count_ != 0; });
        return 0;
    }""", "requires holding mutex 'mutex_'"),
]


@unittest.skipIf(shutil.which("clang++") is None, "clang++ is missing (./lumox setup installs it)")
class ThreadSafety(unittest.TestCase):
    def test_cases(self):
        with tempfile.TemporaryDirectory() as directory:
            for name, body, expected in CASES:
                with self.subTest(name):
                    path = pathlib.Path(directory) / "case.cpp"
                    path.write_text(SOURCE.format(body=body))
                    result = subprocess.run(["clang++", *FLAGS, "-I", str(ROOT / "src"), str(path)],
                                            capture_output=True, text=True)
                    if expected is None:
                        self.assertEqual(result.returncode, 0, result.stderr)
                    else:
                        self.assertNotEqual(result.returncode, 0, "compiled, but should not")
                        self.assertIn(expected, result.stderr)


if __name__ == "__main__":
    unittest.main()
