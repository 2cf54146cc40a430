"""The claim run by eDental, as a practice runs it: the fake eDental program registered
as the eDental interop component; two completed courses claimed from the eDental
preparation window, one accepted and one rejected with an error; a payment schedule
requested and received; the Schedules and open Claims windows; a CHI search from the
personal details page whose first wait times out and whose second answer is a patient
chosen in "Select Patient", whose values reach the page and the data file.

The practice's state (the eDental transport, a dentist with a list number and PIN,
three patients and the two courses) is set up once through the automation harness
(the program's testing mode, as e2e_accreditation does); the run itself is the program
started again without the testing switch.
"""

import datetime
import json
import os
import time

from e2e import (LONG_TIMEOUT, answer_box, automate, start_automated, book, centre,
                 check, chi_number, find_patient, find_widget, generated_practice, menu_command,
                 open_patient_window, open_preparation, close_preparation_saving, press_button, recorded_claims,
                 register_fake_edental, stored_object, stored_of_class)
from harness import DEFAULT_TIMEOUT, Session

DENTIST = {"listNo": "123456", "pin": "4321", "forename": "Ann", "surname": "Dent"}
# The two patients whose courses are claimed (the first is rejected), and the one whose
# CHI number is searched for. Dates of birth as the program reads them.
CLAIMED = [
    {"code": "9101", "forename": "Fiona", "surname": "Rejected", "sex": "Female", "dob": "14/03/1985",
     "address1": "1 Quay Street", "address2": "Perth", "postcode": "PH1 5AA"},
    {"code": "9102", "forename": "Euan", "surname": "Accepted", "sex": "Male", "dob": "02/11/1979",
     "address1": "2 Quay Street", "address2": "Perth", "postcode": "PH1 5AB"},
]
SEARCHED = {"code": "9103", "forename": "Kate", "surname": "Searched", "sex": "Female", "dob": "21/06/1990",
            "address1": "3 Quay Street", "address2": "Perth", "postcode": "PH1 5AC", "chi": ""}
FOUND_FORENAME = "Katherine"
REJECTION = {"code": "E000123", "description": "The treatment item is not allowed for this patient"}
PREPARATION = "Prepare EDI Transmission"
PATIENT_WINDOW = "TDentalPatientForm"


def day_number(text):
    day, month, year = map(int, text.split("/"))
    return (datetime.date(year, month, day) - datetime.date(1899, 12, 30)).days


def control(record, request, content):
    """The fake eDental program's answer to its next `request` (tools/fakeedental/FORMAT.md)."""
    folder = os.path.join(record, "control")
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, request + ".json")
    with open(path + ".part", "w", encoding="utf-8") as f:
        json.dump(content, f)
    os.replace(path + ".part", path)
    return path


def set_up_practice(session, home, settings, record):
    """The practice's eDental state, made by the automation harness in the testing mode;
    answers the charges of the two prepared courses."""
    test_practice = generated_practice(session, "test-practice", patients=200, appointments=2)
    pro, client = start_automated(session, "set-up", home, settings)
    charges = []
    try:
        automate(client, "UseTestFile", os.path.join(test_practice, "Server", "Arvale.str"))
        automate(client, "SetUpPractice", {"siteId": "S4321", "name": "Quayside Dental", "address1": "5 Quay Street",
                                           "address2": "", "address3": "Perth", "postcode": "PH1 5AD"})
        automate(client, "SetUpUsers", [DENTIST])
        patients = [dict(p, code=int(p["code"]), chi=chi_number(p["dob"], p["sex"] == "Female")) for p in CLAIMED]
        patients.append(dict(SEARCHED, code=int(SEARCHED["code"])))
        automate(client, "SetUpPatients", patients)
        for patient in CLAIMED:
            answer = automate(client, "PrepareClaim", {
                "useCase": patient["surname"], "patientCode": int(patient["code"]), "exemption": "None",
                "additional": {}, "treatments": [{"Code": "0101", "Tooth": 0, "Surfaces": "", "IsSupernumerary": False}]})
            charges.append(answer["params"])
    finally:
        client.close()
    pro.wait_window("the testing window", title="Automated Testing")
    menu_command(session, pro, ["File", "Exit"])
    check(pro.stop() == 0, "the set-up run closed from its menu")
    return charges


