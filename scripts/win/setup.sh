#!/usr/bin/env bash
# Installs the Windows cross toolchain (mingw-w64 i686, POSIX threads), nasm,
# Wine (32-bit), Xvfb with Mesa for Wine, and what `apt-get source` needs.
# Idempotent: apt-get update runs only when something is missing.
set -euo pipefail

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
. "$(dirname "${BASH_SOURCE[0]}")/log.sh"
log() { lumox_log 'lumox win' "$@"; }

# xvfb and the i386 Mesa OpenGL libraries: the preview's end-to-end test runs
# Wine's Direct3D 9 on a virtual X display with software rendering.
PACKAGES=(g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686
          mingw-w64-i686-dev nasm wine wine32:i386 dpkg-dev googletest
          xvfb libgl1-mesa-dri:i386 libgl1:i386 libglx-mesa0:i386)
need_update=0

# wine32 is an i386 package.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    log "adding the i386 architecture"
    as_root dpkg --add-architecture i386
    need_update=1
fi

# Source index for `apt-get source`: one deb-src entry for every deb entry of the
# machine's own sources, in the same format (deb822 or one-line) and with the
# same URIs, suites and keys.
has_deb_src() {
    grep -qsE '^[[:space:]]*(Types:.*deb-src|deb-src[[:space:]])' \
        /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources
}
if ! has_deb_src; then
    log "enabling the source index"
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        case "$(basename "$f")" in lumox-*) continue ;; esac
        awk -v RS= -v ORS='\n\n' '
            /(^|\n)Types:[^\n]*deb/ && !/(^|\n)Enabled:[[:space:]]*no/ {
                sub(/(^|\n)Types:[^\n]*/, "Types: deb-src"); sub(/^\n/, ""); print
            }' "$f" >"/tmp/lumox-src.$$"
        if [ -s "/tmp/lumox-src.$$" ]; then
            as_root install -m 644 "/tmp/lumox-src.$$" "/etc/apt/sources.list.d/lumox-src-$(basename "$f")"
        fi
        rm -f "/tmp/lumox-src.$$"
    done
    if [ -f /etc/apt/sources.list ] && grep -qE '^[[:space:]]*deb[[:space:]]' /etc/apt/sources.list; then
        sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' /etc/apt/sources.list >"/tmp/lumox-src.$$"
        as_root install -m 644 "/tmp/lumox-src.$$" /etc/apt/sources.list.d/lumox-src.list
        rm -f "/tmp/lumox-src.$$"
    fi
    need_update=1
fi

missing=()
for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# The source index may exist without having been fetched yet.
if ! ls /var/lib/apt/lists/*_Sources* >/dev/null 2>&1; then need_update=1; fi

if [ ${#missing[@]} -gt 0 ] || [ $need_update -eq 1 ]; then
    as_root apt-get update -q
fi
if [ ${#missing[@]} -gt 0 ]; then
    log "installing: ${missing[*]}"
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The toolchain file calls the -posix drivers directly; keep the alternatives on
# posix as well so plain i686-w64-mingw32-g++ (used by FFmpeg's configure) agrees.
for tool in gcc g++; do
    if [ -x "/usr/bin/i686-w64-mingw32-$tool-posix" ]; then
        current="$(readlink -f "/usr/bin/i686-w64-mingw32-$tool" 2>/dev/null || true)"
        if [ "$current" != "$(readlink -f "/usr/bin/i686-w64-mingw32-$tool-posix")" ]; then
            as_root update-alternatives --set "i686-w64-mingw32-$tool" "/usr/bin/i686-w64-mingw32-$tool-posix" >/dev/null
        fi
    fi
done
