"""The claim run by eDental from the client program: arvale-server --edental with the
fake eDental program as the practice's one adapter, and two ArvaleProClient desks, each
on its own screen. Two completed NHS courses claimed from the first desk's eDental
preparation window, one accepted and one rejected with an error: the server applies
the answers to the served practice, and both desks' open Claims windows show
"Accepted for payment" and "Rejected". A schedule requested from the first desk's
Schedules window arrives (its row shows its item) and reconciles the paid course:
only the rejected claim stays open, at both desks; the served practice holds the
states (arvale-data) and the server's EDI/Reports the schedule's report.

The schedule pays the course exactly what the desks priced it at, and the server
prices it as they do: the course gains no adjustment, the report adjusts nothing, and
the patient's stored balance is the desks' price. Every program of the practice (the
set-up, the desks and the server) prices with the same engine, in two runs: the legacy
NHS rules engine chosen by the developer switch (e2e_claim-run-edental-client), and
the NHS fee calculator's stand-in registered with no switch anywhere, a practice's
default (e2e_claim-run-edental-client-calculator).

The practice's eDental state is set up once through the automation harness of the
full program, as e2e_claim-run-edental does."""

import datetime
import json
import os
import struct

from e2e import (LEGACY_SWITCH, LONG_TIMEOUT, book, check, chi_number, client_home, close_preparation_saving,
                 fake_calculator, find_widget, generated_practice, menu_command, open_preparation, press_button,
                 recorded_claims, register_fake_edental, stored_object, stored_of_class)
from harness import Server, Session
from scenario_claim_run_edental import CLAIMED, PREPARATION, REJECTION, control, open_claims, set_up_practice


def choose_engine(session, settings, engine):
    """A program's settings pricing NHS courses with the engine: "legacy" (the switch of
    the current user) or "calculator" (the stand-in registered)."""
    if engine == "legacy":
        with open(os.path.join(settings, "HKEY_CURRENT_USER.ini"), "a", encoding="utf-8") as f:
            f.write(LEGACY_SWITCH)
    else:
        fake_calculator(session, settings)


def client_desk(session, server, name, display, engine):
    """An ArvaleProClient on the server, pricing with the engine (as the set-up's)."""
    folder, settings = client_home(session, name, server)
    choose_engine(session, settings, engine)
    desk = session.start("ArvaleProClient", name, home=folder, settings=settings, display=display)
    session.wait("%s shows its book" % name, lambda: book(desk), LONG_TIMEOUT, desk)
    return desk


def send_claims(session, desk, record):
    """Both courses claimed from the desk's eDental preparation window (the first, the
    lower patient number, rejected); answers the recorded claims by patient code."""
    control(record, "batchClaims", {"once": True, "merge": {"claim": {"valid": False, "errors": [REJECTION]}}})
    listed = open_preparation(session, desk, 2, title=PREPARATION)
    check(len(listed) == 2, "the two completed courses are listed: %r" % [r["text"] for r in listed])
    session.screenshot("prepared")
    close_preparation_saving(session, desk, 2)
    claims = session.wait("both claims recorded", lambda: (lambda c: c if len(c) >= 2 else None)(
        recorded_claims(record)), program=desk)
    check(len(claims) == 2, "two claims: %r" % claims)
    by_code = {}
    for claim in claims:
        text = json.dumps(claim)
        for patient in CLAIMED:
            if patient["surname"] in text:
                by_code[patient["code"]] = claim
    check(sorted(by_code) == [p["code"] for p in CLAIMED], "one claim for each patient: %r" % claims)
    return by_code


def request_schedule(session, desk, record, claim, charge, chi):
    """The Schedules window's "Request Schedule" at the desk: the fake answers a schedule
    paying the accepted course; the server applies it and the desk's row shows it."""
    reference = int(claim["reference"]["claimReference"])
    control(record, "schedule", {"once": True, "merge": {"schedule": {"details": [{
        "listNumber": "123456", "scheduleNumber": 1, "items": [{
            "courseReference": reference, "chiNumber": chi, "amount": charge["charge"],
            "patient": charge["patientCharge"], "remission": 0}]}]}}})
    menu_command(session, desk, ["EDI", "Schedules..."])
    desk.wait_window("the schedules window", title="Schedules")
    before = len((find_widget(desk.window(title="Schedules"), name="ListView") or {}).get("rows", []))
    press_button(session, desk, "Schedules", "Request Schedule")
    month = datetime.date.today().strftime("%m/%Y")

    def received():
        rows = (find_widget(desk.window(title="Schedules"), name="ListView") or {}).get("rows", [])
        return (len(rows) == before + 1 and rows[0].get("cells", [])[:1] == [month]
                and rows[0]["cells"][2] == "1")
    session.wait("the schedule received and listed first", received, program=desk)
    rows = find_widget(desk.window(title="Schedules"), name="ListView")["rows"]
    check(rows[0]["cells"][3] == "", "the schedule has no errors: %r" % rows[0]["cells"])
    session.screenshot("schedule-received")
    press_button(session, desk, "Schedules", "Close")
    desk.wait_no_window("the schedules window closed", title="Schedules")


