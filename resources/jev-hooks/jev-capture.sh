#!/bin/bash
# Sends the tool's current transcript to Jev at compaction and at the end of a turn or session.
# Arguments: the surface id, the tool's environment file. Never stops the tool: it always ends with status 0.
dir="$(cd "$(dirname "$0")" && pwd)" || exit 0
surface="$1"
env_file="$2"
[ -n "$surface" ] && [ -n "$env_file" ] || exit 0
python3 "$dir/_jev_state.py" paused && exit 0
python3 "$dir/_receipt.py" capture "$surface" | python3 "$dir/_jev_state.py" post /hooks/capture "$env_file" >/dev/null 2>&1
exit 0
