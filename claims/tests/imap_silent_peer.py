#!/usr/bin/python3
"""An IMAP server over TLS on 127.0.0.1 for the e-mail transport's tests that greets,
answers CAPABILITY and LOGIN, and then answers nothing more: only the receiver's
time-out ends the exchange. The port goes to FOLDER/port once it listens; each command
read (the LOGIN arguments left out) is a line of FOLDER/imap.log. Runs until SIGTERM.

  imap_silent_peer.py FOLDER CERT KEY
"""
import os
import signal
import socket
import ssl
import sys
import threading

folder, cert, key = sys.argv[1:4]


def log(line):
    with open(os.path.join(folder, "imap.log"), "a") as f:
        f.write(line + "\n")


context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
context.load_cert_chain(cert, key)


def serve(connection):
    try:
        with context.wrap_socket(connection, server_side=True) as tls:
            tls.sendall(b"* OK [CAPABILITY IMAP4rev1] ready\r\n")
            reader = tls.makefile("rb")
            for line in reader:
                words = line.decode("latin-1").split()
                if len(words) < 2:
                    continue
                tag, command = words[0], words[1].upper()
                log(command)
                if command == "CAPABILITY":
                    tls.sendall(b"* CAPABILITY IMAP4rev1\r\n" + tag.encode() + b" OK done\r\n")
                elif command == "LOGIN":
                    tls.sendall(tag.encode() + b" OK logged in\r\n")
                # anything else: silence
    except (OSError, ssl.SSLError) as error:
        log("connection ended: %s" % error)


listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(5)


def accept():
    while True:
        connection, _ = listener.accept()
        threading.Thread(target=serve, args=(connection,), daemon=True).start()


threading.Thread(target=accept, daemon=True).start()
with open(os.path.join(folder, "port.tmp"), "w") as f:
    f.write(str(listener.getsockname()[1]))
os.rename(os.path.join(folder, "port.tmp"), os.path.join(folder, "port"))

stop = threading.Event()
signal.signal(signal.SIGTERM, lambda *_: stop.set())
signal.signal(signal.SIGINT, lambda *_: stop.set())
while not stop.wait(0.5):
    pass
