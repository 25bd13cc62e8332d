#!/usr/bin/env bash
# Streams a simulated phone into the virtual camera for a few seconds:
# lumox-vcam plays the driver, lumox-phone the phone, lumox-host the host
# application that loads the engine. Leaves, in the demo directory beside the
# build directory (build/demo for build/release):
#   camera.png      what the camera showed last
#   camera.gif      a short clip of what the camera showed (with ffmpeg)
#   preview.png     the host's preview picture
#   microphone.wav  what the microphone heard
# and, when PipeWire is installed (a private daemon and session manager run
# for the demo, beside everything else in its network namespace):
#   pipewire-camera.mkv  a clip a GStreamer application recorded from the
#                        camera's PipeWire node lumox_camera_0
#   pipewire-microphone.wav  what pw-record recorded from lumox_microphone_0
# and prints a short summary. A promised file that is missing at the end (the
# PipeWire ones only when PipeWire is used, the clip only with ffmpeg) is
# named with where to look, and the demo exits 1.
#
#   scripts/demo.sh BUILD_DIR [network|adb]
#
# network (default): the phone sends beacons and the engine finds it on the
#   network. When this runs as root (also the root of a user namespace, which
#   is how the entry script runs it) the phone gets a network namespace of
#   its own behind a veth pair, so nothing leaves the namespace the entry
#   script made.
# adb: the phone is reached as an Android phone on USB through the stand-in
#   adb program of the tests, which forwards the ports to it.
#
# LUMOX_DEMO_SECONDS: how long the phone streams (1 to 600, default 12).
# LUMOX_DEMO_PIPEWIRE=off leaves PipeWire out.
set -euo pipefail

if [ -t 2 ] && [ -z "${NO_COLOR:-}" ]; then BOLD=$'\033[1m' PLAIN=$'\033[0m'; else BOLD="" PLAIN=""; fi
log() { printf '%s[demo]%s %s\n' "$BOLD" "$PLAIN" "$*" >&2; }
usage_error() { echo "demo.sh: $*" >&2; echo "usage: demo.sh BUILD_DIR [network|adb]" >&2; exit 2; }

[ $# -ge 1 ] && [ $# -le 2 ] || usage_error "one build directory and at most one route"
[ -d "$1" ] || usage_error "no build directory '$1'"
BUILD="$(cd "$1" && pwd)"
ROUTE="${2:-network}"
case "$ROUTE" in network | adb) ;; *) usage_error "unknown route '$ROUTE'" ;; esac
STREAM_SECONDS="${LUMOX_DEMO_SECONDS:-12}"
[[ "$STREAM_SECONDS" =~ ^[1-9][0-9]{0,2}$ ]] && [ "$STREAM_SECONDS" -le 600 ] ||
    usage_error "LUMOX_DEMO_SECONDS must be a whole number from 1 to 600, not '$STREAM_SECONDS'"
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BIN="$BUILD/bin"
# Saving the preview needs the read-back of the render target that only the
# tests' build of the engine library has (target engine_testing, which the
# entry script builds for the demo).
ENGINE="$BUILD/lib/libengine_testing.so"
[ -f "$ENGINE" ] || usage_error "no $ENGINE, which preview.png needs: build it first (ninja -C $BUILD engine_testing)"
OUT="$(dirname "$BUILD")/demo"

# The clip: a snapshot every CLIP_PERIOD seconds (CLIP_RATE a second), shown
# CLIP_WIDTH pixels wide.
CLIP_RATE=4
CLIP_PERIOD=0.25
CLIP_WIDTH=480
# The programs the demo needs for its PipeWire clients.
PIPEWIRE_PROGRAMS=(pipewire wireplumber gst-launch-1.0 pw-record)

rm -rf "$OUT"
mkdir -p "$OUT/run" "$OUT/config" "$OUT/clip"
chmod 700 "$OUT/run"
export XDG_RUNTIME_DIR="$OUT/run" XDG_CONFIG_HOME="$OUT/config"
export LUMOX_DEVICE_DIR="$OUT/run/devices"

PIDS=()
VCAM_PID=""
PHONE_PID=""
cleanup() {
    exec 3>&- 2>/dev/null || true
    for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    ip link del lumox-host0 2>/dev/null || true
}
trap cleanup EXIT

