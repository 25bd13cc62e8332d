# Sourced by the Windows scripts: lumox_log TAG MESSAGE... prints
# "[TAG] MESSAGE" on stderr, the tag in bold only when stderr is a terminal
# and NO_COLOR is not set.
if [ -t 2 ] && [ -z "${NO_COLOR:-}" ]; then
    LUMOX_LOG_BOLD=$'\033[1m' LUMOX_LOG_PLAIN=$'\033[0m'
else
    LUMOX_LOG_BOLD="" LUMOX_LOG_PLAIN=""
fi
lumox_log() {
    local tag="$1"
    shift
    printf '%s[%s]%s %s\n' "$LUMOX_LOG_BOLD" "$tag" "$LUMOX_LOG_PLAIN" "$*" >&2
}
