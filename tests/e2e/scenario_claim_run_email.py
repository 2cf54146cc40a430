"""The claim run by e-mail (e2e_claim-run-email) and a kill during it
(scenario_claim_run_kill.py uses the set-up here).

Courses completed and ready to claim are made through the automation driver (as the
accreditation scenario does); the practice's N3 mail settings go in through EDI >
EDI preferences; EDI > Send EDI transmissions builds one interchange into the Outbox;
EDI > Send & receive now sends it to an SMTP server on loopback (STARTTLS with a
throwaway certificate, claims/tests/smtp_peer.py) and fetches from dovecot's IMAP
server the DPD's answers that the test made from the interchange as it arrived: a
CONTRL acknowledging the transmission, then a SCHEDL paying each course.
"""

import datetime
import email
import email.policy
import json
import os
import re
import subprocess
import sys

from e2e import (automate, start_automated, check, find_widget, generated_practice,
                 menu_command, open_preparation, close_preparation_saving, press_button, stored_object, type_into)
from harness import LONG_TIMEOUT, StepFailed, centre

HERE = os.path.dirname(os.path.abspath(__file__))
CLAIMS_TESTS = os.path.join(HERE, "..", "..", "claims", "tests")
sys.path.insert(0, os.path.join(CLAIMS_TESTS, "fixtures"))
import make_dpd_responses as dpd  # noqa: E402

# Debian's python3, where python3-aiosmtpd installs.
PYTHON = "/usr/bin/python3"
USER, PASSWORD = "edi", "secret"
# The courses claimed: (patient code, surname, treatment code).
CLAIM_PATIENTS = [(9101, "Claimone", "0101"), (9102, "Claimtwo", "0101")]
SEND_RECEIVE = ["EDI", "Send  receive now"]  # "&Send && receive now" without its marks


