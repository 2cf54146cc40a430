"""A claim goes once however many desks list it: arvale-server --edental with the fake
eDental program as the practice's one adapter and two ArvaleProClient desks, each on
its own screen. The second desk's eDental preparation window lists both completed
courses; meanwhile the first desk claims both from its own window (one rejected with
an error, one accepted) and the server applies the answers. The second desk then
closes its window saving (Escape, Yes): nothing is claimed again, its Error Log names
each course as claimed after the list was read; the fake program has recorded two
claims in all, and the served practice holds the first desk's claims and answers
(arvale-data): the rejection with its error and not corrected, the acceptance, two
transmissions.

The practice's eDental state is set up once through the automation harness of the
full program, as e2e_claim-run-edental does."""

import os

from e2e import (centre, check, click_tab, find_widget, generated_practice, menu_command, open_preparation,
                 recorded_claims, register_fake_edental, stored_object, stored_of_class)
from harness import Server, Session
from scenario_claim_run_edental import CLAIMED, PREPARATION, REJECTION, open_claims, set_up_practice
from scenario_claim_run_edental_client import choose_engine, client_desk, send_claims

ERROR_LOG = "Error Log"
AGAIN = "Not claimed again: the course was claimed after the list was read (%s)"


def close_preparation_to_error_log(session, desk):
    """Escape in the desk's preparation window, "Save changes to 2 courses?", Yes: the
    Error Log window instead of "No errors reported"; answers its plain lines."""
    session.keys("Escape")
    box, text = desk.wait_message_box("save")
    check("Save changes to 2 courses?" in text, "the window asks to save them: %r" % text)
    session.click(centre([b for b in box["widgets"] if b.get("class") == "QPushButton"
                          and b.get("text", "").replace("&", "") == "Yes"][0]))
    desk.wait_window("the error log", title=ERROR_LOG)
    session.screenshot("error-log")
    click_tab(session, desk, ERROR_LOG, "Text")

    def lines():
        memo = find_widget(desk.window(title=ERROR_LOG), cls="QPlainTextEdit")
        found = (memo or {}).get("text", "").splitlines()
        return found if len(found) >= 2 else None
    shown = session.wait("the error log's lines", lines, program=desk)
    check(desk.message_box()[0] is None, "no other box: %r" % (desk.message_box()[1],))
    session.screenshot("error-log-text")
    session.keys("Escape")
    desk.wait_no_window("the error log closed", title=ERROR_LOG)
    desk.wait_no_window("the preparation window closed", title=PREPARATION)
    return shown


def run(build):
    with Session("claim-once-two-desks", build) as session:
        second_screen = session.add_display()
        home = generated_practice(session, "practice", patients=20, appointments=2)
        record = os.path.join(session.folder, "edental-record")
        settings = os.path.join(session.folder, "pro-settings")
        os.makedirs(settings)
        register_fake_edental(session, settings, record)
        set_up_practice(session, home, settings, record)

        os.environ["ARVALE_FAKE_EDENTAL_FOLDER"] = record
        server = Server(session, home, ["--edental", session.tool("arvale-fake-edental")])
        os.makedirs(server.settings, exist_ok=True)
        choose_engine(session, server.settings, "legacy")
        server.start()
        first = client_desk(session, server, "desk-1", session.display, "legacy")
        other = client_desk(session, server, "desk-2", second_screen, "legacy")

        # The second desk lists both courses first.
        session.on(other)
        listed = open_preparation(session, other, 2, title=PREPARATION)
        check(len(listed) == 2, "the second desk lists the two courses: %r" % [r["text"] for r in listed])
        session.screenshot("desk-2-listed")

        # The first desk claims both; the server applies the answers.
        session.on(first)
        send_claims(session, first, record)
        answered = [(CLAIMED[0]["code"], "Rejected"), (CLAIMED[1]["code"], "Accepted for payment")]
        open_claims(session, first, "desk-1-claims-answered", answered)

        # The second desk's window, listed before, claims nothing again.
        session.on(other)
        lines = close_preparation_to_error_log(session, other)
        check(len(lines) == 2, "one line per course: %r" % lines)
        for patient, status in ((CLAIMED[0], "Rejected"), (CLAIMED[1], "Accepted for payment")):
            named = [line for line in lines if "(%s)" % patient["code"] in line]
            check(len(named) == 1 and named[0].endswith(" - " + AGAIN % status),
                  "the course of %s is named with why: %r" % (patient["code"], lines))
        open_claims(session, other, "desk-2-claims-unchanged", answered)

        for desk in (first, other):
            session.on(desk)
            menu_command(session, desk, ["File", "Exit"])
            check(desk.stop() == 0, "%s closed from its menu" % desk.name)
        # The server, and with it the fake program, ended: every claim it was given is recorded.
        session.end(server.process)
        claims = recorded_claims(record)
        check(len(claims) == 2, "two claims in all: %r" % claims)

        # The served practice: the first desk's claims and their answers.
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
        rejected, accepted = courses[CLAIMED[0]["code"]], courses[CLAIMED[1]["code"]]
        check("EdiStatus = esRejectedByBoard" in rejected and "ErrorsCorrected = False" in rejected
              and REJECTION["code"] + ". " + REJECTION["description"] in rejected,
              "the rejected course stored with its error, to be corrected:\n%s" % rejected)
        check("EdiStatus = esAcknowledged" in accepted and "SubmissionCount = 1" in accepted,
              "the accepted course stored accepted, submitted once:\n%s" % accepted)
        check("SubmissionCount = 1" in rejected, "the rejected course submitted once:\n%s" % rejected)
        transmissions = stored_of_class(session, home, "TEdiTransmission")
        check(len(transmissions) == 2, "two transmissions: %r" % transmissions)
