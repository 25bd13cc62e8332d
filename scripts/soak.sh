#!/usr/bin/env bash
# A soak run by hand: lumox-host streams from four phones into four
# virtual-camera instances while phones misbehave, are killed and come back,
# and the driver restarts now and then; the host's memory is recorded over
# time. The results go to the soak directory beside the build directory
# (build/soak for build/release):
#   memory.csv  seconds,rss_kib,anon_kib,threads,fds: the host every period
#   host.log    what the host printed (status lines, phone lists ...)
#   faults.log  the faults made, with the second each was made at
#   phone-N.log, vcam.log
# and prints the memory at the start, at the end and its slope over the last
# third of the run.
#
#   scripts/soak.sh BUILD_DIR [--minutes N] [--period S] [--out DIR]
#
# --minutes N  how long to run, 1 to 1440 (default 60)
# --period S   seconds between memory samples, 1 to 600 (default 10)
# --out DIR    where the results go (default: the soak directory above);
#              emptied first
#
# The host's environment passes through, so a soak can try allocator
# settings (GLIBC_TUNABLES=glibc.malloc.arena_max=2 ...).
#
# Everything runs in a network namespace of its own (root, or a user
# namespace where the kernel allows one); the phones are reached through the
# stand-in adb of the tests on loopback.
set -euo pipefail

log() { printf '[soak] %s\n' "$*" >&2; }
usage_error() {
    echo "soak.sh: $*" >&2
    echo "usage: soak.sh BUILD_DIR [--minutes N] [--period S] [--out DIR]" >&2
    exit 2
}

