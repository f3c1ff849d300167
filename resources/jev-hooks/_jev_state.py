#!/usr/bin/env python3
"""What every Jev hook script needs: the tool's environment file read as data, the capture pause, and one
request to the local Jev API with the tool's key.

The environment file holds exactly two settings, JEV_API_URL and JEV_API_KEY. It is parsed here line by line and
never run by a shell: a value can only ever be a value. The address must be plain http on 127.0.0.1 and the key
letters, digits, "_" and "-"; anything else counts as no file, and the hook does nothing.

    _jev_state.py post <api path> <env file>   reads a JSON object on stdin, posts it, prints the JSON answer
    _jev_state.py paused                       exit status 0 when capture is paused (capture-pauses.json here)
"""
import json
import os
import re
import sys
import urllib.error
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
URL_RE = re.compile(r"^http://127\.0\.0\.1:([0-9]{1,5})$")
KEY_RE = re.compile(r"^[A-Za-z0-9_-]+$")
TIMEOUT_SECONDS = 8


def read_env(path):
    """{"url", "key"} from the environment file, or None when it is missing or not as we write it."""
    try:
        with open(path, "r", encoding="utf-8") as f:
            text = f.read(4096)
    except OSError:
        return None
    values = {}
    for line in text.splitlines():
        name, sep, value = line.partition("=")
        if sep and name in ("JEV_API_URL", "JEV_API_KEY") and name not in values:
            values[name] = value
    url, key = values.get("JEV_API_URL", ""), values.get("JEV_API_KEY", "")
    match = URL_RE.match(url)
    if not match or not 1 <= int(match.group(1)) <= 65535 or not KEY_RE.match(key):
        return None
    return {"url": url, "key": key}


def capture_paused():
    try:
        with open(os.path.join(HERE, "capture-pauses.json"), "r", encoding="utf-8") as f:
            state = json.load(f)
    except (OSError, ValueError):
        return False
    return isinstance(state, dict) and state.get("paused") is True


def post(env, path, body):
    """The decoded answer of POST <url><path>, or None when the runtime does not answer with a JSON object."""
    request = urllib.request.Request(
        env["url"] + path,
        data=json.dumps(body, ensure_ascii=False).encode("utf-8"),
        method="POST",
        headers={"Content-Type": "application/json", "Accept": "application/json",
                 "Authorization": "Bearer " + env["key"]},
    )
    try:
        with urllib.request.urlopen(request, timeout=TIMEOUT_SECONDS) as reply:
            answer = json.loads(reply.read().decode("utf-8"))
    except (urllib.error.URLError, OSError, ValueError):
        return None
    return answer if isinstance(answer, dict) else None


def main(argv):
    if len(argv) == 2 and argv[1] == "paused":
        return 0 if capture_paused() else 1
    if len(argv) == 4 and argv[1] == "post" and argv[2].startswith("/"):
        env = read_env(argv[3])
        if env is None:
            return 1
        try:
            body = json.load(sys.stdin)
        except ValueError:
            return 1
        if not isinstance(body, dict):
            return 1
        answer = post(env, argv[2], body)
        if answer is None:
            return 1
        json.dump(answer, sys.stdout)
        return 0
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
