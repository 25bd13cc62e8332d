#!/usr/bin/env bash
# Runs a command (a test suite) and fails when the engine's shared-memory
# objects (/dev/shm/lumox-*) are left behind once it has ended: every object
# goes with its last user, and a test removes what it made.
#
#   scripts/leaves_no_shared_memory.sh COMMAND [ARGUMENT...]
#
# Only where /dev/shm is private to the run, as the lumox script's isolation
# mounts it (LUMOX_PRIVATE_SHM=1): elsewhere other programs' objects would
# count, and only the command's own status is returned.
set -u
status=0
"$@" || status=$?
if [ "${LUMOX_PRIVATE_SHM:-}" = 1 ]; then
    left="$(find /dev/shm -maxdepth 1 -name 'lumox-*' -printf '  %f (%s bytes)\n' 2>/dev/null)"
    if [ -n "$left" ]; then
        echo "shared-memory objects left behind in /dev/shm:" >&2
        echo "$left" >&2
        status=1
    fi
fi
exit $status
