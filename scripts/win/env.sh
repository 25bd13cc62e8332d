# Sourced by the Windows scripts: Wine's environment for build/win. The prefix
# and a home directory of its own live inside the build tree, so Wine never
# creates or touches a prefix (or menus, or user folders) in the user's home.
# Expects ROOT to be set.
. "$ROOT/scripts/win/log.sh"
LUMOX_WIN_BUILD="${LUMOX_WIN_BUILD:-$ROOT/build/win}"
export WINEPREFIX="$LUMOX_WIN_BUILD/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=,winemenubuilder.exe=d"
export WINEARCH=win32
export DISPLAY=
export HOME="$LUMOX_WIN_BUILD/winehome"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
mkdir -p "$HOME"

# Runs a command in a fresh network namespace with only loopback up when root
# (opening an engine instance starts discovery, and nothing may reach the
# machine's own interfaces); as it is otherwise.
lumox_win_isolated() {
    if [ "$(id -u)" -eq 0 ] && [ -z "${LUMOX_ISOLATED:-}" ]; then
        LUMOX_ISOLATED=1 unshare --net --mount -- bash -c \
            'ip link set lo up && mount -t tmpfs tmpfs /run/netns 2>/dev/null; mkdir -p /run/netns; exec "$@"' run "$@"
    else
        "$@"
    fi
}

# Creates the prefix once (about 10 s).
lumox_win_prefix() {
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        lumox_log "lumox win" "creating the Wine prefix $WINEPREFIX"
        lumox_win_isolated bash -c 'wineboot --init >/dev/null 2>&1; wineserver -w'
    fi
}
