#!/bin/bash
# Stops Jev's local runtime and keeps its data. With "--purge --yes" it also wipes the runtime's data
# (<support>/native and the installed-version record); the .env and everything else stay. Stopping what is
# already stopped succeeds.
set -u
set -o pipefail
umask 077

JEV_SELF="${BASH_SOURCE[0]}"
case "$JEV_SELF" in /*) ;; *) JEV_SELF="$PWD/${JEV_SELF#./}" ;; esac
# shellcheck source=jev-common.sh
. "${JEV_SELF%/*}/jev-common.sh" || exit 1

purge=0
yes=0
for arg in "$@"; do
    case "$arg" in
        --purge) purge=1 ;;
        --yes) yes=1 ;;
        *)
            echo "usage: uninstall.sh [--purge --yes]" >&2
            exit 2
            ;;
    esac
done
if [ "$purge" = 1 ] && [ "$yes" = 0 ]; then
    echo "uninstall.sh: --purge wipes Jev's local data; add --yes to confirm." >&2
    exit 2
fi

jev_locate "$JEV_SELF" || exit 1
jev_take_lock || {
    echo "uninstall.sh: cannot take the scripts' lock in $JEV_RUN."
    exit 1
}

JEV_STOPPED_PIDS=""
jev_stop_servers || exit 1
if [ -n "$JEV_STOPPED_PIDS" ]; then
    echo "Stopped Jev's local service. Its data was kept."
else
    echo "Jev's local service was not running."
fi

if [ "$purge" = 1 ]; then
    # Only what this runtime keeps: the entries of <support>/native (the lock this run holds stays) and the
    # installed-version record. A native folder that is a link is not followed.
    if [ -L "$JEV_NATIVE" ]; then
        echo "uninstall.sh: $JEV_NATIVE is a link; its data was not wiped."
        exit 1
    fi
    failed=0
    if [ -d "$JEV_NATIVE" ]; then
        for entry in "$JEV_NATIVE"/* "$JEV_NATIVE"/.[!.]* "$JEV_NATIVE"/..?*; do
            [ -e "$entry" ] || [ -L "$entry" ] || continue
            [ "$entry" = "$JEV_RUN" ] && continue
            rm -rf -- "$entry" || failed=1
        done
        for entry in "$JEV_RUN"/* "$JEV_RUN"/.[!.]* "$JEV_RUN"/..?*; do
            [ -e "$entry" ] || [ -L "$entry" ] || continue
            [ "$entry" = "$JEV_RUN/scripts.lock" ] && continue
            rm -rf -- "$entry" || failed=1
        done
    fi
    rm -f -- "$JEV_SUPPORT/.installed-version" || failed=1
    if [ "$failed" = 1 ]; then
        echo "uninstall.sh: some of Jev's local data could not be removed."
        exit 1
    fi
    echo "Wiped Jev's local data."
fi
exit 0
