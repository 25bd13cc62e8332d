#!/usr/bin/env bash
# Runs the Windows tests under Wine, headless: the test executables of
# build/win (listed in tests/windows_tests.txt plus tests/win/*.cpp), the
# export-table check of engine.dll, lumox-winhost driving engine.dll, and the
# end-to-end tests of tests/win/e2e (relay driver, lumox-vcam.exe, a phone).
# Builds first (a no-op when nothing changed). The Wine environment (prefix
# and home inside the build tree, network namespace when root) is env.sh's.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
JOBS="${LUMOX_JOBS:-$(nproc)}"

. "$ROOT/scripts/win/log.sh"
log() { lumox_log 'lumox win' "$@"; }

"$ROOT/scripts/win/build.sh"

if ! command -v wine >/dev/null; then
    log "wine is missing: run ./lumox setup"
    exit 1
fi
. "$ROOT/scripts/win/env.sh"
lumox_win_prefix

# The end-to-end tests (tests/win/e2e) play the phone with the Linux
# lumox-phone; without a Linux build they are reported as skipped.
export LUMOX_LINUX_BUILD="${LUMOX_LINUX_BUILD:-$ROOT/build/release}"
if [ -f "$LUMOX_LINUX_BUILD/build.ninja" ]; then
    ninja -C "$LUMOX_LINUX_BUILD" -j"$JOBS" lumox-phone >/dev/null
else
    log "no Linux build in $LUMOX_LINUX_BUILD (./lumox build): the phone tests will be skipped"
fi

log "running the Windows tests under Wine"
status=0
# The wineserver is started inside the namespace and ended there (-k), so the
# next run never meets a server left over from another namespace.
lumox_win_isolated bash -c \
    'ctest --test-dir "$1" -L windows --output-on-failure -j"$2" --timeout 300; s=$?; wineserver -k 2>/dev/null; exit $s' \
    ctest "$LUMOX_WIN_BUILD" "$JOBS" || status=1
if [ $status -ne 0 ]; then log "Windows tests FAILED"; else log "Windows tests passed"; fi
exit $status
