#!/usr/bin/env python3
"""Checks that includes between the folders of src/ run one way.

Each folder has a rank; a file may include headers of its own folder and of
folders of lower rank only. Folders of equal rank are siblings and may not
include each other. include/engine.h, the public C interface, belongs to the
export layer in engine/.

Usage: check_layers.py [SRC_DIR]   (default: the src/ beside this script)
Exit status 0 when every include runs downwards, 1 with one line per include
that does not, 2 on a usage error or an unknown folder.
"""

import pathlib
import re
import sys

# Bottom to top. A packet flows connection -> media -> output; discovery finds
# phones and opens their links (it may use connection/); engine/ wires it all.
RANKS = {
    "contract": 0,  # the driver contract, header-only, shared with lumox-vcam
    "common": 0,
    "platform": 1,
    "diagnostics": 2,
    "connection": 3,
    "media": 4,
    "discovery": 4,
    "output": 5,
    "engine": 6,
}
PUBLIC_HEADER = "engine.h"
PUBLIC_HEADER_RANK = RANKS["engine"]

INCLUDE = re.compile(r'^[ \t]*#[ \t]*include\s+"([^"]+)"', re.MULTILINE)


def folder_of(path: pathlib.Path, src: pathlib.Path) -> str:
    return path.relative_to(src).parts[0]


def check(src: pathlib.Path) -> list[str]:
    problems = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".c", ".cpp") or not path.is_file():
            continue
        own = folder_of(path, src)
        if own not in RANKS:
            raise KeyError(f"{path}: folder {own}/ has no rank in {__file__}")
        own_rank = RANKS[own]
        text = path.read_text(encoding="utf-8", errors="replace")
        for match in INCLUDE.finditer(text):
            target = match.group(1)
            line = text.count("\n", 0, match.start()) + 1
            if target == PUBLIC_HEADER:
                if own_rank < PUBLIC_HEADER_RANK:
                    problems.append(f"{path}:{line}: {own}/ includes the public header {target}")
                continue
            parts = target.split("/")
            if len(parts) < 2:
                continue  # a header beside the file
            other = parts[0]
            if other == own:
                continue
            if other not in RANKS:
                continue  # a third-party or generated header
            if RANKS[other] >= own_rank:
                problems.append(f"{path}:{line}: {own}/ (rank {own_rank}) includes {target} "
                                f"(rank {RANKS[other]})")
    return problems


def main() -> int:
    if len(sys.argv) > 2:
        print(__doc__.strip().splitlines()[-3], file=sys.stderr)
        return 2
    src = pathlib.Path(sys.argv[1]) if len(sys.argv) == 2 else pathlib.Path(__file__).resolve().parent.parent / "src"
    if not src.is_dir():
        print(f"check_layers: {src} is not a folder", file=sys.stderr)
        return 2
    try:
        problems = check(src)
    except KeyError as error:
        print(f"check_layers: {error.args[0]}", file=sys.stderr)
        return 2
    for problem in problems:
        print(problem)
    if problems:
        print(f"check_layers: {len(problems)} include(s) run upwards", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
