"""The printed GP17: in ArvalePro on a generated practice, a patient's CHI number set
and a new NHS course with a filling charted done on 16 and 26 (priced by the fee
calculator's stand-in), the course completed; its GP17 previewed and printed to a PDF
file through the print dialog, the printer calibrated on the way as a practice does
(the calibration sheet printed, its box measured, the measurements typed in);
`pdftotext -bbox` finds the patient's names, the CHI number and the item's code in
their boxes at their millimetre positions, and the code's row marks the two teeth
(claims/tests/gp17_check.py's geometry)."""

import os
import subprocess
import sys

from e2e import (PATIENT_WINDOW, answer_box, book, chart_filling, check, chi_number, click_tab,
                 fake_calculator, find_patient, find_widget, generated_practice, menu_command, menu_command_in_open_menu,
                 open_patient_window, pdf_text, press_button, type_into)
from harness import LONG_TIMEOUT, Session

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
sys.path.insert(0, os.path.join(SOURCE, "claims", "tests"))
import gp17_check  # noqa: E402

GP17_TITLE = "GP17"
CALIBRATION_TITLE = "Calculate Printer Settings"


def printed(text):
    """A value as the form prints it: upper case, only letters, digits, the space and
    the punctuation of codes 32-57."""
    return "".join(c for c in text.upper() if 32 <= ord(c) <= 57 or 65 <= ord(c) <= 90)


def print_to(session, pro, pdf, step):
    """The print dialog open: its output file named, Print."""
    pro.wait_window("the print dialog", title="Print", cls="QPrintDialog")
    type_into(session, pro, "Print", "filename", pdf)
    press_button(session, pro, "Print", "Print", step)
    pro.wait_no_window("the print dialog closed", title="Print", cls="QPrintDialog")


def measured_box(session, pdf):
    """The calibration sheet's box measured as the user measures it with a ruler
    (claims/tests/gp17_ruler.py): width, height, left and top in millimetres. Its
    corner is checked against the sheet's "Top Left" words read with pdftotext -bbox."""
    ruler = subprocess.run([sys.executable, os.path.join(SOURCE, "claims", "tests", "gp17_ruler.py"), pdf],
                           capture_output=True, text=True, timeout=LONG_TIMEOUT)
    check(ruler.returncode == 0, "the ruler measured the box: %s" % ruler.stderr)
    width, height, left, top = ruler.stdout.split()
    words = {w["text"]: w for w in gp17_check.read_words(pdf)}
    check("Top" in words and "Left" in words, "the calibration sheet says Top Left: %s" % sorted(words))
    corner = words["Top"]
    check(0 <= corner["x0"] - float(left) <= 1.5 and 0 <= corner["y0"] - float(top) <= 1.5,
          "Top Left (%.1f, %.1f mm) sits inside the box's corner (%s, %s mm)" % (corner["x0"], corner["y0"], left, top))
    return width, height, left, top


def calibrate(session, pro, pdf):
    """The calibration window over the GP17's printer: the sheet printed to the PDF
    file, its box measured, the four measurements typed in, Update Settings, no test
    sheet."""
    pro.wait_window("the calibration window", title=CALIBRATION_TITLE)
    session.screenshot("calibration")
    press_button(session, pro, CALIBRATION_TITLE, "Print Calibration Sheet...")
    print_to(session, pro, pdf, "calibration-print-dialog")
    session.wait("the calibration sheet printed", lambda: "Top Left" in pdf_text(pdf), program=pro)
    measurements = measured_box(session, pdf)
    for name, value in zip(("WidthEdit", "HeightEdit", "LeftEdit", "TopEdit"), measurements):
        type_into(session, pro, CALIBRATION_TITLE, name, value)
    press_button(session, pro, CALIBRATION_TITLE, "Update Settings", "calibration-measured")
    text = answer_box(session, pro, "test-sheet-question", "No")
    check(text == "Print Test Sheet?", "the box asks %r" % text)
    pro.wait_no_window("the calibration window closed", title=CALIBRATION_TITLE)
    return measurements


def completed_course(session, pro, title, settings):
    """A new NHS course, the filling charted on the completed row on 16 and 26, priced
    by the calculator, and the course completed."""
    window = lambda: pro.window(cls=PATIENT_WINDOW)
    click_tab(session, pro, title, "Treatment")
    session.click(session.wait("the new course button", lambda: find_widget(window(), name="NewButton"), program=pro))
    pro.wait_window("the claim options dialog", title="NHS Claim Options")
    press_button(session, pro, "NHS Claim Options", "OK", "claim-options")
    pro.wait_no_window("the claim options dialog closed", title="NHS Claim Options")
    click_tab(session, pro, title, "Charting")
    session.wait("the chart", lambda: find_widget(window(), name="ChartingForm"), program=pro)
    chart_filling(session, pro, title, row_top=40)
    click_tab(session, pro, title, "Treatment")
    session.wait("two items in the grid",
                 lambda: len((find_widget(window(), name="TreatmentGrid") or {}).get("rows", [])) == 2, program=pro)
    session.wait("both done and priced", lambda: (find_widget(window(), name="CompleteTotalLabel") or {}).get("text")
                 == "20.00", program=pro)
    requests = os.path.join(settings, "CommonAppData", "Brindlewick", "Arvale", "FakeCalculator", "requests")
    priced = [open(os.path.join(requests, r), encoding="utf-8").read() for r in sorted(os.listdir(requests))]
    check(any('"1401"' in r for r in priced), "the calculator priced the fillings: %s" % priced)
    session.screenshot("treatment-done")
    session.click(session.wait("the complete button", lambda: (lambda b: b if b and b.get("enabled") else None)(
        find_widget(window(), name="CompleteButton")), program=pro))
    text = answer_box(session, pro, "complete-question", "Yes")
    check(text == "Are you sure you want to complete the course of treatment?", "the box asks %r" % text)
    session.wait("the course completed", lambda: (find_widget(window(), name="NewButton") or {}).get("enabled"),
                 program=pro)
    session.screenshot("completed")


