"""A new practice's first day on the practice `scripts/run --demo` starts ArvalePro on
(made here by scripts/demo-practice, as that command makes it: arvale-genpractice and
the NHS fee calculator's stand-in registered): a patient booked and opened from the
book by a double-click; a new NHS course through the claim options dialog, where a
typed impossible start date is refused with a word and stays as typed, and a real one
taken; the demonstration's chart buttons shown, and a filling charted on 16 and 26
from a chart button of a layout of the practice's own, priced by the stand-in on the treatment
page; the course's estimate printed to a PDF file through the print dialog and a
payment's receipt printed on that printer into a file of its own (the save dialog
asks, proposing a new name; the estimate's file is left as it was), each read back
with pdftotext; OK keeps them. Nothing in the practice's folders was made for the test: the receipt and the
estimate print from the pages the program puts in place."""

import os
import subprocess
import sys

from e2e import (PATIENT_WINDOW, answer_box, book, book_by_drag, chart_filling, check, click_tab, find_patient,
                 find_widget, menu_command, menu_command_in_open_menu, pdf_text, press_button, receipt_file,
                 select_box, type_into, visit_treatment)
from harness import LONG_TIMEOUT, Session, StepFailed

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
IMPOSSIBLE_DATE = "32/13/2026"
PAYMENT = "16.00"


def demo_practice(session):
    """The demonstration practice and its settings, made by scripts/demo-practice."""
    try:
        made = subprocess.run([sys.executable, os.path.join(SOURCE, "scripts", "demo-practice"), session.build,
                               os.path.join(session.folder, "demo")], capture_output=True, text=True,
                              timeout=LONG_TIMEOUT)
    except subprocess.TimeoutExpired:
        raise StepFailed("demo-practice: not ended within %ss" % LONG_TIMEOUT)
    check(made.returncode == 0, "demo-practice: %s" % made.stderr)
    home, settings = made.stdout.split("\n")[:2]
    for name in ("Receipts/Receipt.htm", "Estimates/EstimateB.htm"):
        check(not os.path.exists(os.path.join(home, "Templates", name)), "the practice has no %s of its own" % name)
    return home, settings


