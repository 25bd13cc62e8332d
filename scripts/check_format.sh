#!/usr/bin/env bash
# Checks that the C and C++ sources under src include tools tests bench are laid
# out as .clang-format says, changing nothing. Lists each file that clang-format
# would change and exits 1 when there is one; exits 2 when clang-format is
# missing (./lumox setup installs it).
#
#   LUMOX_CLANG_FORMAT  the clang-format to run (default: clang-format)
#   LUMOX_JOBS          parallel jobs (default: all processors)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
CLANG_FORMAT="${LUMOX_CLANG_FORMAT:-clang-format}"
JOBS="${LUMOX_JOBS:-$(nproc)}"
DIRS=(src include tools tests bench)

if ! command -v "$CLANG_FORMAT" >/dev/null; then
    echo "check_format: $CLANG_FORMAT is not installed: run ./lumox setup" >&2
    exit 2
fi

cd "$ROOT"
# The sources git knows of (none of a build tree's generated files); all of
# them under the folders when this is not a git checkout.
list_sources() {
    if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        git ls-files -z -- "${DIRS[@]}"
    else
        local dir
        for dir in "${DIRS[@]}"; do [ ! -d "$dir" ] || find "$dir" -type f -print0; done
    fi | grep -zE '\.(c|cc|cpp|h|hpp)$' || true
}

# One file per clang-format run, so a file's name comes back exactly when
# clang-format finds something to change in it.
changed="$(list_sources | xargs -0 -r -n 1 -P "$JOBS" sh -c \
    '"$0" --style=file --dry-run -Werror "$1" >/dev/null 2>&1 || printf "%s\n" "$1"' "$CLANG_FORMAT" | sort)"

if [ -n "$changed" ]; then
    printf '%s\n' "$changed"
    echo "check_format: $(printf '%s\n' "$changed" | wc -l) files are not laid out as .clang-format says" \
         "(clang-format -i FILE lays one out)" >&2
    exit 1
fi
echo "check_format: every file is laid out as .clang-format says"
