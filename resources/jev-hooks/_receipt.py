#!/usr/bin/env python3
"""Turns what a tool hands its hook on stdin into the body of a Jev hook request.

    _receipt.py capture <surface>   {surface, session_id, transcript_path, cwd, event, transcript}
    _receipt.py recall              {prompt}

The tools name their fields differently (session_id / sessionId / conversation_id, transcript_path /
transcriptPath, prompt / user_prompt); the first one present wins. The transcript is read here, by the
operator's own hook, up to a ceiling; the runtime never opens a path it is sent.
"""
import json
import sys

TRANSCRIPT_CEILING = 32 * 1024 * 1024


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
        if path:
            try:
                with open(path, "rb") as f:
                    transcript = f.read(TRANSCRIPT_CEILING).decode("utf-8", errors="replace")
            except OSError:
                transcript = ""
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
