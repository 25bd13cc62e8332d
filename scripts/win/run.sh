#!/usr/bin/env bash
# Runs one Windows program of the cross build under Wine with the build's own
# prefix, headless, in a fresh network namespace when root. For trying things
# by hand, e.g.:
#   scripts/win/run.sh build/win/bin/lumox-winhost.exe
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
. "$ROOT/scripts/win/env.sh"
[ $# -ge 1 ] || { echo "usage: $0 PROGRAM.exe [ARGS...]" >&2; exit 2; }
lumox_win_prefix
lumox_win_isolated bash -c 'wine "$@"; s=$?; wineserver -k 2>/dev/null; exit $s' wine "$@"
