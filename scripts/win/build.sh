#!/usr/bin/env bash
# Cross-builds engine.dll and the Windows tests (i686-w64-mingw32) into
# build/win. The dependencies come from the cache of scripts/win/build-deps.sh
# (built once, then reused); an unchanged tree is a no-op for ninja.
#
#   LUMOX_WIN_BUILD  build directory (default build/win)
#   LUMOX_JOBS       parallel jobs (default: all processors)
#   LUMOX_WIN_COVERAGE=1  a gcc --coverage build (-O0) for ./lumox coverage
#                    --windows; give it a build directory of its own
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD_DIR="${LUMOX_WIN_BUILD:-$ROOT/build/win}"
JOBS="${LUMOX_JOBS:-$(nproc)}"

. "$ROOT/scripts/win/log.sh"
log() { lumox_log 'lumox win' "$@"; }

if ! command -v i686-w64-mingw32-g++-posix >/dev/null; then
    log "the mingw-w64 cross toolchain is missing: run ./lumox setup"
    exit 1
fi

DEPS="$(LUMOX_DEPS_JOBS="${LUMOX_DEPS_JOBS:-$JOBS}" "$ROOT/scripts/win/build-deps.sh")"

# Configure once; again only when the dependency cache entry changed (ninja
# re-runs cmake by itself when a CMake file or a globbed directory changes).
configured_deps=""
build_type=RelWithDebInfo coverage=OFF
if [ "${LUMOX_WIN_COVERAGE:-0}" = 1 ]; then build_type=Debug coverage=ON; fi
if [ -f "$BUILD_DIR/CMakeCache.txt" ]; then
    configured_deps="$(sed -n 's/^LUMOX_WIN_DEPS:[A-Z]*=//p' "$BUILD_DIR/CMakeCache.txt")"
    configured_coverage="$(sed -n 's/^LUMOX_COVERAGE:[A-Z]*=//p' "$BUILD_DIR/CMakeCache.txt")"
fi
if [ ! -f "$BUILD_DIR/build.ninja" ] || [ "$configured_deps" != "$DEPS" ] ||
    [ "${configured_coverage:-OFF}" != "$coverage" ]; then
    log "configuring $BUILD_DIR"
    cmake -G Ninja -S "$ROOT" -B "$BUILD_DIR" \
        -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-mingw-i686.cmake" \
        -DCMAKE_BUILD_TYPE="$build_type" -DLUMOX_COVERAGE="$coverage" \
        -DLUMOX_WIN_DEPS="$DEPS" -DLUMOX_TOOLS=OFF >/dev/null
fi
log "building engine.dll and the Windows tests"
ninja -C "$BUILD_DIR" -j"$JOBS"