def patient_totals(text):
    """The four totals of a patient's stored text (model/FORMAT.md "Totals": fee of the
    estimated and of the completed items, their charges, the second less all
    payments), each 0 when the property is not written."""
    lines = text.splitlines()
    for i, line in enumerate(lines):
        if line.strip() == "Totals = {":
            digits = ""
            for row in lines[i + 1:]:
                if row.strip() == "}":
                    break
                digits += row.strip()
            return struct.unpack("<4d", bytes.fromhex(digits))
    return (0.0, 0.0, 0.0, 0.0)


def run(build):
    run_priced_by(build, "legacy")


def run_priced_by(build, engine):
    name = "claim-run-edental-client" + ("" if engine == "legacy" else "-" + engine)
    with Session(name, build) as session:
        second_screen = session.add_display()
        home = generated_practice(session, "practice", patients=20, appointments=2)
        record = os.path.join(session.folder, "edental-record")
        settings = os.path.join(session.folder, "pro-settings")
        os.makedirs(settings)
        register_fake_edental(session, settings, record, legacy=False)
        choose_engine(session, settings, engine)
        charges = set_up_practice(session, home, settings, record)

        # The network data server with the practice's one eDental adapter, its settings
        # pricing as the desks' do.
        os.environ["ARVALE_FAKE_EDENTAL_FOLDER"] = record
        server = Server(session, home, ["--edental", session.tool("arvale-fake-edental")])
        os.makedirs(server.settings, exist_ok=True)
        choose_engine(session, server.settings, engine)
        server.start()
        first = client_desk(session, server, "desk-1", session.display, engine)
        other = client_desk(session, server, "desk-2", second_screen, engine)

        session.on(first)
        claims = send_claims(session, first, record)
        answered = [(CLAIMED[0]["code"], "Rejected"), (CLAIMED[1]["code"], "Accepted for payment")]
        open_claims(session, first, "desk-1-claims-answered", answered)
        session.on(other)
        open_claims(session, other, "desk-2-claims-answered", answered)

        session.on(first)
        accepted_chi = chi_number(CLAIMED[1]["dob"], False)
        request_schedule(session, first, record, claims[CLAIMED[1]["code"]], charges[1], accepted_chi)
        # The paid course is complete: only the rejected claim stays open, at both desks.
        open_claims(session, first, "desk-1-claims-after-schedule", [(CLAIMED[0]["code"], "Rejected")])
        session.on(other)
        open_claims(session, other, "desk-2-claims-after-schedule", [(CLAIMED[0]["code"], "Rejected")])
        reports = os.path.join(home, "EDI", "Reports")
        schedule_reports = [n for n in (os.listdir(reports) if os.path.isdir(reports) else [])
                            if n.startswith("Schedule ") and n.endswith(".html")]
        check(len(schedule_reports) == 1, "the schedule's report is in the server's EDI/Reports: %r" % schedule_reports)
        with open(os.path.join(reports, schedule_reports[0]), encoding="cp1252") as f:
            report = f.read()
        check(" reconciled" in report and "adjusted" not in report and "cannot be priced" not in report,
              "the report reconciles the course as priced, adjusting nothing:\n%s" % report)

        for desk in (first, other):
            session.on(desk)
            menu_command(session, desk, ["File", "Exit"])
            check(desk.stop() == 0, "%s closed from its menu" % desk.name)
        session.end(server.process)

        # The served practice: the courses' states and the schedule's payment.
        patients = {}
        for text in stored_of_class(session, home, "TDentalPatient"):
            for p in CLAIMED:
                if "  Code = %s\n" % p["code"] in text:
                    patients[p["code"]] = text
        check(sorted(patients) == [p["code"] for p in CLAIMED], "the two patients are stored")
        courses = {}
        for p in CLAIMED:
            fields = dict(line.strip().split(" = ", 1) for line in patients[p["code"]].splitlines() if " = " in line)
            courses[p["code"]] = stored_object(session, home, int(fields["CoursesID"]))
        rejected, paid = courses[CLAIMED[0]["code"]], courses[CLAIMED[1]["code"]]
        check("EdiStatus = esRejectedByBoard" in rejected and "ErrorsCorrected = False" in rejected
              and REJECTION["code"] + ". " + REJECTION["description"] in rejected,
              "the rejected course stored with its error, to be corrected:\n%s" % rejected)
        check("EdiStatus = esComplete" in paid and "Reconciled = True" in paid,
              "the paid course stored complete and reconciled:\n%s" % paid)
        # Paid as the desks priced it: nothing added to the course, and the patient's
        # balance is the course's price (charged once).
        check("'Schedule Adjustment'" not in paid, "the paid course has no schedule adjustment:\n%s" % paid)
        totals = patient_totals(patients[CLAIMED[1]["code"]])
        priced = (round(charges[1]["charge"], 2), round(charges[1]["patientCharge"], 2))
        check(priced[0] > 0 and (round(totals[1], 2), round(totals[3], 2)) == priced,
              "the patient's completed fee and balance are %r, the desks priced %r" % (totals, priced))
