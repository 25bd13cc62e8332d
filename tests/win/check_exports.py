#!/usr/bin/env python3
"""Checks the export table of engine.dll against the names it must carry.

The table is read with the cross toolchain's objdump -p. Expected: the
functions that include/engine.h declares with ENGINE_API (--header), the cdecl
ones with plain names and, with --preview, the stdcall ones under their
decorated names (_Name@bytes); every function that the Linux libusbmuxd
and libplist libraries export (nm -D), under the same name. Any missing or
extra name fails. The DLL must also import no toolchain runtime DLL (the GCC
runtime and winpthreads are linked statically).
"""
import argparse
import pathlib
import re
import subprocess
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "support"))
import engine_header  # noqa: E402

RUNTIME_DLLS = re.compile(r"^(libgcc|libstdc\+\+|libwinpthread|libssp|libatomic)", re.I)


def dll_table(objdump, dll):
    text = subprocess.run([objdump, "-p", dll], check=True, capture_output=True, text=True).stdout
    names, imports = [], []
    in_names = False
    for line in text.splitlines():
        if "[Ordinal/Name Pointer] Table" in line:
            in_names = True
            continue
        if in_names:
            match = re.match(r"^\s*\[\s*\d+\]\s+(\S+)\s*$", line)
            if match:
                names.append(match.group(1))
                continue
            if line.strip():
                in_names = False
        match = re.match(r"^\s*DLL Name:\s*(\S+)", line)
        if match:
            imports.append(match.group(1))
    return names, imports


def library_functions(path, prefixes):
    text = subprocess.run(["nm", "-D", "--defined-only", path], check=True, capture_output=True,
                          text=True).stdout
    names = set()
    for line in text.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[1] == "T" and parts[2].startswith(prefixes):
            names.add(parts[2].split("@")[0])
    return names


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--dll", required=True)
    parser.add_argument("--header", required=True)
    parser.add_argument("--usbmuxd-library", required=True)
    parser.add_argument("--plist-library", required=True)
    parser.add_argument("--preview", action="store_true")
    args = parser.parse_args()

    names, imports = dll_table(args.objdump, args.dll)
    declared = engine_header.read_exports(args.header)
    engine = [engine_header.windows_name(e) for e in declared if e[1] == "cdecl"]
    preview = [engine_header.windows_name(e) for e in declared if e[1] == "stdcall"]
    if not engine or not preview:
        sys.exit(f"{args.header}: found {len(engine)} cdecl and {len(preview)} stdcall exports")
    expected = set(engine)
    if args.preview:
        expected |= set(preview)
    usbmuxd = library_functions(args.usbmuxd_library, ("usbmuxd_", "libusbmuxd_"))
    plist = library_functions(args.plist_library, ("plist_",))
    if len(usbmuxd) < 10 or len(plist) < 40:
        sys.exit(f"implausibly few library functions: {len(usbmuxd)} usbmuxd, {len(plist)} plist")
    expected |= usbmuxd | plist

    failures = []
    duplicates = sorted({n for n in names if names.count(n) > 1})
    if duplicates:
        failures.append("exported twice: " + ", ".join(duplicates))
    missing = sorted(expected - set(names))
    extra = sorted(set(names) - expected)
    if missing:
        failures.append("missing: " + ", ".join(missing))
    if extra:
        failures.append("extra: " + ", ".join(extra))
    runtime = [d for d in imports if RUNTIME_DLLS.match(d)]
    if runtime:
        failures.append("imports toolchain runtime DLLs: " + ", ".join(runtime))
    print(f"{len(names)} exports ({len(engine)} engine, "
          f"{len(preview) if args.preview else 0} preview, {len(usbmuxd)} usbmuxd, {len(plist)} plist); "
          f"imports: {', '.join(imports)}")
    if failures:
        print("\n".join(failures))
        sys.exit(1)


if __name__ == "__main__":
    main()
