#!/usr/bin/env python3
"""Protocol cases for AutomationServerTest, run against a server in the test process
through the driver module (tools/automation). Each case prints one JSON line."""

import json
import os
import socket
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tools", "automation"))
import arvale_automation as driver  # noqa: E402


def answers_until_close(sock):
    found = []
    while True:
        text = driver.read_frame(sock)
        if text is None:
            return found
        found.append(text.decode("latin-1"))


def raw(data):
    sock = driver.connect()
    sock.sendall(data)
    sock.shutdown(socket.SHUT_WR)
    found = answers_until_close(sock)
    sock.close()
    return found


def main(case):
    echo = driver.frame(b'{"command": "Echo", "data": 1}')
    if case == "call":
        command, data = sys.argv[2], json.loads(sys.argv[3])
        client = driver.Client()
        print(json.dumps(client.call(command, data)))
    elif case == "text":
        # The request text as given (Windows-1252), the answer text as it came.
        client = driver.Client()
        print(json.dumps(client.raw(sys.argv[2].encode("cp1252")).decode("latin-1")))
    elif case == "bytes":
        client = driver.Client()
        print(json.dumps(client.raw(bytes.fromhex(sys.argv[2])).decode("latin-1")))
    elif case == "window":
        # One message to the window channel: the reply's bytes in hex.
        sock = driver.connect(os.path.join(driver.folder(), "ArvaleAutomation-Window"))
        sock.sendall(driver.frame(bytes.fromhex(sys.argv[2])))
        reply = driver.read_frame(sock)
        print(json.dumps(None if reply is None else reply.hex()))
    elif case == "ready":
        print(json.dumps(driver.wait_ready(60)))
    elif case == "zero-then-next":
        first = raw(struct.pack("<I", 0) + echo)
        second = raw(echo)
        print(json.dumps([first, second]))
    elif case == "one-write-two-writes":
        one = raw(echo)
        sock = driver.connect()
        sock.sendall(echo[:4])
        sock.sendall(echo[4:])
        two = [driver.read_frame(sock).decode("latin-1")]
        sock.close()
        both = raw(echo + echo)
        print(json.dumps([one, two, both]))
    elif case == "oversize-then-next":
        # The client keeps its end open: the server ends the conversation at the length.
        sock = driver.connect(timeout=30)
        sock.sendall(struct.pack("<I", (16 << 20) + 1) + b"{")
        try:
            first = [] if driver.read_frame(sock) is None else ["answered"]
        except socket.timeout:
            first = ["still reading"]
        sock.close()
        second = raw(echo)
        print(json.dumps([first, second]))
    elif case == "short-then-next":
        short_prefix = raw(b"\x05\x00")
        short_body = raw(struct.pack("<I", 50) + b'{"command"')
        second = raw(echo)
        print(json.dumps([short_prefix, short_body, second]))
    elif case == "big-echo":
        size = int(sys.argv[2])
        value = "x" * size
        client = driver.Client()
        answer = client.call("Echo", {"text": value})
        print(json.dumps(answer["params"]["text"] == value))
    elif case == "second-waits":
        first = driver.connect()
        second = driver.connect()
        second.sendall(echo)
        second.settimeout(0.5)
        waited = False
        try:
            second.recv(1)
        except socket.timeout:
            waited = True
        first.close()
        second.settimeout(60)
        print(json.dumps([waited, driver.read_frame(second).decode("latin-1")]))
    elif case == "refused":
        # Run as another user: no answer, whether the connection is refused or closed.
        try:
            sock = driver.connect()
        except OSError as error:
            print(json.dumps({"connected": False, "error": error.errno}))
            return
        try:
            sock.sendall(echo)
            found = answers_until_close(sock)
        except (BrokenPipeError, ConnectionResetError):
            found = []
        print(json.dumps({"connected": True, "answers": found}))
    else:
        raise SystemExit("unknown case " + case)


if __name__ == "__main__":
    main(sys.argv[1])