def free_slot(details):
    """The start ("hh:mm") of a slot on the screen that no box of the book covers."""
    taken = []
    for a in details.get("appointments", []):
        hours, minutes = map(int, a["start"].split(":"))
        taken.append((hours * 60 + minutes, hours * 60 + minutes + a["length"]))
    x, y, w, h = details["area"]
    vx, vy, vw, vh = details["visible"]
    step = details["minutesPerSlot"]
    for slot in range(h // details["slotHeight"]):
        top = y + slot * details["slotHeight"]
        if not (vy <= top and top + details["slotHeight"] < vy + vh):
            continue
        start = details["firstHour"] * 60 + slot * step
        if all(end <= start or start + step <= begin for begin, end in taken):
            return "%02d:%02d" % (start // 60, start % 60)
    raise StepFailed("no free slot on the screen: %s" % details.get("appointments"))


def new_course_refusing_an_impossible_date(session, pro, title):
    """The claim options dialog of a new course: the start date typed as a day that
    does not exist is refused with a box and the dialog stays; today's date typed
    again is taken."""
    window = lambda: pro.window(cls=PATIENT_WINDOW)
    click_tab(session, pro, title, "Treatment")
    session.click(session.wait("the new course button", lambda: find_widget(window(), name="NewButton"), program=pro))
    pro.wait_window("the claim options dialog", title="NHS Claim Options")
    picker = session.wait("the start date", lambda: find_widget(pro.window(title="NHS Claim Options"),
                                                                name="StartDatePicker"), program=pro)
    today = picker.get("text", "")
    session.click(picker)
    session.wait("the start date has the focus", lambda: (find_widget(pro.window(title="NHS Claim Options"),
                                                                      name="StartDatePicker") or {}).get("focus"),
                 program=pro)
    session.keys("ctrl+a")
    session.type(IMPOSSIBLE_DATE)
    session.screenshot("impossible-date")
    press_button(session, pro, "NHS Claim Options", "OK")
    box, text = pro.wait_message_box("the impossible date refused")
    session.screenshot("impossible-date-refused")
    check(text == '"%s" is not a date that exists.' % IMPOSSIBLE_DATE, "the box says what is wrong with the date: %r" % text)
    session.click(find_widget(box, cls="QPushButton"))
    pro.wait_no_window("the box closed", cls="QMessageBox")
    check(pro.window(title="NHS Claim Options") is not None, "the dialog stays to be corrected")
    kept = (find_widget(pro.window(title="NHS Claim Options"), name="StartDatePicker") or {}).get("text")
    check(kept == IMPOSSIBLE_DATE, "the refused date stays as typed, not another date: %r" % kept)
    type_into(session, pro, "NHS Claim Options", "StartDatePicker", today)
    press_button(session, pro, "NHS Claim Options", "OK", "claim-options")
    pro.wait_no_window("the claim options dialog closed", title="NHS Claim Options")
    shown = session.wait("the new course shown", lambda: (find_widget(window(), name="CourseCombo") or {}).get("text"),
                         program=pro)
    session.screenshot("new-course")
    return shown


def print_estimate(session, pro, title, pdf):
    """The course bar's print menu, Estimate: the page printed through the print
    dialog to the PDF file; answers its text."""
    session.click(session.wait("the print button", lambda: find_widget(pro.window(cls=PATIENT_WINDOW),
                                                                       name="PrintBtn"), program=pro))
    menu_command_in_open_menu(session, pro, ["Estimate"])
    pro.wait_window("the estimate", title="Estimate")
    session.screenshot("estimate")
    press_button(session, pro, "Estimate", "Print")
    pro.wait_window("the print dialog", title="Print", cls="QPrintDialog")
    type_into(session, pro, "Print", "filename", pdf)
    press_button(session, pro, "Print", "Print", "estimate-print-dialog")
    pro.wait_no_window("the print dialog closed", title="Print", cls="QPrintDialog")
    text = session.wait("the estimate printed", lambda: " ".join(pdf_text(pdf).split()) if "TOTAL" in pdf_text(pdf)
                        else None, program=pro)
    session.keys("Escape")
    pro.wait_no_window("the estimate closed", title="Estimate")
    return text


def pay_with_receipt(session, pro, title, pdf):
    """A payment on the Payments page, its receipt printed on the printer the estimate
    went to, into a file of its own the save dialog proposes beside the estimate's;
    answers the receipt's text."""
    window = lambda: pro.window(cls=PATIENT_WINDOW)
    click_tab(session, pro, title, "Payments")
    session.wait("the payments page", lambda: find_widget(window(), cls="QPushButton", text="Change..."), program=pro)
    press_button(session, pro, title, "Add...")
    pro.wait_window("the payment", title="Payment Details")
    amount = session.wait("the amount", lambda: find_widget(pro.window(title="Payment Details"), cls="QLineEdit",
                                                            text="0.00"), program=pro)
    session.click(amount)
    session.keys("ctrl+a")
    session.type(PAYMENT)
    session.wait("the amount typed", lambda: find_widget(pro.window(title="Payment Details"), cls="QLineEdit",
                                                         text=PAYMENT), program=pro)
    press_button(session, pro, "Payment Details", "OK", "payment")
    text = answer_box(session, pro, "receipt-question", "Yes")
    check(text == "Do you want to print a receipt?", "the box asks %r" % text)
    box, error = pro.message_box()
    check(box is None, "the receipt printed without a word: %r" % error)
    receipt_pdf = receipt_file(session, pro, pdf)
    receipt = session.wait("the receipt printed", lambda: (lambda t: t if PAYMENT in t else None)(
        " ".join(pdf_text(receipt_pdf).split())), program=pro)
    session.screenshot("paid")
    return receipt


def run(build):
    with Session("first-day", build) as session:
        home, settings = demo_practice(session)
        pdf = os.path.join(session.folder, "printed.pdf")
        pro = session.start("ArvalePro", "pro", home=home, settings=settings)
        session.wait("the book", lambda: book(pro), LONG_TIMEOUT, pro)
        session.screenshot("book")

        # A patient booked on a free slot and opened from the book by a double-click.
        find_patient(session, pro, "17")
        box = book_by_drag(session, pro, "PatientCombo", free_slot(book(pro)))
        x, y, w, h = select_box(session, pro, box["ref"])["rect"]
        session.click((x + w // 8, y + h // 2), double=True)
        title = pro.wait_window("the patient window", cls=PATIENT_WINDOW)["title"]
        shown = lambda name: (find_widget(pro.window(cls=PATIENT_WINDOW), name=name) or {}).get("text", "")
        session.wait("the names shown", lambda: shown("SurnameEdit") and shown("FirstNameEdit"), program=pro)
        surname, forename = shown("SurnameEdit"), shown("FirstNameEdit")
        session.screenshot("opened")

        new_course_refusing_an_impossible_date(session, pro, title)
        click_tab(session, pro, title, "Charting")
        session.wait("the chart", lambda: find_widget(pro.window(cls=PATIENT_WINDOW), name="ChartingForm"),
                     program=pro)
        # The demonstration's own layout of everyday buttons is there to try.
        for caption in ("Exam", "Amal 1", "Extract"):
            session.wait("the demonstration's %s button" % caption,
                         lambda: find_widget(pro.window(cls=PATIENT_WINDOW), cls="TChartButton", text=caption),
                         program=pro)
        session.screenshot("demo-chart")
        chart_filling(session, pro, title)
        click_tab(session, pro, title, "Treatment")
        session.wait("the treatment page", lambda: find_widget(pro.window(cls=PATIENT_WINDOW), name="TreatmentGrid"),
                     program=pro)
        visit_treatment(session, pro, title, settings)

        estimate = print_estimate(session, pro, title, pdf)
        for expected in ("Treatment estimate for", surname, "(UR6)", "(UL6)", "TOTAL", "\u00a320.00", "\u00a316.00"):
            check(expected in estimate, "the estimate shows %r: %r" % (expected, estimate))
        receipt = pay_with_receipt(session, pro, title, pdf)
        for expected in ("Receipt", forename, surname, "Received with thanks: \u00a3" + PAYMENT):
            check(expected in receipt, "the receipt shows %r: %r" % (expected, receipt))
        check(" ".join(pdf_text(pdf).split()) == estimate, "the estimate's file is as the estimate left it")

        def closed_by_ok():
            box, text = pro.message_box()
            check(box is None, "OK refused: %r" % text)
            return pro.window(cls=PATIENT_WINDOW) is None
        press_button(session, pro, title, "OK")
        session.wait("the patient window closed by OK", closed_by_ok, program=pro)
        session.screenshot("closed")
        menu_command(session, pro, ["File", "Exit"])
        check(pro.stop() == 0, "closed from its menu")