def claims_rows(program):
    """The open claims window's rows as (code, status) pairs."""
    view = find_widget(program.window(title="Claims"), name="ListView")
    return [(r["cells"][2], r["cells"][1]) for r in (view or {}).get("rows", []) if len(r.get("cells", [])) > 2]


def open_claims(session, program, step, expected):
    """The open claims window lists `expected` (code, status) pairs. The window shows the
    claims as they were when it opened: while the program is still applying answers,
    it is opened again, until the deadline."""
    deadline = time.monotonic() + DEFAULT_TIMEOUT
    while True:
        menu_command(session, program, ["EDI", "Currently open claims..."])
        program.wait_window("the open claims window", title="Claims")
        listed = session.wait("the open claims listed", lambda: claims_rows(program), program=program)
        if sorted(listed) == sorted(expected):
            break
        check(time.monotonic() < deadline, "the open claims are %r, not %r" % (listed, expected))
        session.keys("Escape")
        program.wait_no_window("the open claims window closed", title="Claims")
    session.screenshot(step)
    session.keys("Escape")
    program.wait_no_window("the open claims window closed", title="Claims")


def send_claims(session, pro, record):
    """Both courses claimed from the eDental preparation window; answers the recorded
    claims by patient code."""
    # The first claim (the lower patient number) is rejected; the file is gone after it.
    control(record, "batchClaims", {"once": True, "merge": {"claim": {"valid": False, "errors": [REJECTION]}}})
    listed = open_preparation(session, pro, 2, title=PREPARATION)
    check(len(listed) == 2, "the two completed courses are listed: %r" % [r["text"] for r in listed])
    session.screenshot("prepared")
    close_preparation_saving(session, pro, 2)
    claims = session.wait("both claims recorded", lambda: (lambda c: c if len(c) >= 2 else None)(
        recorded_claims(record)), program=pro)
    check(len(claims) == 2 and all(c.get("testFlag") is not True for c in claims),
          "two live claims: %r" % claims)
    by_code = {}
    for claim in claims:
        text = json.dumps(claim)
        for patient in CLAIMED:
            if patient["surname"] in text:
                by_code[patient["code"]] = claim
    check(sorted(by_code) == [p["code"] for p in CLAIMED], "one claim for each patient: %r" % claims)
    return by_code


def nothing_to_claim(session, pro):
    """The preparation window again: the rejected claim, not yet corrected, is not
    offered a second time (nor the accepted one); Escape asks nothing."""
    menu_command(session, pro, ["EDI", "Send EDI transmissions..."])
    press_button(session, pro, "EDI Transmission", "All")
    press_button(session, pro, "EDI Transmission", "OK")
    view = session.wait("the preparation window", lambda: find_widget(pro.window(title=PREPARATION), name="ListBox1"),
                        program=pro)
    check(not view.get("rows"), "no course offered again: %r" % [r["text"] for r in view.get("rows", [])])
    session.screenshot("nothing-to-claim")
    session.keys("Escape")
    session.wait("the preparation window closed without a question",
                 lambda: (check(pro.message_box()[0] is None, "a question: %r" % (pro.message_box()[1],))
                          or pro.window(title=PREPARATION) is None), program=pro)


