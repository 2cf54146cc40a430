"""Reminders and updates at the desk: the SMS preferences filled in, the next working
day's appointment reminders sent through the SMS gateway's stand-in over HTTPS on
loopback (the texts it received checked against that day's appointments, each result
recorded on its appointment); then Help > Check for updates... against the update
service's stand-in offering a newer version: the download shows its progress window
(held half way so that it can be seen) and the downloaded update program is started.
"""

import datetime
import json
import os
import subprocess
from concurrent.futures import ThreadPoolExecutor

from e2e import (LONG_TIMEOUT, UPDATE_TITLE, Session, book, check, find_widget,
                 generated_practice, menu_command, press_button, type_into, update_settings)

TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools")
SMS_TITLE = "SMS Preferences"
DAY_TITLE = "SMS Text Appointment Reminders"
RUN_TITLE = "Appointment Reminders"
SENDER = "Harbour Dental"
PREFIX = "Harbour Dental: your appointment is on "
SUFFIX = ". Call 0131 496 0000 to change it."


def stored_fields(text):
    """The `Name = value` lines of arvale-data's text form; texts without quotes."""
    fields = {}
    for line in text.splitlines():
        if " = " in line:
            name, value = line.strip().split(" = ", 1)
            if len(value) >= 2 and value[0] == value[-1] == "'":
                value = value[1:-1].replace("''", "'")
            fields[name] = value
    return fields


def live_objects(session, home, class_name):
    """Every live object of the class as its fields, by ID (arvale-data)."""
    data = os.path.join(home, "Server", "Arvale.str")
    listing = session.run_tool("arvale-data", data).stdout.splitlines()
    ids = [line.split()[5] for line in listing if line.split()[-1:] == [class_name] and line.split()[3] == "no"]

    def read(i):
        result = session.run_tool("arvale-data", "--object", i, data)
        check(result.returncode == 0, "arvale-data --object %s: %s" % (i, result.stderr))
        return int(i), stored_fields(result.stdout)
    with ThreadPoolExecutor(2) as pool:
        return dict(pool.map(read, ids))


def day_number(date):
    return (date - datetime.date(1899, 12, 30)).days


def next_working_day(today):
    day = today + datetime.timedelta(days=1)
    while day.weekday() >= 5:
        day += datetime.timedelta(days=1)
    return day


def reminder_text(moment):
    """The program's reminder wording: the prefix, the day with its English ordinal,
    the time on the 12-hour clock with a lower-case am or pm, the suffix."""
    day = moment.day
    ordinal = "th" if 11 <= day % 100 <= 13 else {1: "st", 2: "nd", 3: "rd"}.get(day % 10, "th")
    when = "%s, %02d%s %s %04d at %s%s" % (moment.strftime("%A"), day, ordinal, moment.strftime("%B"), moment.year,
                                          moment.strftime("%I:%M"), "am" if moment.hour < 12 else "pm")
    return PREFIX + when + SUFFIX


def international(mobile):
    digits = mobile.replace(" ", "").replace("-", "")
    if digits.startswith("+"):
        return digits[1:]
    if digits.startswith("00"):
        return digits[2:]
    return "44" + digits[1:] if digits.startswith("0") else digits


def valid_mobile(mobile):
    number = mobile.strip()
    if not number:
        return False
    if number.startswith("+"):
        number = number[1:]
    elif not (number.startswith("07") or number.startswith("00")):
        return False
    return all(c.isdigit() or c in " -" for c in number)


def moment_of(days):
    whole = datetime.datetime(1899, 12, 30) + datetime.timedelta(days=float(days.rstrip("d")))
    return (whole + datetime.timedelta(seconds=30)).replace(second=0, microsecond=0)


def throwaway_certificate(session, folder):
    cert, key = os.path.join(folder, "server.pem"), os.path.join(folder, "server.key")
    made = subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                           "/CN=localhost", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert],
                          capture_output=True, text=True, timeout=LONG_TIMEOUT)
    check(made.returncode == 0, "openssl: %s" % made.stderr)
    return cert, key


def start_service(session, args):
    """A stand-in server of tools/ that prints its port(s) on its first line."""
    process = session.track(subprocess.Popen(["/usr/bin/python3"] + args, stdout=subprocess.PIPE,
                                             stderr=subprocess.DEVNULL, text=True))
    line = process.stdout.readline()
    check(line.strip(), "%s printed no port" % os.path.basename(args[0]))
    return [int(p) for p in line.split()]


def sms_settings(settings, port):
    """The machine's SMS gateway key (platform/FORMAT.md) naming the stand-in."""
    with open(os.path.join(settings, "HKEY_LOCAL_MACHINE.ini"), "w", encoding="utf-8") as f:
        f.write('; Arvale settings: HKEY_LOCAL_MACHINE\n\n[Software\\Arvale\\SMS]\n'
                '"GatewayURL"=sz:"127.0.0.1:%d"\n"CustomerSiteId"=sz:"SITE-83"\n' % port)


