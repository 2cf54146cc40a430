#!/usr/bin/python3
"""dovecot's IMAP server on 127.0.0.1 for the tests, implicit TLS only, one account,
everything in FOLDER (its settings, state, log and the maildir).

  imap_peer.py FOLDER CERT KEY USER PASSWORD

Writes FOLDER/dovecot.conf for a free port, writes that port to FOLDER/port and then
becomes dovecot (exec): the caller ends it by this process's id. The port is written
before dovecot listens: wait until it accepts a connection.
"""
import os
import pwd
import socket
import sys
import tempfile

folder, cert, key, user, password = sys.argv[1:6]
for sub in ("base", "state", "mail"):
    os.makedirs(os.path.join(folder, sub), exist_ok=True)
# As root the mail user is the package's "dovecot" (uid 0 is refused): it owns the mail
# folder and must be able to enter the folders above it.
mail_user = pwd.getpwuid(os.getuid()).pw_name
if os.getuid() == 0:
    mail_user = "dovecot"
    account = pwd.getpwnam("dovecot")
    os.chown(os.path.join(folder, "mail"), account.pw_uid, account.pw_gid)
    path = os.path.abspath(folder)
    while path != os.path.dirname(path) and path != tempfile.gettempdir():
        os.chmod(path, os.stat(path).st_mode | 0o001)
        path = os.path.dirname(path)
with open(os.path.join(folder, "passwd"), "w") as f:
    f.write("%s:{PLAIN}%s\n" % (user, password))
with socket.socket() as s:
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
conf = os.path.join(folder, "dovecot.conf")
with open(conf, "w") as f:
    f.write("""base_dir = {d}/base
state_dir = {d}/state
log_path = {d}/dovecot.log
protocols = imap
listen = 127.0.0.1
ssl = required
ssl_min_protocol = TLSv1.2
ssl_cert = <{cert}
ssl_key = <{key}
first_valid_uid = 1
default_internal_user = {u}
default_login_user = {u}
service imap-login {{
  inet_listener imap {{
    port = 0
  }}
  inet_listener imaps {{
    port = {port}
    ssl = yes
  }}
}}
passdb {{
  driver = passwd-file
  args = {d}/passwd
}}
userdb {{
  driver = static
  args = uid={u} gid={u} home={d}/mail
}}
mail_location = maildir:{d}/mail
""".format(d=os.path.abspath(folder), cert=cert, key=key, u=mail_user, port=port))
with open(os.path.join(folder, "port.tmp"), "w") as f:
    f.write(str(port))
os.rename(os.path.join(folder, "port.tmp"), os.path.join(folder, "port"))
os.execvp("dovecot", ["dovecot", "-F", "-c", conf])