def request_schedule(session, pro, home, record, claim, charge, chi):
    """The Schedules window's "Request Schedule": the fake answers a schedule that pays
    the accepted course; the row and the status bar show it."""
    reference = int(claim["reference"]["claimReference"])
    control(record, "schedule", {"once": True, "merge": {"schedule": {"details": [{
        "listNumber": DENTIST["listNo"], "scheduleNumber": 1, "items": [{
            "courseReference": reference, "chiNumber": chi, "amount": charge["charge"],
            "patient": charge["patientCharge"], "remission": 0}]}]}}})
    menu_command(session, pro, ["EDI", "Schedules..."])
    pro.wait_window("the schedules window", title="Schedules")
    before = len((find_widget(pro.window(title="Schedules"), name="ListView") or {}).get("rows", []))
    press_button(session, pro, "Schedules", "Request Schedule")
    month = datetime.date.today().strftime("%m/%Y")

    def received():
        rows = (find_widget(pro.window(title="Schedules"), name="ListView") or {}).get("rows", [])
        status = (find_widget(pro.window(title="Schedules"), name="StatusBar") or {}).get("text", "")
        return (len(rows) == before + 1 and rows[0].get("cells", [])[:1] == [month]
                and rows[0]["cells"][2] == "1" and "Schedule received dated" in status and "with 1 item." in status)
    session.wait("the schedule received and listed first", received, program=pro)
    rows = find_widget(pro.window(title="Schedules"), name="ListView")["rows"]
    check(rows[0]["cells"][3] == "", "the schedule has no errors: %r" % rows[0]["cells"])
    session.screenshot("schedule-received")
    press_button(session, pro, "Schedules", "Close")
    pro.wait_no_window("the schedules window closed", title="Schedules")
    return os.path.join(home, "EDI", "Reports")


def selector_rows(pro):
    view = find_widget(pro.window(title="Select Which Values To Use"), name="ValueList")
    return [r.get("cells", [r["text"]]) for r in (view or {}).get("rows", [])]


def chi_search(session, pro, record, chi):
    """The CHI search from the personal details page of the searched patient: the first
    wait times out, the second answer lists a candidate chosen in "Select Patient"."""
    find_patient(session, pro, SEARCHED["code"])
    title = open_patient_window(session, pro)
    window = lambda: pro.window(cls=PATIENT_WINDOW)
    search = session.wait("the CHI search button enabled",
                          lambda: (lambda b: b if b and b.get("enabled") else None)(
                              find_widget(window(), name="ChiSearchButton")), program=pro)
    session.screenshot("personal-details")

    # No answer at all: the wait ends at the search's time-out.
    control(record, "patientSearch", {"once": True, "answers": []})
    session.click(search)
    pro.wait_window("the search's wait", title="eDental Patient Search")
    session.screenshot("search-waiting")
    text = answer_box(session, pro, "search-timed-out", "OK")
    check(text == "Timed out waiting for a response.", "the box says %r" % text)
    check(find_widget(window(), name="CHiNumberEdit").get("text", "") == "", "no CHI number after the time-out")

    # Not found, one candidate: "Select Patient"; the candidate's search finds the patient.
    candidate = {"surname": SEARCHED["surname"], "forename": FOUND_FORENAME, "postcode": SEARCHED["postcode"],
                 "sex": "F", "dob": day_number(SEARCHED["dob"])}
    control(record, "patientSearch", {"once": True, "merge": {"patientSearch": {"found": False,
                                                                               "patients": [candidate]}}})
    session.click(search)
    pro.wait_window("Select Patient", title="Select Patient")
    control(record, "patientSearch", {"once": True, "merge": {"patientSearch": {"found": True, "chiNumber": chi}}})
    rows = session.wait("the candidate listed", lambda: (find_widget(pro.window(title="Select Patient"),
                                                                     name="ListView") or {}).get("rows"),
                        program=pro)
    check(len(rows) == 1 and rows[0]["cells"][:2] == [FOUND_FORENAME, SEARCHED["surname"]]
          and rows[0]["cells"][3:] == ["Female", SEARCHED["postcode"]],
          "the candidate shows: %r" % rows[0].get("cells"))
    session.click(centre(rows[0]))
    press_button(session, pro, "Select Patient", "OK", "select-patient")
    pro.wait_window("the values to use", title="Select Which Values To Use")
    values = session.wait("the values offered", lambda: selector_rows(pro), program=pro)
    offered = {row[0]: row[1:] for row in values}
    check(offered.get("CHI Number") == [chi, ""] and offered.get("Forename") == [FOUND_FORENAME, SEARCHED["forename"]],
          "the selector offers the CHI number and the forename: %r" % values)
    press_button(session, pro, "Select Which Values To Use", "Select All")
    press_button(session, pro, "Select Which Values To Use", "OK", "values-to-use")
    pro.wait_no_window("the values to use closed", title="Select Which Values To Use")
    session.wait("the values reach the page", lambda: [
        (find_widget(window(), name=n) or {}).get("text") for n in ("CHiNumberEdit", "FirstNameEdit")]
        == [chi, FOUND_FORENAME], program=pro)
    session.screenshot("values-on-page")

    def closed_by_ok():
        box, text = pro.message_box()
        check(box is None, "OK refused: %r" % text)
        return pro.window(cls=PATIENT_WINDOW) is None
    press_button(session, pro, title, "OK")
    session.wait("the patient window closed by OK", closed_by_ok, program=pro)



