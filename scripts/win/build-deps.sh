#!/usr/bin/env bash
# Builds the Windows (i686-w64-mingw32) dependencies of engine.dll from Debian's
# source packages: FFmpeg (libavcodec with the H.264/HEVC decoders and their
# DXVA2 hwaccels, libavutil, libswscale) and libopus, all static.
#
# The result lives in a cache outside the clone, keyed by the two source
# versions and the recipe revision below, and is reused when present. Prints the
# cache directory on stdout (the only line it prints there).
#
#   LUMOX_WIN_DEPS_CACHE  cache root (default /var/cache/lumox/win-deps)
#   LUMOX_DEPS_JOBS       parallel compile jobs (default 8)
set -euo pipefail

RECIPE=1   # bump when the configure options below change
CACHE_ROOT="${LUMOX_WIN_DEPS_CACHE:-/var/cache/lumox/win-deps}"
JOBS="${LUMOX_DEPS_JOBS:-8}"
HOST=i686-w64-mingw32

. "$(dirname "${BASH_SOURCE[0]}")/log.sh"
log() { lumox_log 'lumox win-deps' "$@"; }

# The cache is the machine's (by default under /var/cache, which only root
# may create): one clear line instead of mkdir's error when it cannot be made
# or filled.
cache_unwritable() {
    log "the dependency cache $CACHE_ROOT cannot be created or written as user $(id -un): run this once as root (sudo ./lumox build --all fills it for every user), or set LUMOX_WIN_DEPS_CACHE to a directory of your own"
    exit 1
}
[ -d "$CACHE_ROOT" ] || mkdir -p "$CACHE_ROOT" 2>/dev/null || cache_unwritable

# Newest version of a source package in the index; apt-get source is asked for
# exactly that one so the cache key and the build agree.
source_version() {
    apt-cache showsrc "$1" 2>/dev/null | awk '/^Version:/{print $2}' | sort -V | tail -1
}

FFMPEG_VERSION="$(source_version ffmpeg)"
OPUS_VERSION="$(source_version opus)"
if [ -z "$FFMPEG_VERSION" ] || [ -z "$OPUS_VERSION" ]; then
    log "no source index for ffmpeg/opus: run scripts/win/setup.sh first"
    exit 1
fi
key() { printf '%s' "${1#*:}" | tr -c 'A-Za-z0-9.+~-' '_'; }
PREFIX="$CACHE_ROOT/ffmpeg-$(key "$FFMPEG_VERSION")_opus-$(key "$OPUS_VERSION")-r$RECIPE"

if [ -f "$PREFIX/.complete" ]; then
    echo "$PREFIX"
    exit 0
fi

[ -w "$CACHE_ROOT" ] || cache_unwritable
# One builder at a time; a second caller waits and then finds the cache filled.
exec 9>"$CACHE_ROOT/.lock"
flock 9
if [ -f "$PREFIX/.complete" ]; then
    echo "$PREFIX"
    exit 0
fi

WORK="$(mktemp -d /tmp/lumox-win-deps.XXXXXX)"
# On failure the build logs are kept in $CACHE_ROOT/last-failure.
cleanup() {
    local status=$?
    if [ $status -ne 0 ]; then
        rm -rf "$CACHE_ROOT/last-failure" && mkdir -p "$CACHE_ROOT/last-failure"
        cp "$WORK"/*.log "$CACHE_ROOT/last-failure/" 2>/dev/null || true
        log "logs in $CACHE_ROOT/last-failure"
    fi
    rm -rf "$WORK" "${STAGE:-}"
}
trap cleanup EXIT
# apt-get drops privileges to _apt for downloads; let it write here.
chmod 755 "$WORK"
# Installed into a staging directory beside the cache entry and renamed into
# place only when complete, so an interrupted build never leaves a half entry.
STAGE="$CACHE_ROOT/.stage-$$"
rm -rf "$STAGE"
mkdir -p "$STAGE"
start=$SECONDS

log "fetching sources: ffmpeg $FFMPEG_VERSION, opus $OPUS_VERSION"
(cd "$WORK" && apt-get source -q "ffmpeg=$FFMPEG_VERSION" "opus=$OPUS_VERSION" >"$WORK/source.log" 2>&1) \
    || { cat "$WORK/source.log" >&2; exit 1; }
FFMPEG_SRC="$(find "$WORK" -maxdepth 1 -type d -name 'ffmpeg-*' | head -1)"
OPUS_SRC="$(find "$WORK" -maxdepth 1 -type d -name 'opus-*' | head -1)"

run_logged() { # log file, command...
    local logfile="$1"; shift
    "$@" >"$logfile" 2>&1 || { tail -50 "$logfile" >&2; log "failed: $*"; exit 1; }
}

log "building opus"
mkdir -p "$WORK/opus-build"
(
    cd "$WORK/opus-build"
    run_logged "$WORK/opus-configure.log" "$OPUS_SRC/configure" --host=$HOST --prefix="$STAGE" \
        --enable-static --disable-shared --disable-doc --disable-extra-programs \
        --disable-stack-protector CFLAGS="-O2" \
        CC=$HOST-gcc-posix
    run_logged "$WORK/opus-make.log" make -j"$JOBS"
    run_logged "$WORK/opus-install.log" make install
)

log "building ffmpeg"
mkdir -p "$WORK/ffmpeg-build"
(
    cd "$WORK/ffmpeg-build"
    run_logged "$WORK/ffmpeg-configure.log" "$FFMPEG_SRC/configure" \
        --prefix="$STAGE" \
        --target-os=mingw32 --arch=x86 --cross-prefix=$HOST- --cc=$HOST-gcc-posix --cxx=$HOST-g++-posix \
        --enable-cross-compile --pkg-config=false \
        --enable-static --disable-shared \
        --disable-autodetect --disable-everything \
        --disable-programs --disable-doc --disable-debug \
        --disable-avformat --disable-avdevice --disable-avfilter --disable-swresample --disable-postproc \
        --disable-network \
        --enable-w32threads \
        --enable-avcodec --enable-avutil --enable-swscale \
        --enable-decoder=h264,hevc --enable-parser=h264,hevc \
        --enable-dxva2 --enable-hwaccel=h264_dxva2,hevc_dxva2
    for component in HEVC_DXVA2_HWACCEL H264_DXVA2_HWACCEL HEVC_DECODER H264_DECODER; do
        grep -qhE "^#define CONFIG_$component 1" config.h config_components.h 2>/dev/null \
            || { log "configure did not enable $component"; exit 1; }
    done
    run_logged "$WORK/ffmpeg-make.log" make -j"$JOBS"
    run_logged "$WORK/ffmpeg-install.log" make install
)

# The pkg-config files name the staging directory; point them at the entry.
sed -i "s|$STAGE|$PREFIX|g" "$STAGE"/lib/pkgconfig/*.pc
printf 'ffmpeg %s\nopus %s\nrecipe %s\n' "$FFMPEG_VERSION" "$OPUS_VERSION" "$RECIPE" >"$STAGE/VERSIONS"
rm -rf "$PREFIX"
mv "$STAGE" "$PREFIX"
touch "$PREFIX/.complete"
log "done in $((SECONDS - start)) s: $PREFIX"
echo "$PREFIX"