def run(build):
    with Session("gp17-print", build) as session:
        home = generated_practice(session, "practice", patients=200, appointments=4)
        settings = os.path.join(session.folder, "pro-settings")
        os.makedirs(settings)
        fake_calculator(session, settings)
        pdf = os.path.join(session.folder, "printed.pdf")
        pro = session.start("ArvalePro", "pro", home=home, settings=settings)
        session.wait("the book", lambda: book(pro), LONG_TIMEOUT, pro)
        find_patient(session, pro, "17")

        # The CHI number typed on the personal details reaches the stored patient, and
        # so the form, with the window's OK.
        title = open_patient_window(session, pro)
        shown = lambda name: (find_widget(pro.window(cls=PATIENT_WINDOW), name=name) or {}).get("text", "")
        session.wait("the names shown", lambda: shown("SurnameEdit") and shown("FirstNameEdit"), program=pro)
        surname, forename = shown("SurnameEdit"), shown("FirstNameEdit")
        female = (find_widget(pro.window(cls=PATIENT_WINDOW), name="FemaleRadio") or {}).get("checked")
        chi = chi_number(shown("DOBEdit"), female)
        type_into(session, pro, title, "CHiNumberEdit", chi)
        completed_course(session, pro, title, settings)
        press_button(session, pro, title, "OK")

        def closed_by_ok():
            box, text = pro.message_box()
            check(box is None, "OK refused: %r" % text)
            return pro.window(cls=PATIENT_WINDOW) is None
        session.wait("the patient window closed by OK", closed_by_ok, program=pro)

        # The completed course's GP17 from the course bar's print menu.
        title = open_patient_window(session, pro)
        # The course, completed, is no longer the current one: chosen from the course list.
        click_tab(session, pro, title, "Treatment")
        session.click(session.wait("the course list", lambda: find_widget(pro.window(cls=PATIENT_WINDOW),
                                                                          name="CourseCombo"), program=pro))
        session.keys("Down")
        session.keys("Return")
        session.wait("the completed course shown", lambda: (find_widget(pro.window(cls=PATIENT_WINDOW),
                                                                        name="CompleteTotalLabel") or {}).get("text")
                     == "20.00", program=pro)
        session.click(session.wait("the print button", lambda: find_widget(pro.window(cls=PATIENT_WINDOW),
                                                                           name="PrintBtn"), program=pro))
        menu_command_in_open_menu(session, pro, ["GP17"])
        pro.wait_window("the GP17 window", title=GP17_TITLE)
        session.screenshot("gp17-preview")

        # Print: the parts (Everything), the printer set up to print to the PDF file,
        # then the calibration the printer has not had yet.
        press_button(session, pro, GP17_TITLE, "Print")
        pro.wait_window("the parts dialog", title="Print GP17")
        session.keys("alt+e")
        session.wait("Everything chosen", lambda: (find_widget(pro.window(title="Print GP17"), cls="QRadioButton",
                                                               text="Everything") or {}).get("checked"), program=pro)
        press_button(session, pro, "Print GP17", "Printer Setup...")
        print_to(session, pro, pdf, "printer-setup")
        press_button(session, pro, "Print GP17", "OK", "print-parts")
        pro.wait_no_window("the parts dialog closed", title="Print GP17")
        measurements = calibrate(session, pro, pdf)
        session.wait("the GP17 printed", lambda: printed(surname)[:14] in pdf_text(pdf).replace(" ", "").replace(
            "\n", ""), program=pro)
        session.screenshot("printed")

        # The names, the CHI number and the code in their boxes.
        expect = {"layout": "june2013", "texts": {"Surname": printed(surname), "Forename": printed(forename),
                                                  "ChiNumber": chi},
                  "claimRows": [["1401", [16, 26]]]}
        wanted = {"Surname", "Forename", "ChiNumber", "ClaimDetails"}
        cells = [cell for cell in gp17_check.june2013_cells(expect) if cell[0] in wanted]
        faults = []
        gp17_check.check_cells(gp17_check.read_words(pdf), cells, faults)
        # The code's row marks its two teeth, 16 and 26, and no other cell.
        image = gp17_check.render(pdf, 150)
        marked = {(0,) + gp17_check.tooth_cell(tooth) for tooth in (16, 26)}
        for cell, rect in gp17_check.june2013_blocks().items():
            if gp17_check.inked(image, 150, rect) != (cell in marked):
                faults.append("ClaimDetails block %s: %s" % (cell, "blank" if cell in marked else "inked"))
        check(not faults, "the printed GP17 (calibrated with %s):\n%s" % (measurements, "\n".join(faults)))

        session.keys("Escape")
        pro.wait_no_window("the GP17 window closed", title=GP17_TITLE)
        press_button(session, pro, title, "Cancel")
        session.wait("the patient window closed", lambda: pro.window(cls=PATIENT_WINDOW) is None
                     or pro.message_box()[0], program=pro)
        if pro.message_box()[0]:
            answer_box(session, pro, "close-question", "No")
        session.wait("the patient window closed", lambda: pro.window(cls=PATIENT_WINDOW) is None, program=pro)
        menu_command(session, pro, ["File", "Exit"])
        check(pro.stop() == 0, "closed from its menu")
