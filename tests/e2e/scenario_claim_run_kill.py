"""A kill during the claim run by e-mail (e2e_claim-run-kill), on the set-up of
scenario_claim_run_email.py.

ArvalePro is SIGKILLed five times, each time while an outside party stalls: while the
SMTP server holds its answer to the interchange's end of data (sent, not yet
recorded); while the IMAP server's answer to the schedule's fetch is held part way;
while the IMAP server is held before it hears that the schedule was taken (both
responses saved into the Inbox, not yet processed, the schedule still on the server);
and twice while the debug-log viewer holds its answer to a line the schedule's
processing logs: once between the short-paid course's patient being saved and the
course, once between paying the first course and the second. Started again and the
run repeated, nothing is lost, nothing is rebuilt under a new number or applied twice,
and the courses end as the responses say.
"""

import os
import select
import signal
import socket
import ssl
import struct
import threading

from e2e import MAIN_TITLE, check, stored_object
from harness import LONG_TIMEOUT, Session
from scenario_claim_run_email import (CLAIM_PATIENTS, SEND_RECEIVE, MailServers, attachment, claim_practice, contrl,
                                      course_field, edi_folder, menu_command, paid_courses, prepare_transmission, read_interchange,
                                      schedl, send_receive, stored_courses)


class HeldImap:
    """A relay in front of the IMAP server, TLS on both sides (the mail servers'
    certificate), that passes everything until the client sends a command holding the
    armed text. Then the line stalls until release() cuts it: with `answered` None the
    command never reaches the server; else the server gets it and the client the first
    `answered` bytes of what the server answers."""

    def __init__(self, mail):
        self.mail = mail
        self.command, self.answered = None, None
        self.held = threading.Event()
        self.gate = threading.Event()
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def arm(self, command, answered=None):
        self.command, self.answered = command, answered
        self.held.clear()
        self.gate.clear()

    def _accept(self):
        while True:
            try:
                raw, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(raw,), daemon=True).start()

    def _stall(self):
        self.held.set()
        self.gate.wait(LONG_TIMEOUT)

    def _serve(self, raw):
        inner = outer = None
        budget = None  # bytes of the server's answer still passed once the command went
        try:
            context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
            context.load_cert_chain(self.mail.cert, self.mail.key)
            inner = context.wrap_socket(raw, server_side=True)
            client = ssl.create_default_context(cafile=self.mail.cert)
            outer = client.wrap_socket(socket.create_connection(("127.0.0.1", self.mail.imap_port)),
                                       server_hostname="127.0.0.1")
            while True:
                ready = [s for s in (inner, outer) if s.pending()] or \
                    select.select([inner, outer], [], [], 0.5)[0]
                for s in ready:
                    data = s.recv(65536)
                    if not data:
                        return
                    if s is inner and self.command and self.command in data and not self.gate.is_set():
                        if self.answered is None:
                            self._stall()
                            return
                        budget = self.answered
                    if s is outer and budget is not None:
                        inner.sendall(data[:budget])
                        budget -= min(budget, len(data))
                        if budget == 0:
                            self._stall()
                            return
                        continue
                    (outer if s is inner else inner).sendall(data)
        except (OSError, ssl.SSLError):
            pass
        finally:
            for s in (inner, outer, raw):
                try:
                    if s is not None:
                        s.close()
                except OSError:
                    pass

    def release(self):
        self.gate.set()

    def close(self):
        self.gate.set()
        self.listener.close()


