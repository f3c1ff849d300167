#!/usr/bin/env python3
"""What every Jev hook script needs: the tool's environment file read as data, the capture pause, and one
request to the local Jev API with the tool's key.

The environment file holds exactly two settings, JEV_API_URL and JEV_API_KEY. It is parsed here line by line and
never run by a shell: a value can only ever be a value. The address must be plain http on 127.0.0.1 and the key
letters, digits, "_" and "-"; anything else counts as no file, and the hook does nothing.

    _jev_state.py post <api path> <env file>   reads a JSON object on stdin, posts it, prints the JSON answer
    _jev_state.py paused                       exit status 0 when capture is paused (capture-pauses.json here)

A hook never stops its tool: a file is read only when it is a regular file (a fifo, a device or a folder at the
path reads as nothing, at once), and nothing is posted unless the program at the other end of the connection
runs as this user (while the runtime is down, a program of another user may hold its port).
"""
import http.client
import json
import os
import re
import socket
import stat
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
URL_RE = re.compile(r"^http://127\.0\.0\.1:([0-9]{1,5})$")
KEY_RE = re.compile(r"^[A-Za-z0-9_-]+$")
TIMEOUT_SECONDS = 8


def read_regular(path, limit, from_end=False):
    """At most `limit` bytes of a regular file (its last ones when `from_end`) and the file's size, or None for
    anything else at the path (a fifo, a device, a folder, a socket) or an error. Never waits."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_NOCTTY | os.O_CLOEXEC)
    except (OSError, ValueError):
        return None
    try:
        info = os.fstat(fd)
        if not stat.S_ISREG(info.st_mode):
            return None
        size = info.st_size
        if from_end:
            os.lseek(fd, max(0, size - limit), os.SEEK_SET)
        chunks, left = [], limit
        while left > 0:
            chunk = os.read(fd, left)
            if not chunk:
                break
            chunks.append(chunk)
            left -= len(chunk)
        return b"".join(chunks), size
    except OSError:
        return None
    finally:
        os.close(fd)


def read_env(path):
    """{"url", "key"} from the environment file, or None when it is missing or not as we write it."""
    read = read_regular(path, 4096)
    if read is None:
        return None
    try:
        text = read[0].decode("utf-8")
    except UnicodeDecodeError:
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
    read = read_regular(os.path.join(HERE, "capture-pauses.json"), 1 << 20)
    try:
        state = json.loads(read[0].decode("utf-8")) if read else None
    except ValueError:
        return False
    return isinstance(state, dict) and state.get("paused") is True


def proc_address(host, port):
    """An address and port as /proc/net/tcp writes them ("0100007F:1F90" on this machine's byte order)."""
    return "%08X:%04X" % (struct.unpack("=I", socket.inet_aton(host))[0], port)


def peer_uid(sock):
    """The user of the socket at the other end of a loopback connection (for a connection its listener has not
    taken yet, the listener's user), from the kernel's table; None when it is not there."""
    here, there = sock.getsockname(), sock.getpeername()
    mine, theirs = proc_address(*here), proc_address(*there)
    try:
        with open("/proc/net/tcp", "r", encoding="ascii") as table:
            for line in table:
                fields = line.split()
                if len(fields) > 7 and fields[1] == theirs and fields[2] == mine:
                    return int(fields[7])
    except (OSError, ValueError):
        return None
    return None


def post(env, path, body):
    """The decoded answer of POST <url><path>, or None when the runtime does not answer with a JSON object or its
    port is held by a program of another user (which then gets nothing at all)."""
    port = int(URL_RE.match(env["url"]).group(1))
    data = json.dumps(body, ensure_ascii=False).encode("utf-8")
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=TIMEOUT_SECONDS)
    try:
        connection.connect()
        if peer_uid(connection.sock) != os.getuid():
            return None
        connection.request("POST", path, body=data,
                           headers={"Content-Type": "application/json", "Accept": "application/json",
                                    "Authorization": "Bearer " + env["key"]})
        reply = connection.getresponse()
        if not 200 <= reply.status < 300:
            return None
        answer = json.loads(reply.read().decode("utf-8"))
    except (OSError, ValueError, http.client.HTTPException):
        return None
    finally:
        connection.close()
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
