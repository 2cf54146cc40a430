#!/usr/bin/python3
"""An SMTP server on 127.0.0.1 for the e-mail transport's tests (aiosmtpd, Debian's
python3-aiosmtpd): STARTTLS required before anything else, AUTH only under TLS, one
account. Each message's bytes go to FOLDER/msg-N.eml and its envelope to
FOLDER/msg-N.json; every AUTH attempt and refused DATA is a line of FOLDER/smtp.log.
The port is written to FOLDER/port once the server listens. Runs until SIGTERM.

  smtp_peer.py FOLDER CERT KEY USER PASSWORD [--refuse-data N] [--no-starttls] [--hold-data FILE]
              [--tls-below-1.2]

--tls-below-1.2: STARTTLS offered, but the handshake agrees TLS 1.1 at most.

--hold-data: each message is stored as it arrives, but the answer to its end of data
is held until FILE exists (a stalled receiver: the client waits between sending and
being told the message was taken).
"""
import argparse
import asyncio
import json
import os
import signal
import socket
import ssl
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult

parser = argparse.ArgumentParser()
parser.add_argument("folder")
parser.add_argument("cert")
parser.add_argument("key")
parser.add_argument("user")
parser.add_argument("password")
parser.add_argument("--refuse-data", type=int, default=0, help="refuse the n-th DATA (1-based)")
parser.add_argument("--no-starttls", action="store_true", help="offer no STARTTLS")
parser.add_argument("--tls-below-1.2", dest="old_tls", action="store_true", help="TLS 1.1 at most")
parser.add_argument("--hold-data", default="", help="answer each DATA only once this file exists")
args = parser.parse_args()


def log(line):
    with open(os.path.join(args.folder, "smtp.log"), "a") as f:
        f.write(line + "\n")


class Handler:
    def __init__(self):
        self.datas = 0
        self.stored = 0

    async def handle_DATA(self, server, session, envelope):
        self.datas += 1
        if self.datas == args.refuse_data:
            log("DATA refused %d" % self.datas)
            return "554 Transaction failed (refused by the test)"
        self.stored += 1
        base = os.path.join(args.folder, "msg-%d" % self.stored)
        with open(base + ".tmp", "wb") as f:
            f.write(envelope.original_content)
        with open(base + ".json", "w") as f:
            json.dump({"mail_from": envelope.mail_from, "rcpt_tos": envelope.rcpt_tos}, f)
        os.rename(base + ".tmp", base + ".eml")
        if args.hold_data:
            log("DATA held %d" % self.stored)
            while not os.path.exists(args.hold_data):
                await asyncio.sleep(0.05)
        return "250 OK"


def authenticator(server, session, envelope, mechanism, auth_data):
    ok = auth_data.login == args.user.encode() and auth_data.password == args.password.encode()
    log("AUTH %s %s tls=%s" % (mechanism, "ok" if ok else "refused", session.ssl is not None))
    # handled=False: aiosmtpd answers the refusal itself (535), else the client waits.
    return AuthResult(success=ok, handled=False)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


context = None
if not args.no_starttls:
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(args.cert, args.key)
    if args.old_tls:
        context.set_ciphers("DEFAULT:@SECLEVEL=0")
        context.minimum_version = ssl.TLSVersion.TLSv1
        context.maximum_version = ssl.TLSVersion.TLSv1_1

controller = Controller(
    Handler(),
    hostname="127.0.0.1",
    port=free_port(),
    tls_context=context,
    require_starttls=context is not None,
    auth_require_tls=context is not None,
    authenticator=authenticator,
    decode_data=False,
)
controller.start()
with open(os.path.join(args.folder, "port.tmp"), "w") as f:
    f.write(str(controller.port))
os.rename(os.path.join(args.folder, "port.tmp"), os.path.join(args.folder, "port"))

stop = threading.Event()
signal.signal(signal.SIGTERM, lambda *_: stop.set())
signal.signal(signal.SIGINT, lambda *_: stop.set())
while not stop.wait(0.5):
    pass
controller.stop()
