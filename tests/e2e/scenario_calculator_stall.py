"""The NHS fee calculator's stand-in failing while a code is typed into the treatment
grid, in ArvalePro on a generated practice: a new NHS course; the stand-in told to
stall, "0101" typed as a user types it (the rest of the code typed while the program
waits for the first key's answer): one call waited for (the program's 30 seconds), one
box in the staff's words, and the row holds the whole code, the keys typed during the
wait not lost in the box. With the stand-in answering again, Down leaves the row and
prices it. On the next row the stand-in told to stop at the call: one box for the
whole code typed, no call while the row is typed on; OK prices the row and stores
both items with their fees, and the text log holds each box once."""

import json
import os

from e2e import (PATIENT_WINDOW, answer_box, book, centre, check, click_tab, fake_calculator, find_patient,
                 find_widget, generated_practice, menu_command, open_patient_window, press_button, stored_object,
                 stored_of_class)
from harness import LONG_TIMEOUT, Session

NO_ANSWER = "The NHS fee calculator did not answer within 30 seconds."
STOPPED = "The NHS fee calculator stopped before it answered (exit code 3)."
CODE, DESCRIPTION, PRICE = 6, 9, 10  # the grid's columns


def calculator_folder(settings):
    return os.path.join(settings, "CommonAppData", "Brindlewick", "Arvale", "FakeCalculator")


def control(settings, steer):
    """The stand-in's control file (tools/fakecalculator/FORMAT.md); None removes it."""
    path = os.path.join(calculator_folder(settings), "control.json")
    if steer is None:
        if os.path.exists(path):
            os.remove(path)
        return
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        json.dump(steer, f)


def requests(settings):
    """How many requests the stand-in has been sent."""
    folder = os.path.join(calculator_folder(settings), "requests")
    return len(os.listdir(folder)) if os.path.isdir(folder) else 0


def grid_rows(pro):
    return (find_widget(pro.window(cls=PATIENT_WINDOW), name="TreatmentGrid") or {}).get("rows", [])


def cells(pro, row):
    rows = grid_rows(pro)
    return rows[row].get("cells", []) if row < len(rows) else []


def grid_focused(pro):
    return (find_widget(pro.window(cls=PATIENT_WINDOW), name="TreatmentGrid") or {}).get("focus")


def focus_code_cell(session, pro, row):
    """The row's Code cell made current in the focused grid: the row's first cell
    clicked, then Tab to the code (past By, B and Feescale; E and C are passed over)."""
    shown = session.wait("row %d shown" % row, lambda: (grid_rows(pro) + [None] * (row + 1))[row], program=pro)
    session.click(centre(shown))
    session.wait("the grid has the focus", lambda: grid_focused(pro), program=pro)
    session.keys("Tab", "Tab", "Tab", "Tab")


def typed_while_failing(session, pro, settings, steer, code, expected, step):
    """The stand-in steered, the code typed into the focused grid as a user types it:
    one call and one box, answered; answers the box's text."""
    control(settings, steer)
    asked = requests(settings)
    session.type(code)
    text = answer_box(session, pro, step, "OK")
    check(text == expected, "the box says %r" % text)
    check(requests(settings) == asked + 1, "one call for the code typed: %d" % (requests(settings) - asked))
    return text


def run(build):
    with Session("calculator-stall", build) as session:
        home = generated_practice(session, "practice", patients=50, appointments=4)
        settings = os.path.join(session.folder, "pro-settings")
        os.makedirs(settings)
        fake_calculator(session, settings)
        pro = session.start("ArvalePro", "pro", home=home, settings=settings)
        session.wait("the book", lambda: book(pro), LONG_TIMEOUT, pro)
        find_patient(session, pro, "17")
        title = open_patient_window(session, pro)
        window = lambda: pro.window(cls=PATIENT_WINDOW)

        click_tab(session, pro, title, "Treatment")
        session.click(session.wait("the new course button", lambda: find_widget(window(), name="NewButton"),
                                   program=pro))
        pro.wait_window("the claim options dialog", title="NHS Claim Options")
        press_button(session, pro, "NHS Claim Options", "OK", "claim-options")
        pro.wait_no_window("the claim options dialog closed", title="NHS Claim Options")
        focus_code_cell(session, pro, 0)
        session.screenshot("new-course")

        # Stalled: the first key waits the program's 30 seconds; the other three come
        # meanwhile and belong to the cell, not to the box.
        typed_while_failing(session, pro, settings, {"mode": "stall"}, "0101", NO_ANSWER, "stalled")
        session.wait("the whole code kept", lambda: cells(pro, 0)[CODE:CODE + 1] == ["0101"], program=pro)
        session.screenshot("stalled-code-kept")

        # The stand-in answers again: leaving the row prices it (the row is still the
        # one typed into, the focus back in the grid: no window manager gives it back).
        control(settings, None)
        focus_code_cell(session, pro, 0)
        session.keys("Down")
        session.wait("the row priced on leaving it",
                     lambda: cells(pro, 0)[DESCRIPTION:PRICE + 1] == ["Examination", "10.00"], program=pro)
        session.screenshot("priced")

        # Stopping: one box for the whole code, whatever of it came before the box.
        typed_while_failing(session, pro, settings, {"mode": "exit"}, "1401", STOPPED, "stopped")
        asked = requests(settings)
        control(settings, None)
        # Typed again on the same row: nothing is asked until the row is done.
        focus_code_cell(session, pro, 1)
        session.type("1401")
        session.wait("the second code typed", lambda: cells(pro, 1)[CODE:CODE + 1] == ["1401"], program=pro)
        box, text = pro.message_box()
        check(box is None, "a box while the row is typed on: %r" % text)
        check(requests(settings) == asked, "calls while the row is typed on: %d" % (requests(settings) - asked))
        session.screenshot("stopped-code-typed")

        press_button(session, pro, title, "OK")

        def closed_by_ok():
            box, text = pro.message_box()
            check(box is None, "OK said: %r" % text)
            return pro.window(cls=PATIENT_WINDOW) is None
        session.wait("the patient window closed by OK", closed_by_ok, program=pro)
        menu_command(session, pro, ["File", "Exit"])
        check(pro.stop() == 0, "closed from its menu")

        # Each box once in the text log; both items stored with the stand-in's fees.
        with open(os.path.join(home, "TarvisLog.txt"), encoding="utf-8", errors="replace") as f:
            log = f.read()
        check(log.count(NO_ANSWER[:-1]) == 1 and log.count(STOPPED[:-1]) == 1,
              "each failure logged once:\n%s" % log)
        patient = [t for t in stored_of_class(session, home, "TDentalPatient") if "  Code = 17\n" in t]
        check(len(patient) == 1, "patient 17 is stored once")
        fields = dict(line.strip().split(" = ", 1) for line in patient[0].splitlines() if " = " in line)
        course = stored_object(session, home, int(fields["CoursesID"])).split("Treatments = <")[-1]
        texts = [line.strip().split(" = ", 1)[1] for line in course.splitlines() if line.strip().startswith("Text = ")]
        fees = [line.strip().split(" = ", 1)[1] for line in course.splitlines() if line.strip().startswith("Fee = ")]
        check(texts[-2:] == ["'0101'", "'1401'"],
              "the new course holds the two codes typed:\n%s" % course)
        check(fees[-2:] == [" 1.00000000000000000000E+0001"] * 2, "both priced by the stand-in:\n%s" % course)
