#!/bin/bash
# Describes or restores one of Jev's backup archives (written by the runtime, see jev-runtime's backup_archive.h).
#   restore.sh <archive> --describe   prints exactly one JSON object (the describe answer) and exits 0; a file
#                                     that is not a readable backup says why on stderr and exits 1.
#   restore.sh <archive> --yes        stops Jev's local service, replaces its database with the archive's, starts
#                                     it again; the last line says what happened; non-zero when nothing was
#                                     restored or the service did not start again.
# A sealed archive's password (or recovery key) comes only through an inherited descriptor named by
# JEV_BACKUP_PASSWORD_FD; a JEV_BACKUP_PASSWORD in the environment is ignored and never passed on.
set -u
set -o pipefail
umask 077
unset JEV_BACKUP_PASSWORD

JEV_SELF="${BASH_SOURCE[0]}"
case "$JEV_SELF" in /*) ;; *) JEV_SELF="$PWD/${JEV_SELF#./}" ;; esac
# shellcheck source=jev-common.sh
. "${JEV_SELF%/*}/jev-common.sh" || exit 1

JEV_START_WAIT_SECONDS=60

archive=""
mode=""
for arg in "$@"; do
    case "$arg" in
        --describe | --yes) mode="$arg" ;;
        -*)
            echo "usage: restore.sh <archive> (--describe | --yes)" >&2
            exit 2
            ;;
        *) [ -z "$archive" ] && archive="$arg" ;;
    esac
done
if [ -z "$archive" ] || [ -z "$mode" ]; then
    echo "usage: restore.sh <archive> (--describe | --yes)" >&2
    exit 2
fi
case "$archive" in /*) ;; *) archive="$PWD/$archive" ;; esac

jev_locate "$JEV_SELF" || exit 1
program="$JEV_DEPLOY/$JEV_SERVER_NAME"
if [ ! -x "$program" ]; then
    echo "restore.sh: $program is missing, so no backup can be read."
    exit 1
fi

if [ "$mode" = --describe ]; then
    exec "$program" restore "$archive" --describe 9>&-
fi

jev_take_lock || {
    echo "restore.sh: cannot take the scripts' lock in $JEV_RUN."
    exit 1
}
JEV_STOPPED_PIDS=""
jev_stop_servers || {
    echo "Nothing was restored: Jev's local service did not stop."
    exit 1
}
[ -z "$JEV_STOPPED_PIDS" ] || echo "Stopped Jev's local service to restore."

# The .env's account takes over the restored one: a backup carries no password.
said="$("$program" restore "$archive" --yes --into "$JEV_DATA" --env "$JEV_ENV_FILE" 2>&1 9>&-)"
restored=$?
said="$(printf '%s\n' "$said" | grep -v '^[[:space:]]*$' | tail -n 1)"
[ -n "$said" ] || said="Nothing was restored: the restore command said nothing (status $restored)."
unset JEV_BACKUP_PASSWORD_FD

# Started again whether or not the restore took: the service was stopped for it either way.
mkdir -p "$JEV_LOGS" "$JEV_RUN"
: >>"$JEV_SERVER_LOG" || {
    echo "Jev's local service could not start again: cannot write $JEV_SERVER_LOG."
    exit 1
}
offset="$(stat -c %s "$JEV_SERVER_LOG")"
new_log() { tail -c +"$((offset + 1))" "$JEV_SERVER_LOG"; }
no_test_control=()
if [ -z "${JEV_RUNTIME_TEST_CONTROL_SECRET:-}" ]; then
    no_test_control=(-u JEV_RUNTIME_TEST_CONTROL -u JEV_RUNTIME_TEST_CONTROL_SECRET)
fi
env -u JEV_ADMIN_PASSWORD "${no_test_control[@]}" \
    setsid "$program" --env "$JEV_ENV_FILE" --data "$JEV_DATA" --pidfile "$JEV_PIDFILE" \
    --run "$JEV_RUN" --logs "$JEV_LOGS" \
    </dev/null >>"$JEV_SERVER_LOG" 2>&1 9>&- &
server=$!
deadline=$((SECONDS + JEV_START_WAIT_SECONDS))
while :; do
    if new_log | grep -q '^JEV_RUNTIME_LISTENING '; then break; fi
    if ! jev_pid_alive "$server" || [ "$SECONDS" -ge "$deadline" ]; then
        echo "$said"
        echo "Jev's local service did not start again after the restore; its log is $JEV_SERVER_LOG."
        exit 1
    fi
    sleep 0.1
done
echo "Jev's local service is running again."
echo "$said"
[ "$restored" = 0 ]