[ $# -ge 1 ] || usage_error "no build directory"
[ -d "$1" ] || usage_error "no build directory '$1'"
BUILD="$(cd "$1" && pwd)"
shift
MINUTES=60
PERIOD=10
OUT="$(dirname "$BUILD")/soak"
while [ $# -gt 0 ]; do
    case "$1" in
    --minutes) [ $# -ge 2 ] || usage_error "--minutes needs a value"; MINUTES="$2"; shift 2 ;;
    --period) [ $# -ge 2 ] || usage_error "--period needs a value"; PERIOD="$2"; shift 2 ;;
    --out) [ $# -ge 2 ] || usage_error "--out needs a value"; OUT="$2"; shift 2 ;;
    *) usage_error "unknown option '$1'" ;;
    esac
done
[[ "$MINUTES" =~ ^[1-9][0-9]{0,3}$ ]] && [ "$MINUTES" -le 1440 ] ||
    usage_error "--minutes must be a whole number from 1 to 1440, not '$MINUTES'"
[[ "$PERIOD" =~ ^[1-9][0-9]{0,2}$ ]] && [ "$PERIOD" -le 600 ] ||
    usage_error "--period must be a whole number from 1 to 600, not '$PERIOD'"

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BIN="$BUILD/bin"
for tool in lumox-host lumox-phone lumox-vcam; do
    [ -x "$BIN/$tool" ] || usage_error "no $BIN/$tool (build first: ./lumox build)"
done

# Into a private network namespace first: the engine's discovery must not
# reach the machine's network.
if [ -z "${LUMOX_SOAK_ISOLATED:-}" ]; then
    namespaces=(--net --mount)
    [ "$(id -u)" -eq 0 ] || namespaces=(--user --map-root-user --net --mount)
    LUMOX_SOAK_ISOLATED=1 exec unshare "${namespaces[@]}" -- bash -c 'ip link set lo up && exec "$@"' soak \
        "$0" "$BUILD" --minutes "$MINUTES" --period "$PERIOD" --out "$OUT"
fi

[ -n "$OUT" ] && [ "$OUT" != / ] || usage_error "--out must name a directory"
rm -rf "$OUT"
mkdir -p "$OUT/run" "$OUT/config" "$OUT/adb"
OUT="$(cd "$OUT" && pwd)"
chmod 700 "$OUT/run"
export XDG_RUNTIME_DIR="$OUT/run" XDG_CONFIG_HOME="$OUT/config"
export LUMOX_DEVICE_DIR="$OUT/run/devices"
export LUMOX_FAKE_ADB_DIR="$OUT/adb"
export PATH="$ROOT/tests/support/fake_adb:$PATH"

PHONES=4
# Each phone's ports; fixed, so that a phone started again is found where
# the stand-in adb forwards to.
control_port() { echo $((47100 + 2 * $1)); }
info_port() { echo $((47101 + 2 * $1)); }
# How each phone misbehaves: one streams cleanly, the others break their
# connection in a different way every few seconds of media.
PHONE_FAULTS=("" "--misbehave drop --misbehave-after 400" "--misbehave garbage --misbehave-after 700"
    "--misbehave short --misbehave-after 200")

declare -A PHONE_PID=()
VCAM_PID=""
HOST_PID=""
HOLDER_PID=""
cleanup() {
    exec 3>&- 2>/dev/null || true
    for pid in "${PHONE_PID[@]}" $VCAM_PID $HOLDER_PID; do kill "$pid" 2>/dev/null || true; done
    [ -n "$HOST_PID" ] && kill "$HOST_PID" 2>/dev/null || true
    wait 2>/dev/null || true
}
trap cleanup EXIT

start_phone() { # index
    local i="$1" id
    id="$(printf '%02x00000000112233445566778899aabb' $((0x2a + i)))"
    # shellcheck disable=SC2086
    "$BIN/lumox-phone" --bind 127.0.0.1 --control-port "$(control_port "$i")" --info-port "$(info_port "$i")" \
        --id "$id" --name "Soak Phone $i" --formats 1280x720@30,640x480@30 ${PHONE_FAULTS[$i]} \
        >>"$OUT/phone-$i.log" 2>&1 &
    PHONE_PID[$i]=$!
}

start_vcam() {
    "$BIN/lumox-vcam" --instances "$PHONES" --open 1280x720 --format 1 --no-frame-lines --no-audio-lines \
        --pipewire off </dev/null >>"$OUT/vcam.log" 2>&1 &
    VCAM_PID=$!
    for _ in $(seq 200); do grep -q '^ready' "$OUT/vcam.log" 2>/dev/null && break; sleep 0.05; done
}

: >"$OUT/adb/devices.txt.new"
printf 'List of devices attached\n' >"$OUT/adb/devices.txt.new"
: >"$OUT/adb/targets.txt"
for ((i = 0; i < PHONES; i++)); do
    printf 'SOAK%d\tdevice\n' "$i" >>"$OUT/adb/devices.txt.new"
    printf 'SOAK%d 4697 %d\nSOAK%d 4699 %d\n' "$i" "$(info_port "$i")" "$i" "$(control_port "$i")" \
        >>"$OUT/adb/targets.txt"
    start_phone "$i"
done
printf '\n' >>"$OUT/adb/devices.txt.new"
mv "$OUT/adb/devices.txt.new" "$OUT/adb/devices.txt"
start_vcam

log "streaming from $PHONES phones for $MINUTES min, memory every $PERIOD s into $OUT/memory.csv"
# The host reads its commands from a pipe held open for the whole run.
mkfifo "$OUT/run/host.in"
"$BIN/lumox-host" --engine "$BUILD/lib/libengine.so" <"$OUT/run/host.in" >"$OUT/host.log" 2>&1 &
HOST_PID=$!
exec 3>"$OUT/run/host.in"
printf 'init %d\n' "$PHONES" >&3
for ((i = 0; i < PHONES; i++)); do printf 'open\n' >&3; done

sample() { # seconds since start
    local status rss threads fds anon
    status="$(cat "/proc/$HOST_PID/status" 2>/dev/null)" || return 1
    rss="$(awk '/^VmRSS:/ {print $2}' <<<"$status")"
    threads="$(awk '/^Threads:/ {print $2}' <<<"$status")"
    anon="$(awk '/^Anonymous:/ {print $2}' "/proc/$HOST_PID/smaps_rollup" 2>/dev/null || echo 0)"
    fds="$(ls "/proc/$HOST_PID/fd" 2>/dev/null | wc -l)"
    echo "$1,$rss,$anon,$threads,$fds" >>"$OUT/memory.csv"
}

# The faults beside the phones' own: every FAULT_PERIOD seconds the next of
# kill a phone (started again FAULT_PERIOD / 2 later), the driver restarts, or
# the host blanks its cameras for a while and asks for another format.
FAULT_PERIOD=20
echo "seconds,rss_kib,anon_kib,threads,fds" >"$OUT/memory.csv"
: >"$OUT/faults.log"
start=$SECONDS
end=$((start + MINUTES * 60))
next_sample=$start
next_fault=$((start + FAULT_PERIOD))
fault=0
killed=""
while [ $SECONDS -lt $end ]; do
    kill -0 "$HOST_PID" 2>/dev/null || { log "the host ended early (see $OUT/host.log)"; exit 1; }
    now=$SECONDS
    if [ "$now" -ge "$next_sample" ]; then
        sample $((now - start)) || true
        next_sample=$((next_sample + PERIOD))
    fi
    if [ -n "$killed" ] && [ "$now" -ge $((next_fault - FAULT_PERIOD / 2)) ]; then
        start_phone "$killed"
        echo "$((now - start)) phone $killed started again" >>"$OUT/faults.log"
        killed=""
    fi
    if [ "$now" -ge "$next_fault" ]; then
        case $((fault % 4)) in
        0 | 2)
            killed=$(((fault / 2) % PHONES))
            kill -9 "${PHONE_PID[$killed]}" 2>/dev/null || true
            wait "${PHONE_PID[$killed]}" 2>/dev/null || true
            echo "$((now - start)) phone $killed killed" >>"$OUT/faults.log"
            ;;
        1)
            kill -9 "$VCAM_PID" 2>/dev/null || true
            wait "$VCAM_PID" 2>/dev/null || true
            start_vcam
            echo "$((now - start)) driver restarted" >>"$OUT/faults.log"
            ;;
        3)
            printf 'blank 1\nformat %d 1\nsleep 2000\nblank 0\nformat %d 0\nrefresh\n' \
                $((fault % PHONES)) $((fault % PHONES)) >&3
            echo "$((now - start)) blank, format change of instance $((fault % PHONES)), refresh" >>"$OUT/faults.log"
            ;;
        esac
        fault=$((fault + 1))
        next_fault=$((next_fault + FAULT_PERIOD))
    fi
    sleep 1
