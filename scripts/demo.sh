#!/usr/bin/env bash
# Streams a simulated phone into the virtual camera for a few seconds:
# lumox-vcam plays the driver, lumox-phone the phone, lumox-host the host
# application that loads the engine. Leaves build/demo/camera.png (what the
# camera showed last) and prints a short summary.
#
#   scripts/demo.sh BUILD_DIR [network|adb]
#
# network (default): the phone sends beacons and the engine finds it on the
#   network. As root the phone gets a network namespace of its own behind a
#   veth pair, so nothing leaves the namespace the entry script made.
# adb: the phone is reached as an Android phone on USB through the stand-in
#   adb program of the tests, which forwards the ports to it.
set -euo pipefail

BUILD="$(cd "$1" && pwd)"
ROUTE="${2:-network}"
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BIN="$BUILD/bin"
OUT="$ROOT/build/demo"
STREAM_SECONDS="${LUMOX_DEMO_SECONDS:-12}"

log() { printf '\033[1m[demo]\033[0m %s\n' "$*" >&2; }

rm -rf "$OUT"
mkdir -p "$OUT/run" "$OUT/config"
chmod 700 "$OUT/run"
export XDG_RUNTIME_DIR="$OUT/run" XDG_CONFIG_HOME="$OUT/config"
export LUMOX_DEVICE_DIR="$OUT/run/devices"

PIDS=()
NETNS=""
cleanup() {
    for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    if [ -n "$NETNS" ]; then ip netns del "$NETNS" 2>/dev/null || true; fi
}
trap cleanup EXIT

PHONE_ID=2a00000000112233445566778899aabb
PHONE_ARGS=(--id "$PHONE_ID" --name "Demo Phone" --formats 1920x1080@30,1280x720@30,640x480@30)
case "$ROUTE" in
network)
    if [ "$(id -u)" -eq 0 ]; then
        NETNS="lumox-demo-phone-$$"
        ip netns add "$NETNS"
        ip link add lumox-host0 type veth peer name lumox-phone0
        ip link set lumox-phone0 netns "$NETNS"
        ip addr add 10.231.0.1/24 dev lumox-host0
        ip link set lumox-host0 up
        ip -n "$NETNS" addr add 10.231.0.2/24 dev lumox-phone0
        ip -n "$NETNS" link set lumox-phone0 up
        ip -n "$NETNS" link set lo up
        PHONE=(ip netns exec "$NETNS" "$BIN/lumox-phone" --beacon --beacon-interface lumox-phone0 "${PHONE_ARGS[@]}")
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
*)
    echo "usage: $0 BUILD_DIR [network|adb]" >&2
    exit 2
    ;;
esac

log "starting the virtual camera (an application opens it at 1280 x 720, RGB24)"
"$BIN/lumox-vcam" --open 1280x720 --format 0 --png "$OUT/camera.png" --wav "$OUT/microphone.wav" \
    >"$OUT/vcam.log" 2>&1 &
PIDS+=($!)
for _ in $(seq 100); do grep -q '^ready' "$OUT/vcam.log" 2>/dev/null && break; sleep 0.05; done

log "starting the phone ($ROUTE)"
"${PHONE[@]}" >"$OUT/phone.log" 2>&1 &
PIDS+=($!)
for _ in $(seq 100); do grep -q '^listening' "$OUT/phone.log" 2>/dev/null && break; sleep 0.05; done
if [ "$ROUTE" = adb ]; then
    ports="$(sed -n 's/^listening control=\([0-9]*\) info=\([0-9]*\).*/\1 \2/p' "$OUT/phone.log" | head -1)"
    set -- $ports
    printf 'List of devices attached\nDEMO1\tdevice\n\n' >"$LUMOX_FAKE_ADB_DIR/devices.txt"
    printf 'DEMO1 4697 %s\nDEMO1 4699 %s\n' "$2" "$1" >"$LUMOX_FAKE_ADB_DIR/targets.txt"
fi

log "running the host for ${STREAM_SECONDS} s"
printf 'init 1\nopen\nsleep %d\nquit\n' "$((STREAM_SECONDS * 1000))" |
    "$BIN/lumox-host" --engine "$BUILD/lib/libengine.so" >"$OUT/host.log" 2>&1 || true

kill "${PIDS[0]}" 2>/dev/null || true  # the camera writes its PNG as it exits
wait "${PIDS[0]}" 2>/dev/null || true

frames="$(grep -c '^frame ' "$OUT/vcam.log" || true)"
size="$(grep '^frame ' "$OUT/vcam.log" | tail -1 | sed -n 's/.*width=\([0-9]*\) height=\([0-9-]*\).*/\1 x \2/p')"
states="$(sed -n 's/^status 0 //p' "$OUT/host.log" | tr '\n' ' ')"
echo
echo "summary"
echo "  host status reports (instance 0): ${states:-none}   (0 opened, 2 connecting, 3 streaming)"
echo "  phone list: $(grep '^phone ' "$OUT/host.log" | tail -1 || echo none)"
echo "  frames the virtual camera received: $frames${size:+, last $size} (about $((frames / STREAM_SECONDS)) a second over the whole run, placeholder included)"
echo "  audio writes: $(grep -c '^audio ' "$OUT/vcam.log" || true)"
if [ -f "$OUT/camera.png" ]; then echo "  picture: $OUT/camera.png"; fi
if [ -f "$OUT/microphone.wav" ]; then echo "  sound: $OUT/microphone.wav"; fi
echo "  logs: $OUT/{host,phone,vcam}.log"
if ! grep -q '^status 0 3' "$OUT/host.log"; then
    log "the phone did not reach the streaming state"
    exit 1
fi
