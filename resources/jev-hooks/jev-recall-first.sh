#!/bin/bash
# Before a prompt reaches the model: asks Jev what it remembers about the prompt and prints it, which the tool
# adds to the conversation. Arguments: the server name, the assistant's name, the tool's environment file.
dir="$(cd "$(dirname "$0")" && pwd)" || exit 0
env_file="$3"
[ -n "$env_file" ] || exit 0
answer="$(python3 "$dir/_receipt.py" recall | python3 "$dir/_jev_state.py" post /hooks/recall "$env_file" 2>/dev/null)" || exit 0
printf '%s' "$answer" | python3 -c 'import json, sys
try:
    context = json.load(sys.stdin).get("context", "")
except ValueError:
    context = ""
if isinstance(context, str):
    sys.stdout.write(context)' 2>/dev/null
exit 0
