#!/usr/bin/env python3
"""The SMS gateway's stand-in on loopback, for tests and for trying reminders by hand.

It answers POST /public/SingleSend as the gateway does (FORMAT.md beside this file),
checks the basic authentication, appends each request (its path, headers and body) to
the record file as one JSON line, and answers by the destination number's kind in the
kinds file (accept when it names none). Prints its port on the first line of its output
and runs until it is killed.

Usage: fake_sms_gateway.py [--cert CERT --key KEY] [--record FILE] [--kinds FILE] [--port N]

Kinds (the kinds file is a JSON object of destination number to kind):
  accept    StatusId 1, Success true, Credits 2, a MessageId
  nullid    as accept, with a null MessageId and 1 credit
  nocredit  as accept, with 0 credits
  refuse    StatusId 2 with an Errors object (one string member, one number member)
  garbage   a body that is not JSON
  wrongtype StatusId 1 written as a JSON string
  http500   HTTP status 500
  stall     reads the request and answers nothing for 600 seconds
"""
import argparse
import base64
import http.server
import json
import ssl
import threading
import time

USER = "ARVALE1"
PASSWORD = "Tq7vLm2X"


def make_handler(record, kinds_file):
    lock = threading.Lock()
    counter = [1000]

    class Gateway(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        # The headers and the body go out in two writes: without this, the body waits
        # for the client's delayed acknowledgement of the headers (about 40 ms a reply).
        disable_nagle_algorithm = True

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            body = self.rfile.read(length)
            with lock:
                if record:
                    with open(record, "a", encoding="utf-8") as f:
                        f.write(json.dumps({"method": "POST", "path": self.path,
                                            "headers": dict(self.headers.items()),
                                            "body": body.decode("utf-8", "replace")}) + "\n")
                counter[0] += 1
                message_id = counter[0]
            expected = "Basic " + base64.b64encode(f"{USER}:{PASSWORD}".encode()).decode()
            if self.headers.get("Authorization") != expected:
                return self.answer(401, b'{"Status":"Unauthorised"}')
            if self.path != "/public/SingleSend":
                return self.answer(404, b"not found")
            try:
                destination = str(json.loads(body)["Destination"])
            except Exception:
                return self.answer(200, json.dumps({"StatusId": 3, "Status": "Bad request", "Success": False,
                                                    "Credits": 0, "MessageId": None}).encode())
            kinds = {}
            if kinds_file:
                try:
                    with open(kinds_file, encoding="utf-8") as f:
                        kinds = json.load(f)
                except FileNotFoundError:
                    pass
            kind = kinds.get(destination, "accept")
            if kind == "stall":
                time.sleep(600)
                return
            if kind == "http500":
                return self.answer(500, b"gateway failure")
            if kind == "garbage":
                return self.answer(200, b"<html>Service unavailable</html>")
            if kind == "wrongtype":
                return self.answer(200, b'{"StatusId":"1","Status":"Sent","Success":true,"Credits":1}')
            if kind == "refuse":
                reply = {"StatusId": 2, "Status": "Message refused", "Success": False, "Credits": 0,
                         "MessageId": None, "Errors": {"Destination": "Not a mobile number", "Code": 17}}
            else:
                reply = {"StatusId": 1, "Status": "Sent", "Success": True,
                         "Credits": {"nullid": 1, "nocredit": 0}.get(kind, 2),
                         "MessageId": None if kind == "nullid" else message_id}
            self.answer(200, json.dumps(reply).encode())

        def answer(self, status, body):
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    return Gateway


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--record")
    parser.add_argument("--kinds")
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), make_handler(args.record, args.kinds))
    server.daemon_threads = True
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.minimum_version = ssl.TLSVersion.TLSv1_2
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
