#!/usr/bin/env bash
# Runs the Windows tests under Wine, headless: the test executables of
# build/win (listed in tests/windows_tests.txt plus tests/win/*.cpp), the
# export-table check of engine.dll, and lumox-winhost driving engine.dll.
# Builds first (a no-op when nothing changed).
#
# Wine gets its own prefix and home directory inside the build tree, so it
# never writes to the user's home. When run as root the tests run in a fresh
# network namespace (loopback only): opening an engine instance starts
# discovery, and nothing may reach the machine's own interfaces.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD_DIR="${LUMOX_WIN_BUILD:-$ROOT/build/win}"
JOBS="${LUMOX_JOBS:-$(nproc)}"

log() { printf '\033[1m[lumox win]\033[0m %s\n' "$*" >&2; }

"$ROOT/scripts/win/build.sh"

if ! command -v wine >/dev/null; then
    log "wine is missing: run ./lumox setup"
    exit 1
fi

export WINEPREFIX="$BUILD_DIR/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=,winemenubuilder.exe=d"
export WINEARCH=win32
export DISPLAY=
export HOME="$BUILD_DIR/winehome"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
mkdir -p "$HOME"

run() { # command... (isolated when root)
    if [ "$(id -u)" -eq 0 ] && [ -z "${LUMOX_ISOLATED:-}" ]; then
        LUMOX_ISOLATED=1 unshare --net --mount -- bash -c \
            'ip link set lo up && mount -t tmpfs tmpfs /run/netns 2>/dev/null; mkdir -p /run/netns; exec "$@"' run "$@"
    else
        "$@"
    fi
}

if [ ! -f "$WINEPREFIX/system.reg" ]; then
    log "creating the Wine prefix $WINEPREFIX"
    run bash -c 'wineboot --init >/dev/null 2>&1; wineserver -w'
fi

log "running the Windows tests under Wine"
status=0
# The wineserver is started inside the namespace and ended there (-k), so the
# next run never meets a server left over from another namespace.
run bash -c 'ctest --test-dir "$1" -L windows --output-on-failure -j"$2" --timeout 300; s=$?; wineserver -k 2>/dev/null; exit $s' \
    ctest "$BUILD_DIR" "$JOBS" || status=1
if [ $status -ne 0 ]; then log "Windows tests FAILED"; else log "Windows tests passed"; fi
exit $status