class MailServers:
    """An SMTP server that requires STARTTLS and dovecot's IMAP server with implicit
    TLS on loopback (claims/tests/smtp_peer.py and imap_peer.py), one account, a
    certificate made for them in the session's folder. `hold_data` makes the SMTP
    server keep its answer to the end of a message's data until the file `release`
    exists (the outside party stalls)."""

    def __init__(self, session, hold_data=False):
        self.session = session
        self.folder = os.path.join(session.folder, "mail")
        os.makedirs(self.folder)
        self.cert = os.path.join(self.folder, "cert.pem")
        self.key = os.path.join(self.folder, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                        "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1",
                        "-keyout", self.key, "-out", self.cert], check=True, capture_output=True,
                       timeout=LONG_TIMEOUT)
        self.smtp_folder = os.path.join(self.folder, "smtp")
        os.makedirs(self.smtp_folder)
        self.release = os.path.join(self.folder, "release")
        options = ["--hold-data", self.release] if hold_data else []
        session.track(subprocess.Popen([PYTHON, os.path.join(CLAIMS_TESTS, "smtp_peer.py"), self.smtp_folder,
                                        self.cert, self.key, USER, PASSWORD] + options))
        port_file = os.path.join(self.smtp_folder, "port")
        session.wait("the SMTP server listens", lambda: os.path.exists(port_file), LONG_TIMEOUT)
        with open(port_file) as f:
            self.smtp_port = int(f.read())
        self.imap_port = self._start_dovecot()

    def _start_dovecot(self):
        import socket
        imap = os.path.join(self.folder, "imap")
        process = self.session.track(subprocess.Popen(
            [PYTHON, os.path.join(CLAIMS_TESTS, "imap_peer.py"), imap, self.cert, self.key, USER, PASSWORD],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        port_file = os.path.join(imap, "port")
        self.session.wait("dovecot's port", lambda: os.path.exists(port_file), LONG_TIMEOUT)
        with open(port_file) as f:
            port = int(f.read())

        def accepts():
            if process.poll() is not None:
                raise StepFailed("dovecot ended with %s" % process.returncode)
            try:
                socket.create_connection(("127.0.0.1", port), 1).close()
                return True
            except OSError:
                return False
        self.session.wait("dovecot listens", accepts, LONG_TIMEOUT)
        return port

    def mail_tool(self, *args):
        result = subprocess.run([PYTHON, os.path.join(CLAIMS_TESTS, "mail_tool.py")] + [str(a) for a in args],
                                capture_output=True, text=True, timeout=LONG_TIMEOUT)
        check(result.returncode == 0, "mail_tool.py %s: %s" % (args[0], result.stderr))
        return json.loads(result.stdout) if result.stdout.strip() else None

    def messages(self):
        """The messages the SMTP server stored, in order: their paths."""
        found, n = [], 1
        while os.path.exists(os.path.join(self.smtp_folder, "msg-%d.eml" % n)):
            found.append(os.path.join(self.smtp_folder, "msg-%d.eml" % n))
            n += 1
        return found

    def put_response(self, name, data):
        """A message of the DPD carrying the response file `name` into the INBOX."""
        spec = {"subject": "EDI response", "attachments": [{"name": name, "hex": data.hex()}]}
        message = os.path.join(self.folder, name + ".eml")
        self.mail_tool("build", message, json.dumps(spec))
        self.mail_tool("append", self.imap_port, self.cert, USER, PASSWORD, "INBOX", message)

    def counts(self):
        return self.mail_tool("count", self.imap_port, self.cert, USER, PASSWORD)


def attachment(path):
    """The claim file a sent message carries: (name, bytes)."""
    with open(path, "rb") as f:
        message = email.message_from_binary_file(f, policy=email.policy.default)
    parts = list(message.iter_attachments())
    check(len(parts) == 1, "%s carries one attachment" % path)
    return parts[0].get_filename(), parts[0].get_payload(decode=True)


def read_interchange(data):
    """The claim interchange's serial number and, per course, the EDI reference, the
    CHI number and the fee and patient charge in pence."""
    segments = [s for s in data.decode("cp1252").split("'") if s]
    fields = [s.split("+") for s in segments]
    check(fields[0][0] == "UNB", "the interchange starts with UNB: %r" % segments[0])
    serial = int(fields[0][5])
    courses = []
    for f in fields:
        if f[0] == "UNH":
            courses.append({"ref": int(f[1])})
        elif f[0] == "PAT":
            courses[-1]["chi"] = f[1]
        elif f[0] == "CHX":
            courses[-1]["charge"], courses[-1]["fee"] = int(f[1]), int(f[2])
    return serial, courses


def contrl(number, serial):
    """The DPD's CONTRL accepting the transmission of that serial number."""
    return dpd.interchange(number, "CONTRL", [[dpd.segment("UCI", "000001", "A0DPD", str(serial), "1")]])


def schedl(number, courses):
    """A payment schedule paying each course its fee, the patient's charge kept."""
    return dpd.interchange(number, "SCHEDL", [[
        dpd.segment("ISP", str(c["ref"]), str(c["fee"]), str(c["charge"]), "0", "", "", c["chi"]) for c in courses]])


def write_settings(settings, cert):
    """The legacy fee engine (no calculator needed) and the mail servers' certificate
    trusted through "CAFile"."""
    with open(os.path.join(settings, "HKEY_CURRENT_USER.ini"), "w", encoding="utf-8") as f:
        f.write('; Arvale settings: HKEY_CURRENT_USER\n\n[Software\\Arvale\\Debugging]\n'
                '"UseLegacyFeeCalculator"=bool:true\n\n[Software\\Arvale\\EDI]\n"CAFile"=sz:"%s"\n' % cert)


def claim_practice(session, mail):
    """A generated practice, its settings and a started ArvalePro (with the automation
    switch) holding two NHS courses completed today and ready to claim, and the N3
    settings naming the mail servers. Answers (program, home, settings, the driver's
    folder)."""
    home = generated_practice(session, "practice", patients=40, appointments=2)
    settings = os.path.join(session.folder, "pro-settings")
    os.makedirs(settings)
    write_settings(settings, mail.cert)
    pro, client = start_automated(session, "pro", home, settings)
    automate(client, "SetUpPractice", {"siteId": "S1234", "name": "Claim Run Dental", "address1": "1 Test Street",
                                       "address2": "", "address3": "Perth", "postcode": "PH1 1AA"})
    automate(client, "SetUpUsers", [{"listNo": "12345", "pin": "4321", "forename": "Ann", "surname": "Dent"}])
    today = (datetime.date.today() - datetime.date(1899, 12, 30)).days
    for code, surname, item in CLAIM_PATIENTS:
        automate(client, "SetUpAccreditationPatient", {"code": code, "useCase": surname, "surname": surname,
                                                       "searchRef": "S%d" % code, "dob": today - 40 * 365,
                                                       "searchDate": today})
        automate(client, "PrepareClaim", {"useCase": surname, "patientCode": code, "exemption": "None",
                                          "additional": {}, "treatments": [
                                              {"Code": item, "Tooth": 0, "Surfaces": "", "IsSupernumerary": False}]})
    client.close()
    pro.wait_window("the testing window", title="Automated Testing")
    set_n3_preferences(session, pro, mail)
    return pro, home, settings


def set_n3_preferences(session, pro, mail):
    """EDI > EDI preferences: the e-mail (legacy EDIFACT) provider and its servers."""
    title = "EDI Preferences"
    menu_command(session, pro, ["EDI", "EDI preferences..."])
    window = pro.wait_window("the EDI preferences", title=title)
    session.click(centre(find_widget(window, name="LegacyEdifactButton")))
    session.wait("the N3 page", lambda: (find_widget(pro.window(title=title), name="EmailServerEdit") or {})
                 .get("visible", True), program=pro)
    for name, value in (("EmailServerEdit", "127.0.0.1"), ("SmtpPortSpin", str(mail.smtp_port)),
                        ("ImapPortSpin", str(mail.imap_port)), ("RecipientEmailEdit", "edi@division.test"),
                        ("SenderEmailEdit", "practice@nhs.test"), ("UsernameEdit", USER)):
        type_into(session, pro, title, name, value)
    # The password field shows no text to wait on.
    password = find_widget(pro.window(title=title), name="PasswordEdit")
    session.click(centre(password))
    session.wait("the password field has the focus",
                 lambda: (find_widget(pro.window(title=title), name="PasswordEdit") or {}).get("focus"), program=pro)
    session.keys("ctrl+a")
    session.type(PASSWORD)
    press_button(session, pro, title, "OK", "edi-preferences")
    pro.wait_no_window("the EDI preferences closed", title=title)


def paid_courses(session, home, courses):
    """The stored courses, each of `courses` checked paid (complete and reconciled)."""
    stored = stored_courses(session, home)
    for c in courses:
        check(course_field(stored[c["ref"]], "EdiStatus") == "esComplete"
              and course_field(stored[c["ref"]], "Reconciled") == "True",
              "course %d is paid (complete and reconciled):\n%s" % (c["ref"], stored[c["ref"]]))
    return stored


def prepare_transmission(session, pro, count):
    """EDI > Send EDI transmissions..., All, OK; the preparation window lists `count`
    courses; each ticked; closed saving them: one interchange built into the Outbox."""
    listed = open_preparation(session, pro, count)
    check(len(listed) == count, "the preparation window lists %d courses: %r" % (count, listed))
    # The window lists the courses ticked.
    session.click(centre(listed[0]))
    session.screenshot("ticked")
    close_preparation_saving(session, pro, count)
    pro.wait_no_window("the preparation window closed", title="Prepare EDI Transmission")


def send_receive(session, pro, step):
    """EDI > Send & receive now, to the run's end; answers the window's log."""
    title = "EDI Send & Receive"
    menu_command(session, pro, SEND_RECEIVE)
    pro.wait_window("the send/receive window", title=title)

    def closed_caption():
        button = find_widget(pro.window(title=title), name="CancelBtn")
        return button if button and button.get("text", "").replace("&", "") == "Close" else None
    button = session.wait("the run ends", closed_caption, LONG_TIMEOUT, pro)
    log = (find_widget(pro.window(title=title), name="LogMemo") or {}).get("text", "")
    session.screenshot(step)
    session.click(centre(button))
    pro.wait_no_window("the send/receive window closed", title=title)
    return log


def edi_folder(home, name):
    folder = os.path.join(home, "EDI", name)
    return sorted(os.listdir(folder)) if os.path.isdir(folder) else []


def stored_courses(session, home):
    """Each stored course of the claim patients: {EDI reference: its text form}."""
    data = os.path.join(home, "Server", "Arvale.str")
    listing = session.run_tool("arvale-data", data).stdout.splitlines()
    found = {}
    for line in listing:
        parts = line.split()
        if parts[-1:] == ["TCourses"] and parts[3] == "no":
            text = stored_object(session, home, int(parts[5]))
            # Each course is an item of the Courses collection (four blanks in).
            for block in text.split("\n    item\n")[1:]:
                ref = course_field(block, "EDIRef")
                if ref is not None:
                    found[int(ref)] = block
    return found


def course_field(block, name):
    """A course's own property (six blanks in, not one of its items')."""
    for row in block.splitlines():
        if row.startswith("      " + name + " = "):
            row = row.strip()
            return row.split("=", 1)[1].strip()
    return None


def report_payments(path):
    """The EDI references of the payment rows of a DPD report, in order."""
    with open(path, encoding="cp1252") as f:
        page = f.read()
    check("Item of Service Payments" in page, "%s has a payments table" % path)
    table = page.split("Item of Service Payments", 1)[1].split("TOTALS", 1)[0]
    return [int(ref) for ref in re.findall(r"<td[^>]*>\s*(\d{6})\s*</td>", table)]


def reconciliation_rows(session, pro, step):
    """Reports > Schedule reconciliation..., All, OK: the rows the window lists (the
    owner-drawn list's first column shows no text); the window closed again."""
    menu_command(session, pro, ["Reports", "Schedule reconciliation..."])
    press_button(session, pro, "Schedule Reconciliation", "All")
    press_button(session, pro, "Schedule Reconciliation", "OK")

    def window():
        for w in pro.windows():
            if "Reconciliation" in w.get("title", "") and find_widget(w, name="ListBox1"):
                return w
        return None
    shown = session.wait("the reconciliation window", window, program=pro)
    session.screenshot("reconciliation-" + step)
    listed = [r["text"] for r in find_widget(shown, name="ListBox1").get("rows", [])]
    session.keys("Escape")
    session.wait("the reconciliation window closed", lambda: window() is None, program=pro)
    return listed


def run(build):
    from harness import Session
    with Session("claim-run-email", build) as session:
        mail = MailServers(session)
        pro, home, _ = claim_practice(session, mail)
        prepare_transmission(session, pro, len(CLAIM_PATIENTS))
        outbox = edi_folder(home, "Outbox")
        check(len([n for n in outbox if n.lower().endswith(".snd")]) == 1, "one interchange in the Outbox: %s" % outbox)

        log = send_receive(session, pro, "sent")
        check("*** ERROR!" not in log, "the run reports no error:\n%s" % log)
        messages = session.wait("the interchange reached the SMTP server", mail.messages, program=pro)
        check(len(messages) == 1, "one message sent: %s" % messages)
        name, data = attachment(messages[0])
        check(edi_folder(home, "Sent") == [name], "the interchange is in Sent: %s" % edi_folder(home, "Sent"))
        with open(os.path.join(home, "EDI", "Sent", name), "rb") as f:
            check(f.read() == data, "the message carries the file as it is in Sent")
        serial, courses = read_interchange(data)
        check(len(courses) == len(CLAIM_PATIENTS), "the interchange claims each course: %r" % courses)
        stored = stored_courses(session, home)
        for c in courses:
            check(course_field(stored.get(c["ref"], ""), "EdiStatus") == "esSent",
                  "course %d is sent:\n%s" % (c["ref"], stored.get(c["ref"])))

        mail.put_response("A0DPD201.RCV", contrl(201, serial))
        log = send_receive(session, pro, "acknowledged")
        check("*** ERROR!" not in log, "the run reports no error:\n%s" % log)
        stored = stored_courses(session, home)
        for c in courses:
            check(course_field(stored[c["ref"]], "EdiStatus") == "esAcknowledged",
                  "course %d is acknowledged:\n%s" % (c["ref"], stored[c["ref"]]))

        listed = reconciliation_rows(session, pro, "awaiting-payment")
        check(len(listed) == len(CLAIM_PATIENTS), "the reconciliation window lists the courses: %r" % listed)

        mail.put_response("A0DPD202.RCV", schedl(202, courses))
        log = send_receive(session, pro, "paid")
        check("*** ERROR!" not in log, "the run reports no error:\n%s" % log)
        stored = paid_courses(session, home, courses)
        received = edi_folder(home, "Received")
        check(received == ["A0DPD201.RCV", "A0DPD202.RCV"], "both responses are in Received: %s" % received)
        check(edi_folder(home, "Inbox") == [], "the Inbox is empty: %s" % edi_folder(home, "Inbox"))
        payments = report_payments(os.path.join(home, "EDI", "Reports", "A0DPD202.htm"))
        check(payments == sorted(c["ref"] for c in courses),
              "the schedule's report has one payment row per course: %r" % payments)
        check(mail.counts().get("INBOX") == 0, "the mail server's INBOX is emptied: %r" % mail.counts())

        listed = reconciliation_rows(session, pro, "reconciled")
        check(listed == [], "the reconciliation window no longer lists the courses: %r" % listed)
