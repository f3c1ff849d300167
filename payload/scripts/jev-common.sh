# Shared by the runtime's scripts (sourced, never run on its own). It finds the support folder, reads and
# writes the deploy folder's .env, takes the scripts' lock, and starts and stops the runtime server.
#
# Layout (all under the support folder <support>):
#   runtime/deploy/domo/        this folder: the scripts, jev-runtime, .env (0600)
#   native/data                 the server's store (kept by updates, wiped only by uninstall.sh --purge --yes)
#   native/run/jev-runtime.pid  the server's pidfile; native/run/scripts.lock serialises the scripts
#   native/logs/jev-runtime.log the server's output
#   .installed-version          the application version the runtime was last installed for
# Nothing here prints a secret: passwords and tokens go into the .env only.

JEV_SERVER_NAME="jev-runtime"

# Trims spaces, tabs and line ends from both ends of $1.
jev_trim() {
    local s="$1"
    s="${s#"${s%%[![:space:]]*}"}"
    s="${s%"${s##*[![:space:]]}"}"
    printf '%s' "$s"
}

# Sets JEV_DEPLOY and JEV_SUPPORT from the path of the running script ($1). The support folder is the deploy
# folder's path with "/runtime/deploy/domo" removed as text (the runtime folder is usually a link, which must
# not be resolved); a script reached through store.noindex/runtime still finds the same support folder.
# Without that layout JEV_DOMO_SUPPORT_DIR names it.
jev_locate() {
    local self="$1"
    case "$self" in
        /*) ;;
        *) self="$PWD/${self#./}" ;;
    esac
    JEV_DEPLOY="${self%/*}"
    JEV_SUPPORT=""
    case "$JEV_DEPLOY" in
        */runtime/deploy/domo)
            JEV_SUPPORT="${JEV_DEPLOY%/runtime/deploy/domo}"
            case "$JEV_SUPPORT" in */store.noindex) JEV_SUPPORT="${JEV_SUPPORT%/store.noindex}" ;; esac
            ;;
    esac
    if [ -z "$JEV_SUPPORT" ]; then
        JEV_SUPPORT="$(jev_trim "${JEV_DOMO_SUPPORT_DIR:-}")"
    fi
    if [ -z "$JEV_SUPPORT" ] || [ "$JEV_SUPPORT" = "/" ]; then
        echo "${0##*/}: cannot tell Jev's support folder from ${JEV_DEPLOY}; set JEV_DOMO_SUPPORT_DIR." >&2
        return 1
    fi
    JEV_ENV_FILE="$JEV_DEPLOY/.env"
    JEV_NATIVE="$JEV_SUPPORT/native"
    JEV_DATA="$JEV_NATIVE/data"
    JEV_RUN="$JEV_NATIVE/run"
    JEV_LOGS="$JEV_NATIVE/logs"
    JEV_PIDFILE="$JEV_RUN/$JEV_SERVER_NAME.pid"
    JEV_SERVER_LOG="$JEV_LOGS/$JEV_SERVER_NAME.log"
    return 0
}

# Waits for every other run of the runtime's scripts: the lock stays held on descriptor 9 until this shell
# ends. The server is started with descriptor 9 closed, so it never holds the lock.
jev_take_lock() {
    mkdir -p "$JEV_RUN" || return 1
    exec 9>>"$JEV_RUN/scripts.lock" || return 1
    flock 9
}