PHONE_ID=2a00000000112233445566778899aabb
PHONE_ARGS=(--id "$PHONE_ID" --name "Demo Phone" --formats 1920x1080@30,1280x720@30,640x480@30)
PHONE_NAMESPACE=0
case "$ROUTE" in
network)
    if [ "$(id -u)" -eq 0 ]; then
        # The phone's own namespace; its end of the veth pair is moved in once
        # it runs (below), then it brings the link up and starts the phone.
        PHONE_NAMESPACE=1
        PHONE=(unshare --net -- bash -c '
            for _ in $(seq 200); do ip link show lumox-phone0 >/dev/null 2>&1 && break; sleep 0.05; done
            ip link set lo up && ip addr add 10.231.0.2/24 dev lumox-phone0 && ip link set lumox-phone0 up || exit 1
            exec "$@"' phone "$BIN/lumox-phone" --beacon --beacon-interface lumox-phone0 "${PHONE_ARGS[@]}")
    else
        PHONE=("$BIN/lumox-phone" --beacon "${PHONE_ARGS[@]}")
    fi
    ;;
adb)
    export LUMOX_FAKE_ADB_DIR="$OUT/adb"
    mkdir -p "$LUMOX_FAKE_ADB_DIR"
    export PATH="$ROOT/tests/support/fake_adb:$PATH"
    PHONE=("$BIN/lumox-phone" --bind 127.0.0.1 --control-port 0 --info-port 0 "${PHONE_ARGS[@]}")
    ;;
esac

# A private PipeWire daemon and session manager: the demo's runtime directory
# (lumox-vcam and the clients find it through XDG_RUNTIME_DIR), a home of
# their own, no session bus; the session manager's parts that need one are
# switched off.
PIPEWIRE=""
pipewire_missing=""
for program in "${PIPEWIRE_PROGRAMS[@]}"; do
    command -v "$program" >/dev/null || { pipewire_missing="$program is not installed"; break; }
done
[ "${LUMOX_DEMO_PIPEWIRE:-on}" = off ] && pipewire_missing="LUMOX_DEMO_PIPEWIRE=off"
# With the programs there the PipeWire files are promised, whatever fails later.
PIPEWIRE_PROMISED=""
[ -n "$pipewire_missing" ] || PIPEWIRE_PROMISED=1
if [ -z "$pipewire_missing" ]; then
    log "starting a private PipeWire daemon and session manager"
    pw_home="$OUT/pipewire/home"
    mkdir -p "$pw_home/.config/wireplumber/main.lua.d" "$pw_home/.config/wireplumber/bluetooth.lua.d"
    printf '%s\n' 'alsa_monitor.properties["alsa.reserve"] = false' \
        'default_access.properties["enable-flatpak-portal"] = false' \
        >"$pw_home/.config/wireplumber/main.lua.d/60-lumox-demo.lua"
    echo 'bluez_monitor.enabled = false' >"$pw_home/.config/wireplumber/bluetooth.lua.d/60-lumox-demo.lua"
    pw_env=(env -u DBUS_SESSION_BUS_ADDRESS HOME="$pw_home" XDG_CONFIG_HOME="$pw_home/.config")
    "${pw_env[@]}" pipewire >"$OUT/pipewire.log" 2>&1 &
    PIDS+=($!)
    for _ in $(seq 100); do [ -S "$OUT/run/pipewire-0" ] && break; sleep 0.05; done
    if [ -S "$OUT/run/pipewire-0" ]; then
        "${pw_env[@]}" wireplumber >"$OUT/wireplumber.log" 2>&1 &
        PIDS+=($!)
        PIPEWIRE=1
    else
        pipewire_missing="the daemon did not start (see $OUT/pipewire.log)"
    fi
fi

log "starting the virtual camera (an application opens it at 1280 x 720, RGB24)"
# Its commands come through a pipe: the clip is a series of snapshots.
mkfifo "$OUT/run/vcam.in"
"$BIN/lumox-vcam" --open 1280x720 --format 0 --png "$OUT/camera.png" --wav "$OUT/microphone.wav" \
    <"$OUT/run/vcam.in" >"$OUT/vcam.log" 2>&1 &
