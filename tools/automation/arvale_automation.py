#!/usr/bin/env python3
"""A driver for the program's automation harness (claims/FORMAT-Automation.md).

As a module: Client(path).call("Echo", {"a": 1}) answers the response as a dict;
send_frame/read_frame move raw frames for tests. As a command:

    arvale_automation.py [--socket PATH] COMMAND JSON      one command, its answer on stdout
    arvale_automation.py [--socket PATH] --wait-ready SECONDS
    arvale_automation.py [--socket PATH] --raw HEX         the bytes as they are; the answer
                                                           frames (hex, one a line) until
                                                           the program closes
Requests go out in Windows-1252; answers are ASCII.
"""

import argparse
import json
import os
import socket
import struct
import sys
import time


def folder():
    explicit = os.environ.get("ARVALE_AUTOMATION_FOLDER")
    if explicit:
        return explicit
    runtime = os.environ.get("XDG_RUNTIME_DIR")
    return os.path.join(runtime, "arvale") if runtime else "/tmp/arvale-%d" % os.geteuid()


def pipe_path():
    return os.path.join(folder(), "ArvaleAutomation")


def ready_path():
    return os.path.join(folder(), "Brindlewick.Arvale.Ready")


def connect(path=None, timeout=60.0):
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    sock.settimeout(timeout)
    sock.connect(path or pipe_path())
    return sock


def frame(text_bytes):
    return struct.pack("<I", len(text_bytes)) + text_bytes


def read_exactly(sock, size):
    data = b""
    while len(data) < size:
        try:
            chunk = sock.recv(size - len(data))
        except ConnectionResetError:
            return None
        if not chunk:
            return None
        data += chunk
    return data


def read_frame(sock):
    """The text of the next frame, or None when the program closed first."""
    prefix = read_exactly(sock, 4)
    if prefix is None:
        return None
    (length,) = struct.unpack("<I", prefix)
    return read_exactly(sock, length)


def request_bytes(command, data):
    text = json.dumps({"command": command, "data": data}, ensure_ascii=False)
    return text.encode("cp1252")


class Client:
    def __init__(self, path=None, timeout=60.0):
        self.sock = connect(path, timeout)

    def close(self):
        self.sock.close()

    def raw(self, text_bytes):
        self.sock.sendall(frame(text_bytes))
        return read_frame(self.sock)

    def call(self, command, data):
        answer = self.raw(request_bytes(command, data))
        return None if answer is None else json.loads(answer.decode("ascii"))


def wait_ready(seconds):
    """The program's process ID once its readiness file names one, else None."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            with open(ready_path(), "rb") as f:
                text = f.read().decode("ascii").strip()
            if text.isdigit():
                return int(text)
        except OSError:
            pass
        time.sleep(0.05)
    return None


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--socket")
    parser.add_argument("--wait-ready", type=float)
    parser.add_argument("--raw")
    parser.add_argument("command", nargs="?")
    parser.add_argument("data", nargs="?")
    args = parser.parse_args(argv)
    if args.wait_ready is not None:
        pid = wait_ready(args.wait_ready)
        if pid is None:
            return 1
        print(pid)
        return 0
    sock = connect(args.socket)
    if args.raw is not None:
        sock.sendall(bytes.fromhex(args.raw))
        sock.shutdown(socket.SHUT_WR)
        while True:
            answer = read_frame(sock)
            if answer is None:
                return 0
            print(answer.hex())
    if args.command is None or args.data is None:
        parser.error("a command and its JSON data are needed")
    sock.sendall(frame(request_bytes(args.command, json.loads(args.data))))
    answer = read_frame(sock)
    if answer is None:
        return 2
    sys.stdout.write(answer.decode("ascii") + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