class HeldLogViewer:
    """The debug-log viewer the programs send their diagnostic lines to
    (ARVALE_CODESITE_SOCKET, platform/FORMAT.md): it takes every frame and answers it at
    once, until a frame of the armed process holds the armed text. Then it stops that
    process (SIGSTOP) before answering, so that the program stays where it logged the
    line, its windows on the screen, until it is killed; the connection is dropped on
    release()."""

    def __init__(self, path):
        self.text, self.pid = None, None
        self.held = threading.Event()
        self.gate = threading.Event()
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(path)
        self.listener.listen(8)
        threading.Thread(target=self._accept, daemon=True).start()

    def arm(self, text, pid):
        self.text, self.pid = text, pid
        self.held.clear()
        self.gate.clear()

    def _accept(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(connection,), daemon=True).start()

    @staticmethod
    def _read(connection, size):
        data = b""
        while len(data) < size:
            part = connection.recv(size - len(data))
            if not part:
                return None
            data += part
        return data

    def _serve(self, connection):
        try:
            while True:
                header = self._read(connection, 8)
                if header is None:
                    return
                length, _kind = struct.unpack("<II", header)
                packet = self._read(connection, length)
                if packet is None:
                    return
                m, _d, pid = struct.unpack_from("<III", packet, 16)
                text = packet[217:217 + m].decode("cp1252", "replace")
                if self.text is not None and pid == self.pid and self.text in text:
                    self.text = None
                    os.kill(pid, signal.SIGSTOP)
                    self.held.set()
                    self.gate.wait(LONG_TIMEOUT)
                    return
                connection.sendall(struct.pack("<i", 1))
        except OSError:
            pass
        finally:
            connection.close()

    def release(self):
        self.gate.set()

    def close(self):
        self.gate.set()
        self.listener.close()


def kill(session, pro):
    session.end(pro.process, signal.SIGKILL)
    check(pro.process.returncode == -signal.SIGKILL, "ArvalePro was killed: %s" % pro.process.returncode)


def start_again(session, home, settings):
    pro = session.start("ArvalePro", "pro", home=home, settings=settings)
    pro.wait_window("the main window", LONG_TIMEOUT, title=MAIN_TITLE)
    return pro


def transmissions(session, home):
    """The stored EDI transmissions' text forms."""
    from e2e import stored_of_class
    return stored_of_class(session, home, "TEdiTransmission")


def statuses(session, home, courses):
    stored = stored_courses(session, home)
    return {c["ref"]: course_field(stored.get(c["ref"], ""), "EdiStatus") for c in courses}


def stored_fields(session, home, ref):
    """A stored object's fields as arvale-data reads them, its revision (a count of its
    saves) left out."""
    text = stored_object(session, home, ref)
    return [row for row in text[text.index("\nobject "):].splitlines() if not row.startswith("  Revision = ")]


def set_imap_port(session, pro, port):
    """The N3 settings' IMAP port, through EDI > EDI preferences."""
    from e2e import find_widget, press_button, type_into
    title = "EDI Preferences"
    menu_command(session, pro, ["EDI", "EDI preferences..."])
    pro.wait_window("the EDI preferences", title=title)
    session.wait("the N3 page", lambda: find_widget(pro.window(title=title), name="ImapPortSpin"), program=pro)
    type_into(session, pro, title, "ImapPortSpin", str(port))
    press_button(session, pro, title, "OK")
    pro.wait_no_window("the EDI preferences closed", title=title)


