#!/bin/bash
# Installs or updates Jev's local runtime and (re)starts it; safe to run again at any time. It keeps the
# runtime's data and the .env's account, writes a missing .env at 0600, starts jev-runtime in its own session
# with its pidfile and data under <support>/native/, waits until it listens, and records the installed
# version. Progress lines: "JEV_STAGE <step>", "JEV_PROGRESS <part> <done> <total>", "JEV_NOTE <text>";
# a failure ends with one "JEV_<NAME>: <sentence>" line and a non-zero status.
set -u
set -o pipefail
umask 077

JEV_SELF="${BASH_SOURCE[0]}"
case "$JEV_SELF" in /*) ;; *) JEV_SELF="$PWD/${JEV_SELF#./}" ;; esac
# shellcheck source=jev-common.sh
. "${JEV_SELF%/*}/jev-common.sh" || exit 1
jev_locate "$JEV_SELF" || exit 1

# How long the server may take to start listening.
JEV_START_WAIT_SECONDS=60
JEV_DEFAULT_API_PORT=8111
JEV_DEFAULT_MCP_PORT=8211
# The least free space the runtime's folder needs (in MB) before anything is written to it.
JEV_MIN_FREE_MB="${JEV_RUNTIME_MIN_FREE_MB:-100}"
case "$JEV_MIN_FREE_MB" in '' | *[!0-9]*) JEV_MIN_FREE_MB=100 ;; esac

fail() {
    echo "$1"
    exit "${2:-1}"
}

valid_port() {
    case "$1" in '' | *[!0-9]*) return 1 ;; esac
    [ "${#1}" -le 5 ] && [ "$1" -ge 1 ] && [ "$1" -le 65535 ]
}

jev_take_lock || fail "install.sh: cannot take the scripts' lock in $JEV_RUN."

# ---- Runtime mode -------------------------------------------------------------------------------------------
# This runtime always runs natively. A .env that asks for Docker still gets the Docker engine checked, so the
# application can explain a missing or stopped engine the way it expects; with the engine up the install goes
# on natively and says so at the end.
mode="$(jev_env_get JEV_DOMO_RUNTIME || true)"
docker_mode=0
if [ -n "$mode" ] && [ "$mode" != "native" ]; then
    docker_mode=1
    if ! command -v docker >/dev/null 2>&1; then
        fail "JEV_DOCKER_MISSING: Docker is not installed on this computer, and this Jev is set to use Docker."
    fi
    if ! timeout 30 docker info >/dev/null 2>&1; then
        fail "JEV_DOCKER_NOT_RUNNING: The Docker engine is installed but not running."
    fi
fi

# ---- Free space ---------------------------------------------------------------------------------------------
# A full disk is said in the words the application recognises ("no space left on device").
no_space() {
    fail "JEV_NATIVE_NO_SPACE: No space left on device for Jev's memories in $JEV_SUPPORT; it needs at least $JEV_MIN_FREE_MB MB free. Free up some space, then try again."
}
free_kb="$(df -Pk "$JEV_SUPPORT" 2>/dev/null | { read -r _ && read -r _ _ _ avail _ && echo "$avail"; })"
case "$free_kb" in '' | *[!0-9]*) free_kb="" ;; esac
if [ -n "$free_kb" ] && [ "$((free_kb / 1024))" -lt "$JEV_MIN_FREE_MB" ]; then no_space; fi

# ---- Step 0: the runtime's settings -------------------------------------------------------------------------
echo "JEV_STAGE runtime"
echo "JEV_NOTE Preparing Jev's local settings"

# ---- Test switches (honoured only with JEV_RUNTIME_TEST_CONTROL=1) --------------------------------------------
# JEV_TEST_INSTALL_DOWNLOAD=<seconds>: a simulated download of the runtime's packages, reported as the real one
# would be; the application's "download again" marker (<support>/native/.pack-download-again) restarts it with
# the next attempt and is deleted. JEV_TEST_INSTALL_FAIL=<marker line>: prints the line and fails.
if [ "${JEV_RUNTIME_TEST_CONTROL:-}" = 1 ]; then
    seconds="${JEV_TEST_INSTALL_DOWNLOAD:-}"
    case "$seconds" in '' | *[!0-9]*) seconds="" ;; esac
    if [ -n "$seconds" ] && [ "$seconds" -gt 0 ]; then
        mkdir -p "$JEV_NATIVE" || fail "install.sh: cannot create $JEV_NATIVE."
        again="$JEV_NATIVE/.pack-download-again"
        total=104857600
        ticks=$((seconds * 10))
        attempt=1
        attempts=3
        tick=0
        echo "JEV_PROGRESS download-attempt $attempt $attempts"
        while [ "$tick" -lt "$ticks" ]; do
            if [ -e "$again" ]; then
                rm -f "$again"
                attempt=$((attempt + 1))
                [ "$attempt" -le "$attempts" ] || attempts=$attempt
                tick=0
                echo "JEV_PROGRESS download-attempt $attempt $attempts"
            fi
            tick=$((tick + 1))
            echo "JEV_PROGRESS download $((total / ticks * tick)) $total"
            sleep 0.1
        done
        echo "JEV_PROGRESS download $total $total"
        unset seconds again total ticks attempt attempts tick
    fi
    if [ -n "${JEV_TEST_INSTALL_FAIL:-}" ]; then
        echo "$JEV_TEST_INSTALL_FAIL"
        exit 1
    fi
fi
[ -f "$JEV_DEPLOY/$JEV_SERVER_NAME" ] && [ -x "$JEV_DEPLOY/$JEV_SERVER_NAME" ] ||
    fail "JEV_NATIVE_START_FAILED: Jev's local service program is missing from $JEV_DEPLOY; reinstall the app."

first_install=1
[ -e "$JEV_ENV_FILE" ] && first_install=0
# A .env that cannot be read as the server reads it (a fifo, a device, a folder, a giant) is left as it is.
[ "$first_install" = 1 ] || jev_env_usable ||
    fail "install.sh: $JEV_ENV_FILE is not a regular file of at most 1 MiB; move it aside and start Jev again."
lines=""
add_line() { lines="${lines}$1=$2"$'\n'; }

if [ "$first_install" = 1 ]; then
    add_line JEV_DOMO_RUNTIME native
fi
for key in JEV_DOMO_API_PORT JEV_DOMO_MCP_PORT; do
    if ! jev_env_get "$key" >/dev/null; then
        value="$(jev_trim "${!key:-}")"
        if [ -z "$value" ]; then
            if [ "$key" = JEV_DOMO_API_PORT ]; then value=$JEV_DEFAULT_API_PORT; else value=$JEV_DEFAULT_MCP_PORT; fi
        fi
        valid_port "$value" || fail "install.sh: $key must be a port number from 1 to 65535, not \"$value\"."
        add_line "$key" "$value"
    fi
done
if ! jev_env_get JEV_UI_TOKEN >/dev/null; then
    add_line JEV_UI_TOKEN "$(jev_random_hex 24)"
fi
# The administrator account: what the .env already names is never changed; what it lacks comes from the
# environment the application passes, and a password is generated only when none is given.
env_email="$(jev_env_get JEV_ADMIN_EMAIL || true)"
if [ -z "$env_email" ]; then
    env_email="$(jev_trim "${JEV_ADMIN_EMAIL:-}")"
    if [ -n "$env_email" ]; then
        jev_env_value_ok "$env_email" || fail "install.sh: the administrator e-mail must be one line of UTF-8 text."
        add_line JEV_ADMIN_EMAIL "$env_email"
    fi
fi
if [ -n "$env_email" ] && ! jev_env_get JEV_ADMIN_PASSWORD >/dev/null; then
    password="$(jev_trim "${JEV_ADMIN_PASSWORD:-}")"
    [ -n "$password" ] || password="$(jev_random_hex 18)"
    jev_env_value_ok "$password" || fail "install.sh: the administrator password must be one line of UTF-8 text."
    add_line JEV_ADMIN_PASSWORD "$password"
    unset password
fi

if [ -n "$lines" ]; then
    jev_env_append "$lines" || fail "install.sh: cannot write $JEV_ENV_FILE."
    if [ "$first_install" = 1 ]; then echo "Wrote the runtime's settings."; else echo "Completed the runtime's settings."; fi
fi
unset lines
echo "JEV_PROGRESS install 1 3"

# ---- Step 1: the data folder --------------------------------------------------------------------------------
echo "JEV_STAGE database"
echo "JEV_NOTE Preparing the place where your memories are kept"
mkdir -p "$JEV_DATA" "$JEV_LOGS" "$JEV_RUN" || fail "install.sh: cannot create the runtime's folders in $JEV_NATIVE."
echo "JEV_PROGRESS install 2 3"

# ---- Step 2: the server -------------------------------------------------------------------------------------
echo "JEV_STAGE api"
echo "JEV_NOTE Starting Jev's local service"
JEV_STOPPED_PIDS=""
jev_stop_servers || fail "JEV_NATIVE_START_FAILED: The running copy of Jev's local service did not stop, so it could not be updated."
[ -z "$JEV_STOPPED_PIDS" ] || echo "Stopped the running service to start this version."

# Keep the server's log from growing without end.
if [ -f "$JEV_SERVER_LOG" ] && [ "$(stat -c %s "$JEV_SERVER_LOG")" -gt 10485760 ]; then
    mv -f "$JEV_SERVER_LOG" "$JEV_SERVER_LOG.1"
fi
: >>"$JEV_SERVER_LOG" || fail "install.sh: cannot write $JEV_SERVER_LOG."
offset="$(stat -c %s "$JEV_SERVER_LOG")"
new_log() { tail -c +"$((offset + 1))" "$JEV_SERVER_LOG"; }

# Its own session, so that it outlives this script and the application's process group; no terminal, the
# scripts' lock closed; the account is read from the .env, never from the command line or this environment.
# The tests' switch reaches the server only together with its secret.
no_test_control=()
if [ -z "${JEV_RUNTIME_TEST_CONTROL_SECRET:-}" ]; then
    no_test_control=(-u JEV_RUNTIME_TEST_CONTROL -u JEV_RUNTIME_TEST_CONTROL_SECRET)
fi
env -u JEV_ADMIN_PASSWORD -u JEV_BACKUP_PASSWORD "${no_test_control[@]}" \
    setsid "$JEV_DEPLOY/$JEV_SERVER_NAME" --env "$JEV_ENV_FILE" --data "$JEV_DATA" --pidfile "$JEV_PIDFILE" \
    --run "$JEV_RUN" --logs "$JEV_LOGS" \
    </dev/null >>"$JEV_SERVER_LOG" 2>&1 9>&- &
server=$!

deadline=$((SECONDS + JEV_START_WAIT_SECONDS))
listening=""
status=""
while :; do
    listening="$(new_log | grep -m1 '^JEV_RUNTIME_LISTENING ' || true)"
    [ -z "$listening" ] || break
    if ! jev_pid_alive "$server"; then
        wait "$server"
        status=$?
        break
    fi
    if [ "$SECONDS" -ge "$deadline" ]; then
        kill -TERM "$server" 2>/dev/null
        status=timeout
        break
    fi
    sleep 0.1
done

if [ -z "$listening" ]; then
    new_log | grep -v '^JEV_' | tail -n 20 | sed 's/^/jev-runtime: /'
    if new_log | grep -qi -e 'no space left on device' -e 'database or disk is full'; then
        no_space
    elif [ "$status" = 3 ]; then
        port="$(new_log | grep -o 'cannot listen on 127\.0\.0\.1:[0-9]*' | tail -n 1 | sed 's/.*://')"
        fail "JEV_NATIVE_PORT_TAKEN: Port ${port:-of Jev} on this computer is in use by another program, so Jev's local service cannot start. Free that port, then try again."
    elif [ "$status" = timeout ]; then
        fail "JEV_NATIVE_START_FAILED: Jev's local service did not start within $JEV_START_WAIT_SECONDS seconds; its log is $JEV_SERVER_LOG."
    fi
    fail "JEV_NATIVE_START_FAILED: Jev's local service stopped right after starting (status $status); its log is $JEV_SERVER_LOG."
fi
api_port="${listening#*api=}"
api_port="${api_port%% *}"
echo "Jev's local service is listening on 127.0.0.1:$api_port."
echo "JEV_PROGRESS install 3 3"

# ---- The installed version ----------------------------------------------------------------------------------
version="$(jev_trim "${JEV_APP_VERSION:-}")"
if [ -n "$version" ]; then
    jev_write_private "$JEV_SUPPORT/.installed-version" "$version"$'\n' ||
        fail "install.sh: cannot write $JEV_SUPPORT/.installed-version."
fi

if [ "$docker_mode" = 1 ]; then
    echo "JEV_NOTE This Jev runs natively on this computer; it does not use Docker."
fi
exit 0
