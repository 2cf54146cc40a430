#!/usr/bin/python3
"""Python's own reading of mail for the e-mail transport's tests, and imaplib against
the test's IMAP server. Answers JSON on standard output.

  mail_tool.py parse FILE                 subject, body text, attachments (name, hex)
  mail_tool.py parts FILE                 every leaf part: name (get_filename), hex
  mail_tool.py build OUT SPEC             a message as SPEC (JSON) asks: {"subject", "attachments":
                                          [{"name", "hex"} or {"name", "file"}: the bytes given or
                                          read from the file], "nested": attachments inside an
                                          inner multipart}
  mail_tool.py append PORT CA USER PASSWORD MAILBOX FILE...   (mailbox created first)
  mail_tool.py count PORT CA USER PASSWORD                    messages per mailbox
  mail_tool.py flag PORT CA USER PASSWORD MAILBOX N FLAG      adds FLAG (e.g. \\Deleted) to message N
"""
import email
import email.policy
import imaplib
import json
import ssl
import sys


def read(path):
    with open(path, "rb") as f:
        return email.message_from_binary_file(f, policy=email.policy.default)


def leaves(message):
    for part in message.walk():
        if part.is_multipart():
            continue
        data = part.get_payload(decode=True) or b""
        yield {"name": part.get_filename() or "", "hex": data.hex()}


def connect(port, ca, user, password):
    context = ssl.create_default_context(cafile=ca)
    imap = imaplib.IMAP4_SSL("127.0.0.1", int(port), ssl_context=context)
    imap.login(user, password)
    return imap


command = sys.argv[1]
if command == "parse":
    message = read(sys.argv[2])
    body = message.get_body(preferencelist=("plain",))
    attachments = [{"name": p.get_filename(), "hex": (p.get_payload(decode=True) or b"").hex()}
                   for p in message.iter_attachments()]
    json.dump({"subject": str(message["subject"]), "from": str(message["from"]), "to": str(message["to"]),
               "date": str(message["date"] or ""), "mime_version": str(message["mime-version"] or ""),
               "body": body.get_content() if body else "", "attachments": attachments}, sys.stdout)
elif command == "parts":
    json.dump(list(leaves(read(sys.argv[2]))), sys.stdout)
elif command == "build":
    from email.message import EmailMessage
    spec = json.loads(sys.argv[3])

    def with_attachments(text):
        message = EmailMessage()
        message.set_content(text)
        for item in spec.get("attachments", []):
            data = open(item["file"], "rb").read() if "file" in item else bytes.fromhex(item["hex"])
            message.add_attachment(data, maintype="application", subtype="octet-stream",
                                   filename=item["name"])
        return message

    if spec.get("nested"):
        message = EmailMessage()
        message.set_content("outer")
        message.make_mixed()
        message.attach(with_attachments("inner"))
    else:
        message = with_attachments("body")
    message["Subject"] = spec.get("subject", "EDI response")
    message["From"] = "edi@division.test"
    message["To"] = "practice@nhs.test"
    with open(sys.argv[2], "wb") as f:
        f.write(message.as_bytes(policy=email.policy.SMTP))
elif command == "append":
    port, ca, user, password, mailbox = sys.argv[2:7]
    imap = connect(port, ca, user, password)
    if mailbox != "INBOX":
        imap.create('"%s"' % mailbox)
    for path in sys.argv[7:]:
        with open(path, "rb") as f:
            status, answer = imap.append('"%s"' % mailbox, None, None, f.read())
        if status != "OK":
            sys.exit("append failed: %r" % answer)
    imap.logout()
    json.dump({"appended": len(sys.argv) - 7}, sys.stdout)
elif command == "count":
    imap = connect(*sys.argv[2:6])
    counts = {}
    status, lines = imap.list()
    for line in lines:
        name = line.decode().rsplit(' "." ', 1)[1].strip('"')
        status, data = imap.select('"%s"' % name, readonly=True)
        counts[name] = int(data[0])
    imap.logout()
    json.dump(counts, sys.stdout)
elif command == "flag":
    port, ca, user, password, mailbox, number, flag = sys.argv[2:9]
    imap = connect(port, ca, user, password)
    imap.select('"%s"' % mailbox)
    status, answer = imap.store(number, "+FLAGS", "(%s)" % flag)
    if status != "OK":
        sys.exit("store failed: %r" % answer)
    imap.logout()  # no CLOSE: the flagged message stays until someone expunges it
    json.dump({"flagged": int(number)}, sys.stdout)
else:
    sys.exit("unknown command " + command)