def set_sms_preferences(session, pro):
    menu_command(session, pro, ["SMS", "SMS preferences..."])
    pro.wait_window("the SMS preferences", title=SMS_TITLE)
    type_into(session, pro, SMS_TITLE, "SenderEdit", SENDER)
    type_into(session, pro, SMS_TITLE, "PrefixEdit", PREFIX)
    type_into(session, pro, SMS_TITLE, "SuffixEdit", SUFFIX)
    session.wait("the sample shows the texts", lambda: (find_widget(pro.window(title=SMS_TITLE), name="SampleLabel")
                                                       or {}).get("text", "").endswith(SUFFIX), program=pro)
    press_button(session, pro, SMS_TITLE, "OK", "sms-preferences")
    pro.wait_no_window("the SMS preferences closed", title=SMS_TITLE)


def send_reminders(session, pro, day):
    menu_command(session, pro, ["SMS", "Appointment reminders..."])
    pro.wait_window("the day dialog", title=DAY_TITLE)
    # The dialog opens on tomorrow; the next working day is tomorrow but on a Friday
    # or Saturday (the generated practice books working days only).
    press_button(session, pro, DAY_TITLE, "Next working day")
    session.wait("Next working day chosen", lambda: (find_widget(pro.window(title=DAY_TITLE), cls="QRadioButton",
                                                                 text="Next working day") or {}).get("checked"),
                 program=pro)
    press_button(session, pro, DAY_TITLE, "Send", "reminder-day")
    pro.wait_no_window("the day dialog closed", title=DAY_TITLE)
    finished = pro.wait_window("the run finished", LONG_TIMEOUT, title=RUN_TITLE + " - Finished")
    status = find_widget(finished, name="StatusLabel").get("text", "")
    rows = (find_widget(finished, name="ReminderList") or {}).get("rows", [])
    session.screenshot("reminders-finished")
    press_button(session, pro, RUN_TITLE + " - Finished", "Close")
    pro.wait_no_window("the run's window closed", title=RUN_TITLE + " - Finished")
    return status, rows


def check_for_update(session, pro, gate, marker):
    menu_command(session, pro, ["Help", "Check for updates..."])
    pro.wait_window("the update check window", title=UPDATE_TITLE)
    session.wait("the download held half way", lambda: os.path.exists(gate + ".held"), program=pro)
    session.wait("the window says it downloads",
                 lambda: any("Downloading a new version of" in w.get("text", "")
                             for w in (pro.window(title=UPDATE_TITLE) or {}).get("widgets", [])), program=pro)
    session.screenshot("download-progress")
    check(not os.path.exists(marker), "the update program waits for the whole download")
    with open(gate, "w"):
        pass
    code = pro.stop()
    check(code == 0, "ArvalePro ends for the update (exit code %s)" % code)
    session.wait("the update program ran", lambda: os.path.exists(marker) and open(marker).read().count("\n") >= 2)