def run(build):
    with Session("claim-run-kill", build) as session:
        mail = MailServers(session, hold_data=True)
        relay = HeldImap(mail)
        viewer = None
        try:
            pro, home, settings = claim_practice(session, mail)
            set_imap_port(session, pro, relay.port)
            prepare_transmission(session, pro, len(CLAIM_PATIENTS))
            outbox = edi_folder(home, "Outbox")
            check(len(outbox) == 1 and outbox[0].endswith(".snd"), "one interchange in the Outbox: %s" % outbox)
            with open(os.path.join(home, "EDI", "Outbox", outbox[0]), "rb") as f:
                built = f.read()
            serial, courses = read_interchange(built)

            # 1. Killed between sending and recording: the SMTP server has the whole
            #    message and holds its answer.
            menu_command(session, pro, SEND_RECEIVE)
            session.wait("the SMTP server holds its answer to the message",
                         lambda: "DATA held 1" in open(os.path.join(mail.smtp_folder, "smtp.log")).read()
                         if os.path.exists(os.path.join(mail.smtp_folder, "smtp.log")) else False, program=pro)
            session.screenshot("sending-held")
            kill(session, pro)
            open(mail.release, "w").close()
            check(edi_folder(home, "Outbox") == outbox, "the interchange is still in the Outbox: %s"
                  % edi_folder(home, "Outbox"))
            with open(os.path.join(home, "EDI", "Outbox", outbox[0]), "rb") as f:
                check(f.read() == built, "the Outbox file is the one built")

            pro = start_again(session, home, settings)
            log = send_receive(session, pro, "sent-again")
            check("*** ERROR!" not in log, "the run reports no error:\n%s" % log)
            messages = mail.messages()
            check(len(messages) == 2, "the interchange went twice: %s" % messages)
            first, second = attachment(messages[0]), attachment(messages[1])
            check(first == second == (outbox[0], built),
                  "the interchange sent again is the same file with the same interchange number")
            check(edi_folder(home, "Outbox") == [] and edi_folder(home, "Sent") == outbox,
                  "the interchange moved to Sent: %s %s" % (edi_folder(home, "Outbox"), edi_folder(home, "Sent")))
            stored = transmissions(session, home)
            check(len(stored) == 1 and "Status = tsSent" in stored[0] and "SerialNo = %d" % serial in stored[0],
                  "one transmission, of the interchange's number, sent:\n%s" % "\n".join(stored))
            check(set(statuses(session, home, courses).values()) == {"esSent"},
                  "every course is sent: %r" % statuses(session, home, courses))

            # 2. Killed while the schedule is being fetched: the acknowledgement saved
            #    (and marked taken on the server, not yet expunged), part of the
            #    schedule's message read.
            mail.put_response("A0DPD201.RCV", contrl(201, serial))
            # The schedule pays the first course a pound less than claimed: paid twice,
            # the course would carry two adjustments.
            paying = [dict(courses[0], fee=courses[0]["fee"] - 100)] + courses[1:]
            mail.put_response("A0DPD202.RCV", schedl(202, paying))
            relay.arm(b" FETCH 2 ", answered=300)
            menu_command(session, pro, SEND_RECEIVE)
            session.wait("the schedule's fetch is held part way", relay.held.is_set, program=pro)
            session.wait("the acknowledgement saved", lambda: edi_folder(home, "Inbox") == ["A0DPD201.RCV"],
                         program=pro)
            session.screenshot("fetch-held")
            kill(session, pro)
            relay.release()
            check(edi_folder(home, "Inbox") == ["A0DPD201.RCV"],
                  "no part of the schedule in the Inbox: %s" % edi_folder(home, "Inbox"))
            pro = start_again(session, home, settings)

            # 3. Killed while the responses come in: the acknowledgement and the
            #    schedule saved into the Inbox, the server not yet told of the second.
            relay.arm(b" STORE 2 ")
            menu_command(session, pro, SEND_RECEIVE)
            session.wait("the IMAP server is held", relay.held.is_set, program=pro)
            session.wait("both responses saved", lambda: edi_folder(home, "Inbox") == ["A0DPD201.RCV", "A0DPD202.RCV"],
                         program=pro)
            session.screenshot("receiving-held")
            kill(session, pro)
            relay.release()

            # 4. Killed twice while the schedule is being processed, the stall being the
            #    log viewer's answer to a line the processing logs. A response file's
            #    updates are stored together once it is read through, so a kill part way
            #    leaves nothing of it stored. First between the short-paid course's
            #    patient (its balance adjusted) and the course itself.
            patient_ref = int(course_field(stored_courses(session, home)[courses[0]["ref"]], "PatientID"))
            unpaid_patient = stored_fields(session, home, patient_ref)
            viewer = HeldLogViewer(os.path.join(session.folder, "codesite.sock"))
            pro = start_again(session, home, settings)
            viewer.arm("with EDI ref %d dated" % courses[0]["ref"], pro.process.pid)
            menu_command(session, pro, SEND_RECEIVE)
            session.wait("the schedule's processing is held in the first course", viewer.held.is_set,
                         LONG_TIMEOUT, program=pro)
            session.screenshot("processing-held-in-course")
            kill(session, pro)
            viewer.release()
            check(edi_folder(home, "Inbox") == ["A0DPD202 (2).RCV", "A0DPD202.RCV"],
                  "both readings of the schedule still in the Inbox: %s" % edi_folder(home, "Inbox"))
            stored = stored_courses(session, home)
            short = stored[courses[0]["ref"]]
            check(course_field(short, "EdiStatus") == "esAcknowledged" and course_field(short, "Reconciled") != "True"
                  and "'Schedule Adjustment'" not in short, "the first course not yet paid:\n%s" % short)
            check(stored_fields(session, home, patient_ref) == unpaid_patient,
                  "nothing of the cut-off reading stored: the patient as before")

            #    Then, the run repeated, between paying the first course and the second:
            #    again nothing of the file stored, no report, the file not marked done.
            pro = start_again(session, home, settings)
            viewer.arm("Course with EDI ref %d approved" % courses[1]["ref"], pro.process.pid)
            menu_command(session, pro, SEND_RECEIVE)
            session.wait("the schedule's processing is held between the courses", viewer.held.is_set,
                         LONG_TIMEOUT, program=pro)
            session.screenshot("processing-held-between-courses")
            kill(session, pro)
            viewer.release()
            check(stored_fields(session, home, patient_ref) == unpaid_patient,
                  "nothing of the cut-off reading stored: the patient as before")
            check(edi_folder(home, "Received") == ["A0DPD201.RCV"]
                  and edi_folder(home, "Inbox") == ["A0DPD202 (2).RCV", "A0DPD202.RCV"],
                  "the acknowledgement done, both readings of the schedule still in the Inbox: %s %s"
                  % (edi_folder(home, "Received"), edi_folder(home, "Inbox")))
            check(edi_folder(home, "Reports") == ["A0DPD201.htm"],
                  "no report of the schedule yet: %s" % edi_folder(home, "Reports"))
            stored = stored_courses(session, home)
            paid, unpaid = stored[courses[0]["ref"]], stored[courses[1]["ref"]]
            check(course_field(paid, "EdiStatus") == "esAcknowledged" and course_field(paid, "Reconciled") != "True"
                  and "'Schedule Adjustment'" not in paid,
                  "the first course not yet paid:\n%s" % paid)
            check(course_field(unpaid, "EdiStatus") == "esAcknowledged"
                  and course_field(unpaid, "Reconciled") != "True",
                  "the second course not yet paid:\n%s" % unpaid)

            pro = start_again(session, home, settings)
            log = send_receive(session, pro, "received-again")
            check("*** ERROR!" not in log, "the run reports no error:\n%s" % log)
            stored = paid_courses(session, home, courses)
            received = edi_folder(home, "Received")
            check(edi_folder(home, "Inbox") == [], "the Inbox is empty: %s" % edi_folder(home, "Inbox"))
            # The schedule the server was never told of comes again and is read again,
            # changing nothing; the acknowledgement it was told of does not.
            check(received == ["A0DPD201.RCV", "A0DPD202 (2).RCV", "A0DPD202.RCV"],
                  "each response received, the untold one twice: %s" % received)
            reports = ""
            for name in ("A0DPD202.htm", "A0DPD202 (2).htm"):
                with open(os.path.join(home, "EDI", "Reports", name), encoding="cp1252") as f:
                    reports += f.read()
            # The reading cut off by the kills is done again whole and pays each course;
            # the other reading changes nothing.
            check(reports.count("already reconciled - not updating") == len(courses),
                  "the schedule paid each course once, its other reading changed nothing")
            check(stored[courses[0]["ref"]].count("'Schedule Adjustment'") == 1
                  and all("'Schedule Adjustment'" not in stored[c["ref"]] for c in courses[1:]),
                  "one adjustment, on the course paid short:\n%s" % stored[courses[0]["ref"]])
            check(stored_fields(session, home, patient_ref) != unpaid_patient,
                  "the short-paid course's patient saved, its totals adjusted")
            check(mail.counts().get("INBOX") == 0, "the mail server's INBOX is emptied: %r" % mail.counts())
            stored = transmissions(session, home)
            check(len(stored) == 1 and "Status = tsAcknowledged" in stored[0],
                  "the transmission is acknowledged:\n%s" % "\n".join(stored))
            menu_command(session, pro, ["File", "Exit"])
            check(pro.stop() == 0, "closed from its menu")
        finally:
            relay.close()
            if viewer is not None:
                viewer.close()