VCAM_PID=$!
PIDS+=("$VCAM_PID")
exec 3>"$OUT/run/vcam.in"
for _ in $(seq 100); do grep -q '^ready' "$OUT/vcam.log" 2>/dev/null && break; sleep 0.05; done
if [ -n "$PIPEWIRE" ] && ! grep -q 'node=lumox_camera_0' "$OUT/vcam.log"; then
    PIPEWIRE=""
    pipewire_missing="lumox-vcam published no nodes ($(grep -m1 '^pipewire-unavailable' "$OUT/vcam.log" || echo 'see vcam.log'))"
fi

log "starting the phone ($ROUTE)"
"${PHONE[@]}" >"$OUT/phone.log" 2>&1 &
PHONE_PID=$!
PIDS+=("$PHONE_PID")
if [ $PHONE_NAMESPACE -eq 1 ]; then
    # Its end of the pair goes into its namespace once it has one of its own.
    own="$(readlink /proc/self/ns/net)"
    for _ in $(seq 200); do
        [ "$(readlink "/proc/$PHONE_PID/ns/net" 2>/dev/null)" != "$own" ] && break
        sleep 0.01
    done
    ip link add lumox-host0 type veth peer name lumox-phone0 netns "$PHONE_PID"
    ip addr add 10.231.0.1/24 dev lumox-host0
    ip link set lumox-host0 up
fi
for _ in $(seq 100); do grep -q '^listening' "$OUT/phone.log" 2>/dev/null && break; sleep 0.05; done
if [ "$ROUTE" = adb ]; then
    ports="$(sed -n 's/^listening control=\([0-9]*\) info=\([0-9]*\).*/\1 \2/p' "$OUT/phone.log" | head -1)"
    set -- $ports
    printf 'List of devices attached\nDEMO1\tdevice\n\n' >"$LUMOX_FAKE_ADB_DIR/devices.txt"
    printf 'DEMO1 4697 %s\nDEMO1 4699 %s\n' "$2" "$1" >"$LUMOX_FAKE_ADB_DIR/targets.txt"
fi

# PipeWire applications: a GStreamer consumer opens the camera (at the size
# and format the demo's application has it open) and records a clip, and
# pw-record records the microphone, both until the host is done. The consumer
# stamps the buffers as they arrive, a clock of its own for the muxer.
PW_CONSUMER=""
PW_RECORDER=""
if [ -n "$PIPEWIRE" ]; then
    log "a GStreamer application opens lumox_camera_0, pw-record records lumox_microphone_0"
    gst-launch-1.0 -e pipewiresrc target-object=lumox_camera_0 do-timestamp=true ! \
        video/x-raw,format=BGR,width=1280,height=720 ! videoconvert ! videoscale ! \
        "video/x-raw,width=$CLIP_WIDTH,height=$((CLIP_WIDTH * 9 / 16))" ! jpegenc ! matroskamux ! \
        filesink location="$OUT/pipewire-camera.mkv" >"$OUT/pipewire-camera.log" 2>&1 &
    PW_CONSUMER=$!
    PIDS+=("$PW_CONSUMER")
    pw-record --target lumox_microphone_0 --rate 48000 --channels 1 --format s16 \
        "$OUT/pipewire-microphone.wav" >"$OUT/pipewire-microphone.log" 2>&1 &
    PW_RECORDER=$!
    PIDS+=("$PW_RECORDER")
fi

log "running the host for ${STREAM_SECONDS} s"
# While the host runs, the camera saves what it shows CLIP_RATE times a second.
(
    for ((i = 0; i < STREAM_SECONDS * CLIP_RATE; i++)); do
        printf 'snapshot %s/clip/%04d.png\n' "$OUT" "$i"
        sleep "$CLIP_PERIOD"
    done
) >&3 &
SNAPSHOTS=$!
# Instance 0 is the one the preview shows; for the last second the host
# draws the preview and then saves its picture.
printf 'init 1\nopen\nactive 0\npreview-size 640 360\nsleep %d\npreview-run 30 1000\npreview-save %s\nquit\n' \
    "$((STREAM_SECONDS * 1000 - 1000))" "$OUT/preview.png" |
    "$BIN/lumox-host" --engine "$ENGINE" >"$OUT/host.log" 2>&1 || true
wait "$SNAPSHOTS" 2>/dev/null || true

# SIGINT makes both finish their files (an end of stream for the consumer).
for pid in $PW_CONSUMER $PW_RECORDER; do kill -INT "$pid" 2>/dev/null || true; done
for pid in $PW_CONSUMER $PW_RECORDER; do
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
done

