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

# The .env grammar, shared with the server's reader (payload/server/env_file.h) and tested on one table of
# cases by both (tests/payload/env_grammar_cases.txt):
#   - The file is split into lines at LF. A line that holds a NUL byte or bytes that are not UTF-8 (RFC 3629)
#     is refused: it gives nothing, as if it were not there.
#   - Spaces and tabs are trimmed from both ends of a line (a CR stays, as part of the value).
#   - Empty lines and lines beginning with '#' give nothing.
#   - Leading '=' are dropped; a line without a further '=' gives nothing. The key is the text before that
#     '=', the value the text after it. A line with an empty value gives nothing.
#   - The first line that gives the key wins. Every '"' and "'" is trimmed from both ends of its value.
#   - jev_env_get answers that value, or nothing (status 1) when it is empty or only spaces and tabs (a later
#     line for the same key does not count then either).

# Prints the numbers of the lines of a file ($1, else standard input) that the grammar refuses, one a line.
# Bash variables cannot hold a NUL byte and `read` drops it silently, so the bytes are looked at as od prints
# them.
jev_env_refused_lines() {
    od -An -v -tx1 ${1:+"$1"} | awk '
        BEGIN { for (i = 0; i < 256; i++) byte[sprintf("%02x", i)] = i; line = 1; need = 0; bad = 0 }
        {
            for (f = 1; f <= NF; f++) {
                b = byte[$f]
                if (b == 10) { if (bad || need) print line; line++; bad = 0; need = 0; continue }
                if (bad) continue
                if (need > 0) {
                    if (b < lo || b > hi) bad = 1
                    else { need--; lo = 128; hi = 191 }
                    continue
                }
                if (b == 0) bad = 1
                else if (b < 128) continue
                else if (b >= 194 && b <= 223) { need = 1; lo = 128; hi = 191 }
                else if (b == 224) { need = 2; lo = 160; hi = 191 }
                else if ((b >= 225 && b <= 236) || b == 238 || b == 239) { need = 2; lo = 128; hi = 191 }
                else if (b == 237) { need = 2; lo = 128; hi = 159 }
                else if (b == 240) { need = 3; lo = 144; hi = 191 }
                else if (b >= 241 && b <= 243) { need = 3; lo = 128; hi = 191 }
                else if (b == 244) { need = 3; lo = 128; hi = 143 }
                else bad = 1
            }
        }
        END { if (bad || need) print line }'
}

# The largest .env taken, as the server takes it (EnvFile::kMaxBytes).
JEV_ENV_MAX_BYTES=1048576

# True when the .env can be read without waiting or reading without end, as the server reads it: a readable
# regular file (a link to one is followed) of at most JEV_ENV_MAX_BYTES. A fifo, a device or a folder is not.
jev_env_usable() {
    local size
    [ -f "$JEV_ENV_FILE" ] && [ -r "$JEV_ENV_FILE" ] || return 1
    size="$(stat -L -c %s -- "$JEV_ENV_FILE" 2>/dev/null)" || return 1
    [ "$size" -le "$JEV_ENV_MAX_BYTES" ]
}

# Prints the value of KEY ($1) in the .env by the grammar above; status 1 when it gives none (or the .env is
# not usable).
jev_env_get() {
    local key="$1" line name val refused number=0
    # Bytes, not characters: in a UTF-8 locale `read` takes the line end after an unfinished character into
    # that character, and the next line with it.
    local LC_ALL=C
    jev_env_usable || return 1
    refused=" $(jev_env_refused_lines "$JEV_ENV_FILE" | tr '\n' ' ')"
    while IFS= read -r line || [ -n "$line" ]; do
        number=$((number + 1))
        case "$refused" in *" $number "*) continue ;; esac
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

# True when a value ($1) can be written as a .env line that the grammar reads back: one line, UTF-8.
jev_env_value_ok() {
    case "$1" in *$'\n'* | *$'\r'*) return 1 ;; esac
    [ -z "$(printf '%s' "$1" | jev_env_refused_lines)" ]
}

# Appends lines (text ending in a newline, $1) to the .env through a private temporary file and a rename. The
# bytes already there are kept as they are, refused lines too.
jev_env_append() {
    local tmp
    tmp="$(mktemp "${JEV_ENV_FILE}.XXXXXX")" || return 1
    if (
        if [ -s "$JEV_ENV_FILE" ]; then
            cat "$JEV_ENV_FILE" || exit 1
            [ "$(tail -c 1 "$JEV_ENV_FILE" | od -An -tx1 | tr -d ' ')" = 0a ] || printf '\n'
        fi
        printf '%s' "$1"
    ) >"$tmp" && mv -f "$tmp" "$JEV_ENV_FILE"; then
        return 0
    fi
    rm -f "$tmp"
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
