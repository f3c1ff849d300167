#!/bin/bash
# At session start: tells the model, in one line, which MCP server holds the operator's shared memory.
# Arguments: the server name, the assistant's name, the tool's environment file.
server="$1"
name="$2"
[ -n "$server" ] && [ -n "$name" ] || exit 0
printf '%s keeps the shared memory of your assistants. Its MCP server is "%s": recall from it before you answer, and remember what matters.\n' "$name" "$server"
exit 0