def run(build):
    with Session("claim-run-edental", build) as session:
        home = generated_practice(session, "practice", patients=20, appointments=2)
        record = os.path.join(session.folder, "edental-record")
        settings = os.path.join(session.folder, "pro-settings")
        os.makedirs(settings)
        register_fake_edental(session, settings, record)
        # The search's wait made short (seconds), as a practice's settings file may.
        with open(os.path.join(settings, "HKEY_CURRENT_USER.ini"), "a", encoding="utf-8") as f:
            f.write('\n[Software\\Arvale\\EDI]\n"SearchSTTL"=int:3\n')
        charges = set_up_practice(session, home, settings, record)

        # The practice's run: no testing switch.
        pro = session.start("ArvalePro", "pro", home=home, settings=settings)
        session.wait("the book", lambda: book(pro), LONG_TIMEOUT, pro)
        check(pro.window(title="Automated Testing") is None, "no testing window")
        claims = send_claims(session, pro, record)
        open_claims(session, pro, "claims-answered", [(CLAIMED[0]["code"], "Rejected"),
                                                      (CLAIMED[1]["code"], "Accepted for payment")])
        nothing_to_claim(session, pro)
        accepted_chi = chi_number(CLAIMED[1]["dob"], False)
        reports = request_schedule(session, pro, home, record, claims[CLAIMED[1]["code"]], charges[1], accepted_chi)
        # The paid course is complete: only the rejected claim stays open.
        open_claims(session, pro, "claims-after-schedule", [(CLAIMED[0]["code"], "Rejected")])
        check(any(name.startswith("Schedule ") and name.endswith(".html") for name in os.listdir(reports)),
              "the schedule's report is in EDI/Reports: %r" % os.listdir(reports))

        chi = chi_number(SEARCHED["dob"], True, serial="34")
        chi_search(session, pro, record, chi)
        menu_command(session, pro, ["File", "Exit"])
        check(pro.stop() == 0, "closed from its menu")

        # The data file: the courses' states, the schedule's payment and the found patient.
        patients = {}
        for text in stored_of_class(session, home, "TDentalPatient"):
            for p in CLAIMED + [SEARCHED]:
                if "  Code = %s\n" % p["code"] in text:
                    patients[p["code"]] = text
        check(sorted(patients) == ["9101", "9102", "9103"], "the three patients are stored")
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
        searched = dict(line.strip().split(" = ", 1) for line in patients["9103"].splitlines() if " = " in line)
        check(searched.get("ChiNumber") == "'%s'" % chi and searched.get("Forename") == "'%s'" % FOUND_FORENAME,
              "the found CHI number and forename stored:\n%s" % patients["9103"])
        check(searched.get("ChiSearchRef", "''").startswith("'R"), "the search's reference stored:\n%s" % patients["9103"])
