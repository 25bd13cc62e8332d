#!/usr/bin/env python3
"""The demo's promise: every file it names is there, and a missing one makes
it say so and exit non-zero.

    check_demo.py --build DIR

Runs scripts/demo.sh (adb route, 3 s, PipeWire left out) twice on a build
directory of links into DIR, so its outputs go to a temporary directory and
not beside DIR: once as built, where camera.png, preview.png,
microphone.wav and camera.gif must all be written and the exit status be 0;
once with the product library in place of libengine_testing.so (which alone
can read the preview back), where preview.png cannot be written and the demo
must name it and exit 1. Each run gets a network namespace of its own (as
root); without root the test is skipped (exit 77).
"""
import argparse
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

SKIP = 77
ROOT = pathlib.Path(__file__).resolve().parents[2]
OUTPUTS = ("camera.png", "preview.png", "microphone.wav", "camera.gif")


class Failure(Exception):
    pass


def demo_tree(work, build, testing_library):
    """A build directory whose bin/ is DIR's and whose lib/ holds the given
    library under the name libengine_testing.so."""
    tree = work / "build"
    (tree / "lib").mkdir(parents=True)
    (tree / "bin").symlink_to(build / "bin")
    for library in (build / "lib").glob("libengine.so*"):
        (tree / "lib" / library.name).symlink_to(library)
    (tree / "lib" / "libengine_testing.so").symlink_to(testing_library)
    return tree


def run_demo(tree):
    environment = dict(os.environ, LUMOX_DEMO_SECONDS="3", LUMOX_DEMO_PIPEWIRE="off", NO_COLOR="1")
    command = ["unshare", "--net", "--mount", "--", "bash", "-c", 'ip link set lo up && exec "$@"', "demo",
               str(ROOT / "scripts" / "demo.sh"), str(tree), "adb"]
    return subprocess.run(command, capture_output=True, text=True, env=environment, stdin=subprocess.DEVNULL,
                          timeout=240)


def check_complete(work, build):
    tree = demo_tree(work / "complete", build, build / "lib" / "libengine_testing.so")
    result = run_demo(tree)
    out = tree.parent / "demo"
    missing = [name for name in OUTPUTS if not (out / name).is_file() or (out / name).stat().st_size == 0]
    if result.returncode != 0 or missing:
        raise Failure(f"the demo exited {result.returncode}, missing {missing}:\n{result.stdout}{result.stderr}")
    if "missing:" in result.stderr:
        raise Failure(f"a complete demo reported a missing file:\n{result.stderr}")


def check_missing_preview(work, build):
    product = sorted((build / "lib").glob("libengine.so.*.*"))[-1]
    tree = demo_tree(work / "no-preview", build, product)
    result = run_demo(tree)
    preview = tree.parent / "demo" / "preview.png"
    if preview.exists():
        raise Failure("the product library wrote preview.png, which it cannot read back")
    if result.returncode == 0 or f"missing: {preview}" not in result.stderr:
        raise Failure(f"the demo without preview.png exited {result.returncode}:\n{result.stdout}{result.stderr}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True, type=pathlib.Path)
    args = parser.parse_args()
    if os.geteuid() != 0 or not shutil.which("unshare"):
        print("SKIPPED: the demo runs in a network namespace of its own, which needs root")
        return SKIP
    build = args.build.resolve()
    with tempfile.TemporaryDirectory(prefix="lumox-demo-") as temporary:
        work = pathlib.Path(temporary)
        try:
            check_complete(work, build)
            check_missing_preview(work, build)
        except Failure as failure:
            print(f"FAILED: {failure}")
            return 1
    print("demo: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