def run(build):
    with Session("reminders-updates", build) as session:
        services = os.path.join(session.folder, "services")
        os.makedirs(services)
        cert, key = throwaway_certificate(session, services)

        home = generated_practice(session, "practice", patients=200, appointments=6, staff=3)
        today = datetime.date.today()
        day = next_working_day(today)
        appointments = live_objects(session, home, "TAppointment")
        patients = live_objects(session, home, "TDentalPatient")
        due = {i: a for i, a in appointments.items()
               if int(float(a["DateTime"].rstrip("d"))) == day_number(day) and a.get("Status") != "asCancelled"
               and int(a.get("PatientID", "0")) != 0}
        check(due, "the generated practice has appointments on %s" % day)
        texted = {i: a for i, a in due.items() if valid_mobile(patients[int(a["PatientID"])].get("MobilePhone", ""))}
        check(len(texted) >= 2, "at least two of the day's patients have a mobile number (%d of %d)"
              % (len(texted), len(due)))
        # The gateway refuses the first texted appointment's number.
        refused = international(patients[int(texted[min(texted)]["PatientID"])]["MobilePhone"])

        record = os.path.join(services, "sms.jsonl")
        kinds = os.path.join(services, "kinds.json")
        with open(kinds, "w") as f:
            json.dump({refused: "refuse"}, f)
        sms_port = start_service(session, [os.path.join(TOOLS, "fakesmsgateway", "fake_sms_gateway.py"),
                                           "--cert", cert, "--key", key, "--record", record, "--kinds", kinds])[0]

        update = os.path.join(services, "ArvaleUpdate.sh")
        marker = os.path.join(session.folder, "update-started.txt")
        with open(update, "w") as f:
            # A real update replaces the program; this one notes how it was started.
            # The comment lines make it large enough to be held half way.
            f.write('#!/bin/sh\necho "$0 $*" > "%s.part"\npwd >> "%s.part"\nmv "%s.part" "%s"\nexit 0\n'
                    % (marker, marker, marker, marker))
            f.write(("#" + "x" * 1023 + "\n") * 2048)
        gate = os.path.join(services, "release")
        downloaded = os.path.join(session.folder, "downloads", "ArvaleUpdate.sh")
        script = os.path.join(services, "script.json")
        update_record = os.path.join(services, "update.jsonl")
        https_port = start_service(session, [os.path.join(TOOLS, "fakeupdateserver", "fake_update_server.py"),
                                             "--cert", cert, "--key", key, "--script", script,
                                             "--record", update_record])[0]
        with open(script, "w") as f:
            json.dump({
                "/files/arvaleupdate.cgi": {"body": (
                    "[Updates]\r\nArvale=\r\n[Arvale]\r\nDisplayName=Arvale Professional\r\n"
                    "LocalFile=%%ArvaleExe%%\r\nVersion=99.0.0.0\r\n"
                    "RemoteFile=https://127.0.0.1:%d/files/ArvaleUpdate.sh\r\nDownloadTo=%s\r\nRun=Y\r\n"
                    % (https_port, downloaded))},
                "/files/ArvaleUpdate.sh": {"body_file": update, "hold": gate},
            }, f)

        settings = os.path.join(session.folder, "pro-settings")
        os.makedirs(settings)
        sms_settings(settings, sms_port)
        update_settings(settings, "https://127.0.0.1:%d/files/arvaleupdate.cgi" % https_port, cert)
        pro = session.start("ArvalePro", "pro", home=home, settings=settings)
        session.wait("the book", lambda: book(pro), LONG_TIMEOUT, pro)

        set_sms_preferences(session, pro)
        status, rows = send_reminders(session, pro, day)
        errors = len([a for a in texted.values()
                      if international(patients[int(a["PatientID"])]["MobilePhone"]) == refused])
        expected = "Finished! %d reminders sent, %d error%s" % (len(texted) - errors, errors, "" if errors == 1 else "s")
        check(status == expected, "the run's status says %r, not %r" % (status, expected))
        check(len(rows) == len(due), "the window lists the day's %d appointments: %d rows" % (len(due), len(rows)))

        with open(record, encoding="utf-8") as f:
            requests = [json.loads(line) for line in f if line.strip()]
        got = sorted((str(json.loads(r["body"])["Destination"]), json.loads(r["body"])["Message"]) for r in requests)
        want = sorted((international(patients[int(a["PatientID"])]["MobilePhone"]), reminder_text(moment_of(a["DateTime"])))
                      for a in texted.values())
        check(got == want, "the gateway received one text per appointment with a mobile number:\n%s\nnot\n%s"
              % (got, want))
        for r in requests:
            body = json.loads(r["body"])
            check(r["path"] == "/public/SingleSend" and body["Source"] == SENDER and body["CustomerSiteId"] == "SITE-83",
                  "the request names the sender and the site: %s" % r)

        check_for_update(session, pro, gate, marker)
        with open(marker) as f:
            started, folder = f.read().splitlines()[:2]
        check(started.strip() == downloaded, "the downloaded update program was started, without arguments: %r"
              % started)
        check(os.path.realpath(folder) == os.path.realpath(os.path.dirname(downloaded)),
              "the update program runs in its own folder: %r" % folder)
        with open(downloaded, "rb") as a, open(update, "rb") as b:
            check(a.read() == b.read(), "the downloaded program is the service's, whole")
        session.screenshot("program-ended")

        # Each result is on its appointment: a reminder and the gateway's two credits
        # where the text was accepted, nothing where it was refused or not sent.
        after = live_objects(session, home, "TAppointment")
        for i, a in due.items():
            mobile = patients[int(a["PatientID"])].get("MobilePhone", "")
            accepted = i in texted and international(mobile) != refused
            fields = after[i]
            counts = lambda f: (int(f.get("RemindersSent", "0")), int(f.get("ReminderCreditsUsed", "0")))
            (sent, credits), (sent_before, credits_before) = counts(fields), counts(a)
            check((sent - sent_before, credits - credits_before) == ((1, 2) if accepted else (0, 0)),
                  "appointment %d (mobile %r): reminders and credits %s, were %s"
                  % (i, mobile, (sent, credits), (sent_before, credits_before)))
            if accepted:
                check(fields.get("ReminderSentAt") != a.get("ReminderSentAt"),
                      "appointment %d records when its reminder went: %s" % (i, fields.get("ReminderSentAt")))