kill "$VCAM_PID" 2>/dev/null || true  # the camera writes its PNG as it exits
wait "$VCAM_PID" 2>/dev/null || true

clip=""
if command -v ffmpeg >/dev/null && ls "$OUT"/clip/*.png >/dev/null 2>&1; then
    # Snapshots taken before the first frame are missing: number what is there.
    n=0
    for f in "$OUT"/clip/[0-9]*.png; do mv "$f" "$OUT/clip/frame-$(printf %04d $n).png"; n=$((n + 1)); done
    if ffmpeg -nostdin -loglevel error -y -framerate "$CLIP_RATE" -i "$OUT/clip/frame-%04d.png" \
        -vf "scale=$CLIP_WIDTH:-1:flags=lanczos,split[a][b];[a]palettegen=max_colors=128[p];[b][p]paletteuse=dither=bayer" \
        -loop 0 "$OUT/camera.gif" 2>"$OUT/clip.log"; then
        clip="$OUT/camera.gif"
    fi
fi

frames="$(grep -c '^frame ' "$OUT/vcam.log" || true)"
size="$(grep '^frame ' "$OUT/vcam.log" | tail -1 | sed -n 's/.*width=\([0-9]*\) height=\([0-9-]*\).*/\1 x \2/p')"
states="$(sed -n 's/^status 0 \(-\{0,1\}[0-9]*\).*/\1/p' "$OUT/host.log" | tr '\n' ' ')"
echo
echo "summary"
echo "  host status reports (instance 0): ${states:-none}  (0 opened or idle, 2 connecting, 3 streaming)"
echo "  phone list: $(grep '^phone ' "$OUT/host.log" | tail -1 || echo none)"
echo "  frames the virtual camera received: $frames${size:+, last $size} (about $((frames / STREAM_SECONDS)) a second over the whole run, placeholder included)"
echo "  audio writes: $(grep -c '^audio ' "$OUT/vcam.log" || true)"
if [ -f "$OUT/camera.png" ]; then echo "  picture: $OUT/camera.png"; fi
if [ -n "$clip" ]; then echo "  clip: $clip"; fi
if [ -f "$OUT/preview.png" ]; then echo "  preview: $OUT/preview.png"; fi
if [ -f "$OUT/microphone.wav" ]; then echo "  sound: $OUT/microphone.wav"; fi
if [ -n "$PIPEWIRE" ]; then
    if [ -s "$OUT/pipewire-camera.mkv" ]; then
        echo "  PipeWire camera clip (GStreamer): $OUT/pipewire-camera.mkv"
    else
        echo "  PipeWire camera clip: none (see $OUT/pipewire-camera.log)"
    fi
    if [ -s "$OUT/pipewire-microphone.wav" ]; then
        echo "  PipeWire microphone (pw-record): $OUT/pipewire-microphone.wav"
    else
        echo "  PipeWire microphone: none (see $OUT/pipewire-microphone.log)"
    fi
else
    echo "  PipeWire: left out ($pipewire_missing)"
fi
echo "  logs: $OUT/{host,phone,vcam}.log${PIPEWIRE:+ and $OUT/pipewire*.log}"

# Every promised file must be there (and not empty); each missing one is
# named with the log that says why.
status=0
promise() { # FILE LOG
    if [ ! -s "$1" ]; then
        log "missing: $1 (see $2)"
        status=1
    fi
}
promise "$OUT/camera.png" "$OUT/vcam.log"
promise "$OUT/preview.png" "$OUT/host.log"
promise "$OUT/microphone.wav" "$OUT/vcam.log"
if command -v ffmpeg >/dev/null; then promise "$OUT/camera.gif" "$OUT/clip.log, $OUT/vcam.log"; fi
if [ -n "$PIPEWIRE_PROMISED" ]; then
    for name in camera.mkv microphone.wav; do
        if [ -n "$PIPEWIRE" ]; then
            promise "$OUT/pipewire-$name" "$OUT/pipewire-${name%.*}.log"
        else
            promise "$OUT/pipewire-$name" "PipeWire: $pipewire_missing"
        fi
    done
fi
if ! grep -q '^status 0 3' "$OUT/host.log"; then
    log "the phone did not reach the streaming state"
    status=1
fi
exit $status
