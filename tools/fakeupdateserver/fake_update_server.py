#!/usr/bin/env python3
"""The update service's stand-in for the tests and the benchmark: HTTPS and plain HTTP on
loopback (and anonymous FTP with --ftp), answering each path as a script file says and
recording every request. FORMAT.md beside this file describes the script and the record.

Usage: fake_update_server.py --cert CERT --key KEY --script SCRIPT.json --record RECORD.jsonl
                             [--ftp FOLDER]
Prints "HTTPS_PORT HTTP_PORT FTP_PORT" (0 for no FTP) on its first line, then serves until
it is killed.
"""
import argparse
import http.server
import json
import os
import ssl
import sys
import threading
import time


def load_script(path):
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f)
    except FileNotFoundError:
        return {}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    options = None
    scheme = "https"
    lock = threading.Lock()

    def log_message(self, *args):
        pass

    def record(self):
        entry = {"scheme": self.scheme, "method": self.command, "path": self.path}
        with Handler.lock:
            with open(self.options.record, "a", encoding="utf-8") as f:
                f.write(json.dumps(entry) + "\n")

    def do_GET(self):
        self.record()
        script = load_script(self.options.script)
        route = script.get(self.path.split("?", 1)[0])
        if route is None:
            route = {"status": 404, "body": "not found"}
        if "body_file" in route:
            with open(route["body_file"], "rb") as f:
                body = f.read()
        else:
            body = route.get("body", "").encode("utf-8")
        status = route.get("status", 200)
        self.send_response(status)
        if "location" in route:
            self.send_header("Location", route["location"])
        self.send_header("Content-Type", route.get("type", "application/octet-stream"))
        chunked = route.get("chunked", False)
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Content-Length", str(len(body)))
        if route.get("short") or route.get("stall"):
            self.send_header("Connection", "close")
        self.end_headers()
        if route.get("short"):
            self.wfile.write(body[: max(0, len(body) - route["short"])])
            self.wfile.flush()
            self.close_connection = True
            return
        if route.get("stall"):
            self.wfile.write(body[: len(body) // 2])
            self.wfile.flush()
            time.sleep(route["stall"])
            self.close_connection = True
            return
        if route.get("hold"):
            # Half the body, then "<hold>.held" made and the rest sent once the file
            # named by hold exists (the test lets it go; a bound keeps a lost test
            # from holding the server for ever).
            self.wfile.write(body[: len(body) // 2])
            self.wfile.flush()
            with open(route["hold"] + ".held", "w"):
                pass
            deadline = time.monotonic() + 3600
            while not os.path.exists(route["hold"]) and time.monotonic() < deadline:
                time.sleep(0.05)
            self.wfile.write(body[len(body) // 2 :])
            self.wfile.flush()
            return
        rate = route.get("rate")
        piece = 64 * 1024 if not rate else max(1, rate // 20)
        for start in range(0, len(body), piece):
            part = body[start : start + piece]
            if chunked:
                self.wfile.write(b"%x\r\n" % len(part) + part + b"\r\n")
            else:
                self.wfile.write(part)
            if rate:
                self.wfile.flush()
                time.sleep(len(part) / rate)
        if chunked:
            self.wfile.write(b"0\r\n\r\n")
        self.wfile.flush()


def serve(handler_class, context):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler_class)
    server.daemon_threads = True
    if context:
        server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server.server_address[1]


def start_ftp(folder):
    from pyftpdlib.authorizers import DummyAuthorizer
    from pyftpdlib.handlers import FTPHandler
    from pyftpdlib.servers import ThreadedFTPServer
    import logging

    logging.getLogger("pyftpdlib").setLevel(logging.ERROR)
    authorizer = DummyAuthorizer()
    authorizer.add_anonymous(folder)
    handler = type("Handler", (FTPHandler,), {})
    handler.authorizer = authorizer
    handler.passive_ports = None
    server = ThreadedFTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server.address[1]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--script", required=True)
    parser.add_argument("--record", required=True)
    parser.add_argument("--ftp")
    options = parser.parse_args()
    Handler.options = options
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(options.cert, options.key)
    https_port = serve(type("Https", (Handler,), {"scheme": "https"}), context)
    http_port = serve(type("Http", (Handler,), {"scheme": "http"}), None)
    ftp_port = start_ftp(options.ftp) if options.ftp else 0
    print(https_port, http_port, ftp_port, flush=True)
    while True:
        time.sleep(3600)


if __name__ == "__main__":
    main()
