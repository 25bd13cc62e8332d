#!/usr/bin/env python3
"""Checks the dynamic symbol table of libengine.so against include/engine.h.

The table is read with nm -D --defined-only: every defined symbol counts,
whatever its kind (functions, data, weak or unique template instances of the
C++ runtime). Expected: exactly the functions that the header declares with
ENGINE_API, each as a function in the text section. Any missing or extra name
fails.
"""
import argparse
import pathlib
import subprocess
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "support"))
import engine_header  # noqa: E402


def library_symbols(path):
    text = subprocess.run(["nm", "-D", "--defined-only", path], check=True, capture_output=True,
                          text=True).stdout
    symbols = {}
    for line in text.splitlines():
        parts = line.split()
        if len(parts) >= 3:
            symbols[parts[2].split("@")[0]] = parts[1]
    return symbols


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--library", required=True)
    parser.add_argument("--header", required=True)
    args = parser.parse_args()

    declared = [name for name, _, _ in engine_header.read_exports(args.header)]
    if not declared or len(set(declared)) != len(declared):
        sys.exit(f"{args.header}: no exports, or one declared twice: {declared}")
    symbols = library_symbols(args.library)

    failures = []
    missing = sorted(set(declared) - set(symbols))
    extra = sorted(set(symbols) - set(declared))
    not_functions = sorted(n for n in declared if n in symbols and symbols[n] != "T")
    if missing:
        failures.append("missing: " + ", ".join(missing))
    if extra:
        failures.append("extra: " + ", ".join(f"{n} ({symbols[n]})" for n in extra))
    if not_functions:
        failures.append("not text-section functions: " + ", ".join(f"{n} ({symbols[n]})" for n in not_functions))
    print(f"{len(symbols)} exported symbols, {len(declared)} declared in {args.header}")
    if failures:
        print("\n".join(failures))
        sys.exit(1)


if __name__ == "__main__":
    main()