# Prints the value of KEY in the .env the way the application reads it: the first line "KEY=value" with a
# value, lines trimmed of spaces and tabs, '#' lines skipped, quote characters trimmed from both ends of the
# value. Answers 1 when there is no value that is non-blank.
jev_env_get() {
    local key="$1" line name val
    [ -r "$JEV_ENV_FILE" ] || return 1
    while IFS= read -r line || [ -n "$line" ]; do
        line="${line#"${line%%[![:blank:]]*}"}"
        line="${line%"${line##*[![:blank:]]}"}"
        case "$line" in '' | '#'*) continue ;; esac
        while [ "${line#=}" != "$line" ]; do line="${line#=}"; done
        case "$line" in *=*) ;; *) continue ;; esac
        name="${line%%=*}"
        val="${line#*=}"
        [ -n "$val" ] && [ "$name" = "$key" ] || continue
        while :; do
            case "$val" in \"* | \'*) val="${val#?}" ;; *) break ;; esac
        done
        while :; do
            case "$val" in *\" | *\') val="${val%?}" ;; *) break ;; esac
        done
        [ -n "${val//[[:blank:]]/}" ] || return 1
        printf '%s' "$val"
        return 0
    done <"$JEV_ENV_FILE"
    return 1
}

# Random lowercase hex of $1 bytes.
jev_random_hex() {
    od -An -N"$1" -tx1 /dev/urandom | tr -d ' \n'
}

# Writes text ($2) to a file ($1) atomically, created 0600 from the start.
jev_write_private() {
    local target="$1" text="$2" tmp
    tmp="$(mktemp "${target}.XXXXXX")" || return 1
    if ! printf '%s' "$text" >"$tmp" || ! mv -f "$tmp" "$target"; then
        rm -f "$tmp"
        return 1
    fi
}

# True when process $1 exists and has not ended (a zombie counts as ended).
jev_pid_alive() {
    local stat state
    stat="$(cat "/proc/$1/stat" 2>/dev/null)" || return 1
    [ -n "$stat" ] || return 1
    stat="${stat##*) }"
    state="${stat%% *}"
    [ "$state" != "Z" ] && [ "$state" != "X" ]
}

# True when process $1 is a runtime server started on this support folder's data.
jev_is_our_server() {
    local -a args=()
    local i
    mapfile -d '' args 2>/dev/null <"/proc/$1/cmdline" || return 1
    [ "${#args[@]}" -gt 0 ] && [ "${args[0]##*/}" = "$JEV_SERVER_NAME" ] || return 1
    for ((i = 1; i < ${#args[@]} - 1; i++)); do
        if [ "${args[i]}" = "--data" ] && [ "${args[i + 1]}" = "$JEV_DATA" ]; then return 0; fi
    done
    return 1
}

# The process ids of this support folder's running servers: the pidfile's, and any other found by its
# command line (a server whose pidfile was lost).
jev_server_pids() {
    local pid dir
    local -A seen=()
    if [ -r "$JEV_PIDFILE" ]; then
        pid="$(tr -dc '0-9' <"$JEV_PIDFILE")"
        if [ -n "$pid" ] && jev_pid_alive "$pid" && jev_is_our_server "$pid"; then
            seen[$pid]=1
            echo "$pid"
        fi
    fi
    for dir in /proc/[0-9]*; do
        pid="${dir#/proc/}"
        [ -z "${seen[$pid]:-}" ] || continue
        if jev_is_our_server "$pid" && jev_pid_alive "$pid"; then echo "$pid"; fi
    done
}

# Stops every server of this support folder: SIGTERM, up to 30 s, then SIGKILL. Answers 1 when one is left.
jev_stop_servers() {
    local pids pid left waited=0
    pids="$(jev_server_pids)"
    if [ -z "$pids" ]; then
        rm -f "$JEV_PIDFILE"
        return 0
    fi
    for pid in $pids; do kill -TERM "$pid" 2>/dev/null; done
    while :; do
        left=""
        for pid in $pids; do jev_pid_alive "$pid" && left="$left $pid"; done
        [ -n "$left" ] || break
        if [ "$waited" -ge 300 ]; then
            for pid in $left; do kill -KILL "$pid" 2>/dev/null; done
        fi
        if [ "$waited" -ge 350 ]; then
            echo "${0##*/}: Jev's local service (process$left) did not stop."
            return 1
        fi
        sleep 0.1
        waited=$((waited + 1))
    done
    rm -f "$JEV_PIDFILE"
    JEV_STOPPED_PIDS="$pids"
    return 0
}
