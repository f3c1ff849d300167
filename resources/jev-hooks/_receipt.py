#!/usr/bin/env python3
"""Turns what a tool hands its hook on stdin into the body of a Jev hook request.

    _receipt.py capture <surface>   {surface, session_id, transcript_path, cwd, event, transcript}
    _receipt.py recall              {prompt}

The tools name their fields differently (session_id / sessionId / conversation_id, transcript_path /
transcriptPath, prompt / user_prompt); the first one present wins. The transcript is read here, by the
operator's own hook; the runtime never opens a path it is sent. A transcript longer than the runtime takes in one
request is sent as its last whole lines that fit: live capture is about the recent turns, and the application's
own import carries whole files.
"""
import json
import sys

sys.dont_write_bytecode = True  # nothing is left in the hooks folder
from _jev_state import read_regular  # noqa: E402  (the shared reader, beside this script)

TRANSCRIPT_CEILING = 384 * 1024


def first_text(data, *names):
    for name in names:
        value = data.get(name)
        if isinstance(value, str) and value:
            return value
    return ""


def main(argv):
    if not ((len(argv) == 3 and argv[1] == "capture") or (len(argv) == 2 and argv[1] == "recall")):
        return 2
    try:
        data = json.load(sys.stdin)
    except ValueError:
        data = {}
    if not isinstance(data, dict):
        data = {}
    if argv[1] == "recall":
        body = {"prompt": first_text(data, "prompt", "user_prompt", "userPrompt")}
    else:
        path = first_text(data, "transcript_path", "transcriptPath")
        transcript = ""
        # Only a regular file is read (a fifo or a device at the path would stop the tool).
        read = read_regular(path, TRANSCRIPT_CEILING, from_end=True) if path else None
        if read:
            tail, size = read
            if size > TRANSCRIPT_CEILING:
                tail = tail[tail.find(b"\n") + 1:]
            transcript = tail.decode("utf-8", errors="replace")
        body = {
            "surface": argv[2],
            "session_id": first_text(data, "session_id", "sessionId", "conversation_id"),
            "transcript_path": path,
            "cwd": first_text(data, "cwd"),
            "event": first_text(data, "hook_event_name", "hookEventName"),
            "transcript": transcript,
        }
    json.dump(body, sys.stdout)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