done
sample $((SECONDS - start)) || true
printf 'quit\n' >&3
exec 3>&-
wait "$HOST_PID" 2>/dev/null || true
HOST_PID=""

python3 - "$OUT/memory.csv" <<'EOF'
import csv, sys
rows = [(int(r["seconds"]), int(r["rss_kib"]), int(r["anon_kib"])) for r in csv.DictReader(open(sys.argv[1]))]
if len(rows) < 3:
    sys.exit("too few samples")
tail = rows[len(rows) * 2 // 3:]
n = len(tail)
mean_t = sum(t for t, _, _ in tail) / n
def slope(i):
    mean_v = sum(r[i] for r in tail) / n
    num = sum((r[0] - mean_t) * (r[i] - mean_v) for r in tail)
    den = sum((r[0] - mean_t) ** 2 for r in tail) or 1
    return num / den * 60 / 1024
print("rss  %.1f MiB at %d s, %.1f MiB at %d s, peak %.1f MiB; last third %+.2f MiB/min" %
      (rows[0][1] / 1024, rows[0][0], rows[-1][1] / 1024, rows[-1][0], max(r[1] for r in rows) / 1024, slope(1)))
print("anon %.1f MiB at %d s, %.1f MiB at %d s; last third %+.2f MiB/min" %
      (rows[0][2] / 1024, rows[0][0], rows[-1][2] / 1024, rows[-1][0], slope(2)))
EOF
log "faults: $(wc -l <"$OUT/faults.log"); phone states seen: $(grep -c '^status' "$OUT/host.log" || true)"
