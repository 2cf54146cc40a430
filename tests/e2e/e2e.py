#!/usr/bin/env python3
"""The whole-program scenarios: e2e.py BUILD-FOLDER SCENARIO. Each scenario is one
CTest test (label e2e); tests/e2e/README.md describes them."""

import csv
import datetime
import importlib
import json
import os
import signal
import stat
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import LONG_TIMEOUT, HeldDownload, Server, Session, StepFailed, centre, find_widget  # noqa: E402

MAIN_TITLE = "Arvale Professional"
WIZARD_TITLE = "Arvale Setup Wizard"


def check(condition, what):
    if not condition:
        raise StepFailed(what)


def fake_desktop_opener(session):
    """An xdg-open first on the path that notes what it was asked to open, so that
    the tutorial, web site and mail links open nothing outside the test."""
    folder = os.path.join(session.folder, "bin")
    os.makedirs(folder, exist_ok=True)
    opened = os.path.join(session.folder, "opened.txt")
    script = os.path.join(folder, "xdg-open")
    with open(script, "w") as f:
        f.write('#!/bin/sh\necho "$1" >> "%s"\n' % opened)
    os.chmod(script, os.stat(script).st_mode | stat.S_IXUSR)
    os.environ["PATH"] = folder + os.pathsep + os.environ["PATH"]
    return opened


def press_button(session, program, window_title, text, step=None):
    """Clicks the button with that caption in the window (waiting for it to be
    enabled), after a screenshot named `step` when given."""
    def enabled():
        w = program.window(title=window_title)
        b = find_widget(w, cls=None, text=text)
        return b if b and b.get("enabled") else None
    button = session.wait("%s: %s enabled" % (window_title, text), enabled, program=program)
    if step:
        session.screenshot(step)
    session.click(button)


def type_into(session, program, window_title, name, text, select_all=True):
    """Clicks the named widget of the window and types the text (replacing what it
    held), then waits until the program shows it."""
    widget = session.wait("%s: %s shown" % (window_title, name),
                          lambda: find_widget(program.window(title=window_title), name=name), program=program)
    session.click(widget)
    session.wait("%s has the focus" % name,
                 lambda: (find_widget(program.window(title=window_title), name=name) or {}).get("focus"),
                 program=program)
    if select_all:
        session.keys("ctrl+a")
    for number, line in enumerate(text.split("\n")):
        if number:
            session.keys("Return")  # as a user ends a line (xdotool types a "\n" as Linefeed)
        session.type(line)
    first_line = text.split("\n")[-1]
    session.wait("%s shows %r" % (name, first_line),
                 lambda: first_line in (find_widget(program.window(title=window_title), name=name) or {}).get("text", ""),
                 program=program)


def wizard_caption(program):
    w = program.window(title=WIZARD_TITLE)
    caption = find_widget(w, name="CaptionPanel")
    return caption.get("text", "") if caption else ""


def wait_caption(session, program, text):
    session.wait("wizard page %r" % text, lambda: text in wizard_caption(program), program=program)


# ---------------------------------------------------------------------------------
# 1. First run on an empty folder: the set-up wizard, filled in from the keyboard, then
#    the main window with today's book of the current member.

STAFF = [("Dentist", "Alison Baird", "AB"), ("Dentist", "Callum Dunn", "CD"), ("Hygienist", "Eilidh Fraser", "EF")]
PINS = {"Alison Baird": "123456", "Callum Dunn": "234567", "Eilidh Fraser": "345678"}


def click_tab(session, program, window_title, text):
    def tab():
        for w in program.window(title=window_title).get("widgets", []):
            if w.get("class") == "QTabBar":
                for a in w.get("actions", []):
                    if a["text"] == text:
                        return a
        return None
    session.click(centre(session.wait("tab %s" % text, tab, program=program)))


def set_pins(session, pro):
    """The members' EDI PINs, which the wizard does not ask for, entered in the
    preferences' staff page as the practice does next."""
    menu_command(session, pro, ["File", "Preferences..."])
    pro.wait_window("the preferences", title=PREFERENCES_TITLE)
    pages = session.wait("the preferences' pages",
                         lambda: find_widget(pro.window(title=PREFERENCES_TITLE), name="ListView"), program=pro)
    session.click(centre([r for r in pages["rows"] if r["text"] == "Practice Staff"][0]))
    for kind, name, _ in STAFF:
        click_tab(session, pro, PREFERENCES_TITLE, kind + "s")
        listbox = kind + "sListbox"

        def row():
            rows = (find_widget(pro.window(title=PREFERENCES_TITLE), name=listbox) or {}).get("rows", [])
            found = [r for r in rows if r["text"] == name]
            return found[0] if found else None
        session.click(centre(session.wait("%s listed" % name, row, program=pro)))
        session.wait("%s shown" % name, lambda: (find_widget(pro.window(title=PREFERENCES_TITLE), name="NameEdit")
                                                 or {}).get("text") == name, program=pro)
        press_button(session, pro, PREFERENCES_TITLE, "PIN...")
        pro.wait_window("PIN window", title="NHS EDI PIN")
        type_into(session, pro, "NHS EDI PIN", "PinEdit", PINS[name])
        press_button(session, pro, "NHS EDI PIN", "OK", "pin-%s" % name.split()[0].lower())
        pro.wait_no_window("PIN window closed", title="NHS EDI PIN")
    press_button(session, pro, PREFERENCES_TITLE, "OK")
    pro.wait_no_window("the preferences closed", title=PREFERENCES_TITLE)


def stored_of_class(session, home, class_name):
    """The text forms of the stored objects of a class, read by arvale-data."""
    data = os.path.join(home, "Server", "Arvale.str")
    listing = session.run_tool("arvale-data", data).stdout.splitlines()
    ids = [line.split()[5] for line in listing if line.split()[-1:] == [class_name] and line.split()[3] == "no"]
    return [stored_object(session, home, int(i)) for i in ids]


def staff_pages(session, pro, kind, members):
    wait_caption(session, pro, "Set up %ss" % kind)
    spin = session.wait("count box", lambda: find_widget(pro.window(title=WIZARD_TITLE), name="NumberSpin"),
                        program=pro)
    session.click(spin)
    session.keys("ctrl+a")
    session.type(str(len(members)))
    session.wait("count %d" % len(members),
                 lambda: (find_widget(pro.window(title=WIZARD_TITLE), name="NumberSpin") or {}).get("text")
                 == str(len(members)), program=pro)
    press_button(session, pro, WIZARD_TITLE, "Next >>", "%s-count" % kind.lower())
    for index, (_, name, initials) in enumerate(members, 1):
        wait_caption(session, pro, "Set up %s %d of %d" % (kind, index, len(members)))
        type_into(session, pro, WIZARD_TITLE, "NameEdit", name)
        type_into(session, pro, WIZARD_TITLE, "InitialsEdit", initials)
        press_button(session, pro, WIZARD_TITLE, "Next >>", "%s-%d" % (kind.lower(), index))


def first_run(build):
    with Session("first-run", build) as session:
        opened = fake_desktop_opener(session)
        pro = session.start("ArvalePro", "pro")
        pro.wait_window("the set-up wizard", title=WIZARD_TITLE)
        press_button(session, pro, WIZARD_TITLE, "Next >>", "wizard-intro")
        wait_caption(session, pro, "ddress")
        type_into(session, pro, WIZARD_TITLE, "AddressMemo", "Harbour Dental Practice\n12 Quay Street\nOban\nPA34 5AB")
        press_button(session, pro, WIZARD_TITLE, "Next >>", "practice-address")
        staff_pages(session, pro, "Dentist", [s for s in STAFF if s[0] == "Dentist"])
        staff_pages(session, pro, "Hygienist", [s for s in STAFF if s[0] == "Hygienist"])
        wait_caption(session, pro, "Set up Other staff members")
        press_button(session, pro, WIZARD_TITLE, "Next >>", "other-staff-count")
        wait_caption(session, pro, "Setup Complete")
        summary = find_widget(pro.window(title=WIZARD_TITLE), name="HTMLViewer") or {}
        check("Harbour Dental Practice, 12 Quay Street, Oban, PA34 5AB" in summary.get("text", ""),
              "the summary shows the address line by line: %r" % summary.get("text"))
        press_button(session, pro, WIZARD_TITLE, "Finish", "summary")
        pro.wait_no_window("wizard closed", title=WIZARD_TITLE)

        # The main window, and the box that says the tutorial will open.
        pro.wait_window("main window", title=MAIN_TITLE, cls="TMainForm")
        box, text = pro.wait_message_box("first-run box")
        check("first time" in text, "the first-run box says %r" % text)
        session.screenshot("first-run-box")
        session.click(find_widget(box, text="OK"))
        session.wait("tutorial opened", lambda: os.path.exists(opened), program=pro)
        with open(opened) as f:
            check(f.read().strip().endswith("Tutorial/Default.htm"), "the tutorial's page was opened")

        # Today's book of the current member, with the staff the wizard made.
        def book():
            main = pro.window(title=MAIN_TITLE, cls="TMainForm")
            return find_widget(main, cls="TAppointmentWindow")
        shown = session.wait("the book", book, program=pro)
        today = datetime.date.today().isoformat()
        check(shown["details"]["date"] == today, "the book shows %s, not today %s" % (shown["details"]["date"], today))
        main = pro.window(title=MAIN_TITLE, cls="TMainForm")
        label = (find_widget(main, name="DatePanelLabel") or {}).get("text", "")
        session.screenshot("main-window")
        long_date = datetime.date.today().strftime("%A, %B ") + str(datetime.date.today().day)
        check(label.startswith(STAFF[0][1] + " - ") and long_date in label,
              "the book's label %r names the first dentist and today" % label)
        listed = [r["text"] for r in find_widget(main, name="StaffListView").get("rows", [])]
        check(listed == [s[1] for s in STAFF], "the staff list shows the members: %s" % listed)

        set_pins(session, pro)
        menu_command(session, pro, ["File", "Exit"])
        check(pro.stop() == 0, "closed from its menu")
        home = os.path.join(session.folder, "pro", "home")
        stored = "\n".join(stored_of_class(session, home, "TStaff"))
        for name, pin in PINS.items():
            check(name in stored and "EdiPin = %s" % pin in stored, "%s is stored with PIN %s:\n%s" % (name, pin, stored))


def generated_practice(session, name, patients=200, appointments=10, staff=4, years=0):
    """A practice made by arvale-genpractice in a base folder of its own, without the
    generated month's claim run (the scenarios make the claims they follow)."""
    home = os.path.join(session.folder, name)
    result = session.run_tool("arvale-genpractice", "--claim-percent", "0", "--staff", str(staff), "--years", str(years),
                              "--appointments-per-day",
                              str(appointments), "--patients", str(patients), "--today",
                              datetime.date.today().isoformat(), home)
    check(result.returncode == 0, "arvale-genpractice: %s" % result.stderr)
    return home


def client_home(session, name, server):
    home, settings = session.home(name)
    server.client_settings(settings)
    return home, settings


# ---------------------------------------------------------------------------------
# The appointment book, as the widget map shows it.

def main_window(program):
    return program.window(title=MAIN_TITLE, cls="TMainForm")


def book(program):
    """The main window's book details (ui/FORMAT.md), or None."""
    shown = find_widget(main_window(program), name="AppointmentWindow")
    return shown.get("details") if shown else None


def boxes_at(program, start):
    return [a for a in (book(program) or {}).get("appointments", []) if a["start"] == start]


def slot_of(details, y):
    return (y - details["area"][1]) // details["slotHeight"]


def over_slot(program, y):
    """A drag's condition: the book shows its drop outline on the slot at screen y."""
    return lambda: (book(program) or {}).get("dropSlot") == slot_of(book(program), y)


def slot_point(details, start, column=0.25):
    """The screen point inside the slot that begins at `start` ("hh:mm"), a quarter
    of the way across the area; it must be on the screen."""
    hours, minutes = map(int, start.split(":"))
    slot = (hours * 60 + minutes - details["firstHour"] * 60) // details["minutesPerSlot"]
    x, y, w, h = details["area"]
    point = (x + int(w * column), y + slot * details["slotHeight"] + details["slotHeight"] // 2)
    vx, vy, vw, vh = details["visible"]
    check(vy <= point[1] < vy + vh, "the %s slot is on the screen" % start)
    return point


def reloaded_after(session, program, action, what):
    """Runs the action (a change that is saved) and waits until the book has been
    loaded again with it: a selection made before that would be dropped by the load."""
    session.wait("no reload of the book to come before %s" % what,
                 lambda: not (main_window(program) or {}).get("details", {}).get("reloadPending", True), program=program)
    loads = book(program)["loads"]
    result = action()

    def settled():
        main = main_window(program) or {}
        shown = find_widget(main, name="AppointmentWindow") or {}
        return (shown.get("details", {}).get("loads", 0) > loads
                and not main.get("details", {}).get("reloadPending", True))
    session.wait("the book reloaded after %s" % what, settled, program=program)
    return result


def book_by_drag(session, program, source_name, start):
    """Drags from the named control of the main window (the current patient or
    "Free Text") onto the slot at `start`; answers the new box once the book shows it."""
    before = {a["ref"] for a in boxes_at(program, start)}
    source = session.wait("%s shown" % source_name, lambda: find_widget(main_window(program), name=source_name),
                          program=program)
    target = slot_point(book(program), start)
    reloaded_after(session, program,
                   lambda: session.drag(centre(source), target, over_slot(program, target[1]), program),
                   "the booking")

    def made():
        new = [a for a in boxes_at(program, start) if a["ref"] not in before]
        return new[0] if new else None
    return session.wait("a new box at %s" % start, made, program=program)


def menu_command(session, program, path, step=None):
    """Runs a main-menu command by its captions ("File", "Exit"), as a mouse user does."""
    bar = session.wait("the menu bar", lambda: find_widget(main_window(program), cls="QMenuBar"), program=program)
    item = [a for a in bar["actions"] if a["text"].replace("&", "") == path[0]][0]
    session.click(centre(item))
    for caption in path[1:]:
        def shown():
            for w in program.windows():
                for a in w.get("actions", []) if w.get("class") == "QMenu" else []:
                    if a["text"].replace("&", "") == caption and a["enabled"]:
                        return a
            return None
        action = session.wait("menu item %s" % caption, shown, program=program)
        if step:
            session.screenshot(step)
        session.click(centre(action))


def select_box(session, program, ref):
    """Selects the box with a click on its left part (a click on a selected box opens
    its notes); a reload of the book drops the selection."""
    if (book(program) or {}).get("selected") != ref:
        x, y, w, h = box_by_ref(program, ref)["rect"]
        session.click((x + w // 8, y + h // 2))
    session.wait("box %d selected" % ref, lambda: (book(program) or {}).get("selected") == ref, program=program)
    return box_by_ref(program, ref)


def popup_command(session, program, ref, path, step=None):
    """Selects the box, opens its popup with the right button and runs the item
    `path` leads to (through its submenus)."""
    x, y, w, h = select_box(session, program, ref)["rect"]
    session.click((x + w // 8, y + h // 2), button=3)
    for caption in path:
        def shown():
            for win in program.windows():
                if win.get("class") != "QMenu":
                    continue
                for a in win.get("actions", []):
                    if a["text"].replace("&", "") == caption and a["enabled"]:
                        return a
            return None
        action = session.wait("popup item %s" % caption, shown, program=program)
        if caption == path[-1] and step:
            session.screenshot(step)
        session.click(centre(action))


def shown_caption(text):
    """A menu item's text as the menu shows it ("&&" is an "&", a single "&" marks the
    accelerator)."""
    return text.replace("&&", "\0").replace("&", "").replace("\0", "&")


def choose_staff(session, program, name):
    """Makes the member current with a click on the staff list."""
    def row():
        staff = find_widget(main_window(program), name="StaffListView")
        found = [r for r in (staff or {}).get("rows", []) if r["text"] == name]
        return found[0] if found else None
    session.click(centre(session.wait("%s in the staff list" % name, row, program=program)))
    session.wait("%s current" % name, lambda: (find_widget(main_window(program), name="DatePanelLabel") or {})
                 .get("text", "").startswith(name + " - "), program=program)


def box_by_ref(program, ref):
    found = [a for a in (book(program) or {}).get("appointments", []) if a["ref"] == ref]
    return found[0] if found else None


def stored_object(session, home, ref):
    """The stored object's text form, read from the data file by arvale-data."""
    result = session.run_tool("arvale-data", "--object", str(ref), os.path.join(home, "Server", "Arvale.str"))
    check(result.returncode == 0, "arvale-data --object %d: %s%s" % (ref, result.stdout, result.stderr))
    return result.stdout


# ---------------------------------------------------------------------------------
# 2. Booking as a receptionist does: a patient found with Find patient, dragged into
#    the book, the box moved and stretched, a category and Check In from its popup;
#    closed from the File menu and started again, the appointment is as it was left,
#    on the screen and in the data file.

def booking(build):
    with Session("booking", build) as session:
        home = generated_practice(session, "practice", patients=2000, appointments=14, staff=6, years=1)
        settings = os.path.join(session.folder, "pro-settings")
        os.makedirs(settings)
        pro = session.start("ArvalePro", "pro", home=home, settings=settings)
        session.wait("the book", lambda: book(pro), LONG_TIMEOUT, pro)

        # Find patient (Ctrl+F) by the patient's number.
        session.click(find_widget(main_window(pro), name="DatePanelLabel"))
        session.keys("ctrl+f")
        pro.wait_window("Find patient", title="Find Patient")
        type_into(session, pro, "Find Patient", "FindEdit", "17")
        press_button(session, pro, "Find Patient", "OK", "find-patient")
        pro.wait_no_window("Find patient closed", title="Find Patient")
        patient = session.wait("the patient is current",
                               lambda: (find_widget(main_window(pro), name="PatientCombo") or {}).get("text"),
                               program=pro)

        box = book_by_drag(session, pro, "PatientCombo", "10:00")
        ref, length = box["ref"], box["length"]
        session.screenshot("booked")

        # Moved by a drag to 11:00 (pressed on its left, away from the notes and the tab).
        x, y, w, h = box["rect"]
        target = slot_point(book(pro), "11:00", column=0.125)
        reloaded_after(session, pro, lambda: session.drag((x + w // 8, y + h // 2), target,
                                                          over_slot(pro, target[1]), pro), "the move")
        moved = session.wait("the box at 11:00", lambda: [a for a in boxes_at(pro, "11:00") if a["ref"] == ref],
                             program=pro)[0]
        session.screenshot("moved")

        # Stretched by its tab by two slots.
        select_box(session, pro, ref)
        details = book(pro)
        tab = details["dragTab"]
        tx, ty = centre({"rect": tab})
        box_bottom = box_by_ref(pro, ref)["rect"][1] + box_by_ref(pro, ref)["rect"][3]
        reloaded_after(session, pro, lambda: session.drag(
            (tx, ty), (tx, ty + 2 * details["slotHeight"]),
            lambda: ((book(pro) or {}).get("resizeBottom") or 0) > box_bottom + details["slotHeight"], pro),
            "the new length")
        stretched = session.wait("the box longer",
                                 lambda: (box_by_ref(pro, ref) or {}).get("length", 0) > length, program=pro)
        session.screenshot("stretched")
        new_length = box_by_ref(pro, ref)["length"]
        check(new_length == length + 2 * details["minutesPerSlot"],
              "stretched by two slots: %d minutes, was %d" % (new_length, length))

        # A category, then Check In, from the box's popup.
        popup_command(session, pro, ref, ["Categories"])
        def first_category():
            for win in pro.windows():
                if win.get("class") == "QMenu" and win.get("name") == "CategoriesItemMenu":
                    items = [a for a in win.get("actions", []) if a["enabled"]]
                    return items[0] if items else None
            return None
        category = session.wait("a category in the menu", first_category, program=pro)
        session.screenshot("category-menu")
        menu = [w for w in pro.windows() if w.get("name") == "CategoriesItemMenu"][0]
        shown = [shown_caption(a["text"]) for a in menu["actions"]]
        check("Scale & Polish" in shown, "the category names show as they are: %s" % shown)
        reloaded_after(session, pro, lambda: session.click(centre(category)), "the category")
        reloaded_after(session, pro, lambda: popup_command(session, pro, ref, ["Check In"], "check-in"), "Check In")
        session.wait("the popup closed", lambda: not [w for w in pro.windows() if w.get("class") == "QMenu"],
                     program=pro)
        session.screenshot("checked-in")

        member = find_widget(main_window(pro), name="DatePanelLabel")["text"].split(" - ")[0]
        menu_command(session, pro, ["File", "Exit"], "file-exit")
        code = pro.stop()
        check(code == 0, "closed from its menu with exit code %s" % code)

        again = session.start("ArvalePro", "pro-again", home=home, settings=settings)
        session.wait("the book", lambda: book(again), LONG_TIMEOUT, again)
        choose_staff(session, again, member)
        shown = session.wait("the appointment where it was left",
                             lambda: [a for a in boxes_at(again, "11:00") if a["ref"] == ref], program=again)[0]
        session.screenshot("after-restart")
        check(shown["length"] == new_length, "the length kept: %d" % shown["length"])
        stored = stored_object(session, home, ref)
        fields = dict(line.strip().split(" = ", 1) for line in stored.splitlines() if " = " in line)
        minutes = lambda days: round(float(fields[days].rstrip("d")) % 1 * 1440)
        check(minutes("DateTime") == 11 * 60, "stored at 11:00: %s" % stored)
        check(minutes("Duration") == new_length, "stored %d minutes long: %s" % (new_length, stored))
        check(fields.get("Status") == "asCheckedIn", "stored checked in: %s" % stored)
        check("Categories = {" in stored and int(fields.get("PatientID", "0")) > 0,
              "stored with its category and patient: %s" % stored)


# ---------------------------------------------------------------------------------
# 6. Bad input at the desk: each is refused with what the program says, nothing is
#    saved, and the program carries on.

PREFERENCES_TITLE = "Arvale Preferences"


def choose_in_combo(session, program, window_title, name, text):
    """Opens the named combo box and picks the entry by typing its beginning."""
    session.click(find_widget(program.window(title=window_title), name=name))
    session.wait("%s open" % name, lambda: program.window(cls="QComboBoxPrivateContainer"), program=program)
    session.type(text[:2])
    session.keys("Return")
    session.wait("%s shows %s" % (name, text),
                 lambda: (find_widget(program.window(title=window_title), name=name) or {}).get("text") == text,
                 program=program)


def close_box(session, program, step):
    box, text = program.wait_message_box(step)
    session.screenshot(step)
    session.click(find_widget(box, cls="QPushButton"))
    program.wait_no_window("%s box closed" % step, cls="QMessageBox")
    return text


def bad_input(build):
    with Session("bad-input", build) as session:
        home = generated_practice(session, "practice", patients=300, appointments=6, staff=3)
        settings = os.path.join(session.folder, "pro-settings")
        os.makedirs(settings)
        pro = session.start("ArvalePro", "pro", home=home, settings=settings)
        details = session.wait("the book", lambda: book(pro), LONG_TIMEOUT, pro)
        stored_before = open(os.path.join(home, "Server", "Arvale.str"), "rb").read()

        # A patient number that does not exist, then an over-long name: nothing is
        # found, so there is nothing to choose; Escape leaves no patient chosen.
        session.click(find_widget(main_window(pro), name="DatePanelLabel"))
        session.keys("ctrl+f")
        pro.wait_window("Find patient", title="Find Patient")
        for text, step in (("987654", "unknown-patient-number"), ("Q" * 300, "over-long-surname")):
            type_into(session, pro, "Find Patient", "FindEdit", text)
            find = pro.window(title="Find Patient")
            check(not find_widget(find, name="ListView").get("rows"), "%s: no patient listed" % step)
            check(not find_widget(find, name="OKButton")["enabled"], "%s: OK stays disabled" % step)
            session.screenshot(step)
            session.keys("Return")
            check(pro.window(title="Find Patient") is not None, "%s: Enter chooses nothing" % step)
        session.keys("Escape")
        pro.wait_no_window("Find patient closed", title="Find Patient")
        check(not find_widget(main_window(pro), name="PatientCombo").get("text"), "no patient became current")

        # A day that ends before it begins.
        menu_command(session, pro, ["File", "Preferences..."])
        pro.wait_window("the preferences", title=PREFERENCES_TITLE)
        pages = session.wait("the preferences' pages",
                             lambda: find_widget(pro.window(title=PREFERENCES_TITLE), name="ListView"), program=pro)
        session.click(centre([r for r in pages["rows"] if r["text"] == "Appointment Book"][0]))
        session.wait("the appointment book page",
                     lambda: find_widget(pro.window(title=PREFERENCES_TITLE), name="FirstHourCombo"), program=pro)
        choose_in_combo(session, pro, PREFERENCES_TITLE, "FirstHourCombo", "18:00")
        choose_in_combo(session, pro, PREFERENCES_TITLE, "LastHourCombo", "09:00")
        press_button(session, pro, PREFERENCES_TITLE, "OK", "hours-reversed")
        text = close_box(session, pro, "hours-reversed-refused")
        check(text.startswith("From Hour on the Appointment Book page must be before To Hour"), "the box says %r" % text)
        check(pro.window(title=PREFERENCES_TITLE) is not None, "the preferences stay open to be corrected")
        press_button(session, pro, PREFERENCES_TITLE, "Cancel")
        pro.wait_no_window("the preferences closed", title=PREFERENCES_TITLE)

        # Nothing was saved and the program carries on.
        after = book(pro)
        check((after["firstHour"], after["lastHour"]) == (details["firstHour"], details["lastHour"]),
              "the book keeps its hours")
        check(open(os.path.join(home, "Server", "Arvale.str"), "rb").read() == stored_before,
              "the data file is unchanged")
        box = book_by_drag(session, pro, "FreeTextLabel", "09:00")
        check(box is not None, "the program carries on: a booking after the refusals")
        session.screenshot("carries-on")


# ---------------------------------------------------------------------------------
# 3. A power cut at the desk: killed right after an appointment is saved, the program
#    rebuilds its key file at the next start and shows the appointment.

def power_cut(build):
    with Session("power-cut", build) as session:
        home = generated_practice(session, "practice", patients=2000, appointments=14, staff=6, years=1)
        settings = os.path.join(session.folder, "pro-settings")
        os.makedirs(settings)
        pro = session.start("ArvalePro", "pro", home=home, settings=settings)
        session.wait("the book", lambda: book(pro), LONG_TIMEOUT, pro)
        session.screenshot("book")
        box = book_by_drag(session, pro, "FreeTextLabel", "08:30")
        session.screenshot("booked")
        session.end(pro.process, signal.SIGKILL)

        again = session.start("ArvalePro", "pro-again", home=home, settings=settings)
        session.wait("the key file is rebuilt with a progress window",
                     lambda: session.x_window("Reindexing Object Repository"), LONG_TIMEOUT, again)
        session.screenshot("rebuilding")
        session.wait("the book after the rebuild", lambda: book(again), LONG_TIMEOUT, again)
        shown = session.wait("the appointment is shown again",
                             lambda: [a for a in boxes_at(again, "08:30") if a["ref"] == box["ref"]], program=again)
        session.screenshot("after-restart")
        check(shown[0]["length"] == box["length"], "the appointment keeps its length")


# ---------------------------------------------------------------------------------
# 4. Two receptionists on one network data server: what one books or deletes shows in
#    the other's book by itself (the other desk is not touched, and the book reloads
#    only when told); when the server goes, both say so and stop; the server started
#    again serves what was acknowledged.


def drop_on_bin(session, program, box):
    """Selects the box and drags it onto the bin."""
    session.click(centre(box))
    session.wait("box %d selected" % box["ref"], lambda: (book(program) or {}).get("selected") == box["ref"],
                 program=program)
    current = [a for a in book(program)["appointments"] if a["ref"] == box["ref"]][0]
    bin_image = find_widget(main_window(program), name="Image")
    x, y, w, h = current["rect"]
    session.drag((x + w // 4, y + h // 2), centre(bin_image))


def two_receptionists(build):
    with Session("two-receptionists", build) as session:
        second = session.add_display()
        server = Server(session, generated_practice(session, "practice"))
        server.start()
        clients = []
        for name, display in (("reception-1", session.display), ("reception-2", second)):
            home, settings = client_home(session, name, server)
            clients.append(session.start("ArvaleProClient", name, home=home, settings=settings, display=display))
        first, other = clients
        for client in clients:
            session.wait("%s shows its book" % client.name, lambda: book(client), LONG_TIMEOUT, client)
        session.screenshot("both-books")

        session.on(first)
        box = book_by_drag(session, first, "FreeTextLabel", "08:30")
        session.wait("the booking shows at the other desk",
                     lambda: [a for a in boxes_at(other, "08:30") if a["ref"] == box["ref"]], program=other)
        session.screenshot("booked-seen-at-both")

        drop_on_bin(session, first, box)
        session.wait("the box is gone at the first desk",
                     lambda: not [a for a in boxes_at(first, "08:30") if a["ref"] == box["ref"]], program=first)
        session.wait("the deletion shows at the other desk",
                     lambda: not [a for a in boxes_at(other, "08:30") if a["ref"] == box["ref"]], program=other)
        session.screenshot("deleted-at-both")

        kept = book_by_drag(session, first, "FreeTextLabel", "09:00")
        session.wait("the second booking shows at the other desk",
                     lambda: [a for a in boxes_at(other, "09:00") if a["ref"] == kept["ref"]], program=other)

        # The server goes: each desk says so, then stops by itself.
        server.kill()
        for client in clients:
            notice = session.wait("%s says the server went" % client.name,
                                  lambda: [w.get("text") for w in (client.window(cls="TServerShutdownForm") or {})
                                           .get("widgets", []) if w.get("class") == "QLabel"], program=client)
            check(notice == ["Arvale Server has disconnected", "Arvale will now close"],
                  "%s's notice says %r" % (client.name, notice))
        session.screenshot("server-gone")
        for client in clients:
            code = client.stop()
            check(code == 0, "%s stops cleanly (exit code %s)" % (client.name, code))

        # Started again, the server serves the acknowledged booking to a desk started again.
        server.start(server.port_base)
        home, settings = session.home("reception-1")
        again = session.start("ArvaleProClient", "reception-1-again", home=home, settings=settings)
        session.wait("the kept booking after the restart",
                     lambda: [a for a in boxes_at(again, "09:00") if a["ref"] == kept["ref"]], LONG_TIMEOUT, again)
        session.screenshot("after-server-restart")


# ---------------------------------------------------------------------------------
# 5. The client updates itself: the server answers another version and offers an
#    update program; the client downloads it with a progress window, starts it and
#    ends.

def client_update(build):
    with Session("client-update", build) as session:
        marker = os.path.join(session.folder, "update-started.txt")
        update = os.path.join(session.folder, "update-program")
        with open(update, "w") as f:
            # A real update replaces the client; this one notes how it was started. The
            # comment lines make it large enough for the download to take a while.
            f.write('#!/bin/sh\necho "$0 $*" > "%s"\nexit 0\n' % marker)
            f.write(("#" + "x" * 1023 + "\n") * 4096)
        server = Server(session, generated_practice(session, "practice"),
                        ["--version", "99.1.0.0", "--update", update])
        server.start()
        relay = HeldDownload(server.port_base)
        server.port_base = relay.port_base
        home, settings = client_home(session, "client", server)
        client = session.start("ArvaleProClient", "client", home=home, settings=settings)
        # The client waits for the rest of the download with its progress window up.
        session.wait("download progress", lambda: session.x_window("Loading update to Arvale version 99.1.0.0"),
                     LONG_TIMEOUT, client)
        session.screenshot("download-progress")
        relay.release()
        code = client.stop()
        check(code == 0, "the client ends quietly for the update (exit code %s)" % code)
        # The shell makes the file before it writes the line: wait for the whole line.
        session.wait("the update program ran",
                     lambda: os.path.exists(marker) and open(marker).read().endswith("\n"))
        downloaded = os.path.join(home, "ArvaleUpdate.exe")
        with open(marker) as f:
            check(f.read().split()[0] == downloaded, "the update program was started from the base folder")
        with open(downloaded, "rb") as a, open(update, "rb") as b:
            check(a.read() == b.read(), "the downloaded program is the server's, whole")
        check(os.access(downloaded, os.X_OK), "the downloaded program is executable")
        session.screenshot("client-ended")


# ---------------------------------------------------------------------------------
# 7. The patient list export in both programs: Reports > Patient list..., every
#    dentist ticked with All, the file named in the save dialog; Python's csv module
#    reads one row of the patient class's columns per patient, and the client
#    program's file is the full program's, byte for byte.

EXPORT_TITLE = "Export Patient List"
PATIENT_COLUMNS = 33


def export_patient_list(session, program, path, step):
    menu_command(session, program, ["Reports", "Patient list..."])
    program.wait_window("the export window", title=EXPORT_TITLE)
    session.wait("the dentists listed",
                 lambda: (find_widget(program.window(title=EXPORT_TITLE), name="DentistList") or {}).get("rows"),
                 program=program)
    check(not find_widget(program.window(title=EXPORT_TITLE), name="OKButton")["enabled"],
          "OK waits for a ticked dentist")
    press_button(session, program, EXPORT_TITLE, "All")
    press_button(session, program, EXPORT_TITLE, "OK", step)
    program.wait_window("the save dialog", title="Save Patient File")
    type_into(session, program, "Save Patient File", "fileNameEdit", path)
    session.keys("Return")
    program.wait_no_window("the export window closes with OK", LONG_TIMEOUT, title=EXPORT_TITLE)
    check(os.path.exists(path), "the file %s is written" % path)
    session.screenshot(step + "-done")


def patient_list(build):
    with Session("patient-list", build) as session:
        home = generated_practice(session, "practice", patients=200, appointments=4)
        settings = os.path.join(session.folder, "pro-settings")
        os.makedirs(settings)
        pro = session.start("ArvalePro", "pro", home=home, settings=settings)
        session.wait("the book", lambda: book(pro), LONG_TIMEOUT, pro)
        by_pro = os.path.join(session.folder, "patients-pro.csv")
        export_patient_list(session, pro, by_pro, "pro-export")
        menu_command(session, pro, ["File", "Exit"])
        check(pro.stop() == 0, "closed from its menu")

        with open(by_pro, newline="", encoding="cp1252") as f:
            rows = list(csv.reader(f))
        check(rows and rows[0][:4] == ["Code", "Dentist", "Surname", "FirstName"] and rows[0][-1] == "EMail",
              "the header is the patient class's: %r" % (rows[:1],))
        check(all(len(row) == PATIENT_COLUMNS for row in rows),
              "every row has %d values: %r" % (PATIENT_COLUMNS, [len(row) for row in rows if len(row) != PATIENT_COLUMNS]))
        codes = [row[0] for row in rows[1:]]
        check(0 < len(codes) <= 200 and len(set(codes)) == len(codes), "one row per patient: %d rows" % len(codes))
        with open(by_pro, "rb") as f:
            check(f.read().count(b"\r\n") >= len(rows), "rows end with CR LF")

        server = Server(session, home)
        server.start()
        client_folder, client_settings = client_home(session, "client", server)
        client = session.start("ArvaleProClient", "client", home=client_folder, settings=client_settings)
        session.wait("the client's book", lambda: book(client), LONG_TIMEOUT, client)
        by_client = os.path.join(session.folder, "patients-client.csv")
        export_patient_list(session, client, by_client, "client-export")
        with open(by_pro, "rb") as a, open(by_client, "rb") as b:
            check(a.read() == b.read(), "the client program's export is the full program's")


# ---------------------------------------------------------------------------------
# 8. A PASO export imported from the menu: ArvalePro stores its patients (the log window
#    shown, the staff list kept when asked, "Import complete"); ArvaleProClient refuses
#    with the interface-cast error and stores nothing.

def count_of_class(session, home, class_name):
    """How many live objects of the class the data file holds (arvale-data's listing)."""
    listing = session.run_tool("arvale-data", os.path.join(home, "Server", "Arvale.str")).stdout.splitlines()
    return len([line for line in listing if line.split()[-1:] == [class_name] and line.split()[3] == "no"])


def import_from_menu(session, program, export):
    # File's Special submenu is there only while Shift and Ctrl are held as File opens.
    session.xdotool("keydown", "ctrl", "shift")
    try:
        menu_command(session, program, ["File", "Special"])
    finally:
        session.xdotool("keyup", "ctrl", "shift")
    menu_command_in_open_menu(session, program, ["Import client data", "Import from PASO..."])
    program.wait_window("the open dialog", title="Import from PASO export file")
    session.screenshot("open-dialog")
    session.keys("ctrl+a")
    session.type(export)
    session.keys("Return")
    program.wait_no_window("the open dialog closed", title="Import from PASO export file")


def menu_command_in_open_menu(session, program, path):
    """Goes on through an open menu's submenus by their captions."""
    for caption in path:
        def shown():
            for w in program.windows():
                for a in w.get("actions", []) if w.get("class") == "QMenu" else []:
                    if a["text"].replace("&", "") == caption and a["enabled"]:
                        return a
            return None
        session.click(centre(session.wait("menu item %s" % caption, shown, program=program)))


def answer_box(session, program, step, button):
    box, text = program.wait_message_box(step)
    session.screenshot(step)
    buttons = [b for b in box["widgets"] if b.get("class") == "QPushButton" and b.get("text", "").replace("&", "") == button]
    check(buttons, "%s: the box offers %s" % (step, button))
    session.click(centre(buttons[0]))
    program.wait_no_window("%s box closed" % step, cls="QMessageBox")
    return text


def paso_import(build):
    with Session("paso-import", build) as session:
        export = os.path.join(session.folder, "paso.exp")
        maker = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "integrations", "tests",
                             "fixtures", "make-paso.py")
        # Courses of 2017 and before: priced by the rules engine, as the stand-in NHS fee
        # calculator is not set up here.
        made = subprocess.run([sys.executable, maker, "large-mapped", "30", "5", export, "--today", "43000"],
                              capture_output=True, text=True)
        check(made.returncode == 0, "make-paso.py: %s" % made.stderr)

        home = generated_practice(session, "practice", patients=50, appointments=4, staff=3)
        before = count_of_class(session, home, "TDentalPatient")
        settings = os.path.join(session.folder, "pro-settings")
        os.makedirs(settings)
        pro = session.start("ArvalePro", "pro", home=home, settings=settings)
        session.wait("the book", lambda: book(pro), LONG_TIMEOUT, pro)
        import_from_menu(session, pro, export)
        pro.wait_window("the log window", LONG_TIMEOUT, title="PASO Import")
        text = answer_box(session, pro, "replace-staff-asked", "No")
        check("Replace the practice's" in text, "the box asks before replacing the staff: %r" % text)
        pro.wait_window("the save dialog", LONG_TIMEOUT, title="Save Import Log")
        session.screenshot("log-and-save-dialog")
        session.keys("Escape")
        text = answer_box(session, pro, "import-complete", "OK")
        check(text == "Import complete", "the box says %r" % text)
        pro.wait_no_window("the log window closed", title="PASO Import")
        menu_command(session, pro, ["File", "Exit"])
        code = pro.stop()
        check(code == 0, "ArvalePro closed (exit code %s)" % code)
        after = count_of_class(session, home, "TDentalPatient")
        # An export patient whose ID a stored patient has merges into it; the others are new.
        check(before < after <= before + 30, "the export's patients imported (%d before, %d after)" % (before, after))

        server = Server(session, generated_practice(session, "served", patients=50, appointments=4, staff=3))
        served_before = count_of_class(session, server.home, "TDentalPatient")
        server.start()
        home, settings = client_home(session, "client", server)
        client = session.start("ArvaleProClient", "client", home=home, settings=settings)
        session.wait("the client's book", lambda: book(client), LONG_TIMEOUT, client)
        import_from_menu(session, client, export)
        text = answer_box(session, client, "client-refuses", "OK")
        check("Interface not supported" in text, "the client's box says %r" % text)
        client.wait_no_window("the log window closed", title="PASO Import")
        menu_command(session, client, ["File", "Exit"])
        code = client.stop()
        check(code == 0, "ArvaleProClient closed (exit code %s)" % code)
        server.kill()
        check(count_of_class(session, server.home, "TDentalPatient") == served_before, "the client stored nothing")

# ---------------------------------------------------------------------------------
# 9. The patient window at the desk: Ctrl+D on the current patient, a new mobile number
#    and recall by SMS, Enter; opened again, both show, and the data file holds them.

PATIENT_WINDOW = "TDentalPatientForm"
MOBILE = "07700 900461"


def open_patient_window(session, program):
    session.click(find_widget(main_window(program), name="DatePanelLabel"))
    session.keys("ctrl+d")
    window = program.wait_window("the patient window", cls=PATIENT_WINDOW)
    session.wait("the personal details shown",
                 lambda: find_widget(program.window(cls=PATIENT_WINDOW), name="MobilePhoneEdit"), program=program)
    return window["title"]


def page_shown(program, title, text):
    """The patient window as the widget map shows it with the page `text` current."""
    window = program.window(title=title)
    for w in (window or {}).get("widgets", []):
        if w.get("class") == "QTabBar" and any(a["text"] == text and a.get("checked") for a in w.get("actions", [])):
            return window
    return None


def pages_keep_place(session, program, title):
    """Goes through every page of the patient window and back to the first: the window
    keeps its size and OK and Cancel stay where they were (a page built when first
    shown, the course bar of the course pages)."""
    def place(window):
        return [window["rect"]] + [find_widget(window, name=n)["rect"] for n in ("OKButton", "CancelButton")]
    window = program.window(title=title)
    opened = place(window)
    pages = [a["text"] for w in window["widgets"] if w.get("class") == "QTabBar" for a in w.get("actions", [])]
    check(len(pages) > 1, "the patient window has pages: %r" % pages)
    for text in pages[1:] + pages[:1]:
        click_tab(session, program, title, text)
        shown = session.wait("page %s shown" % text, lambda: page_shown(program, title, text), program=program)
        session.screenshot("page-" + text.lower().replace(" ", "-"))
        check(place(shown) == opened, "on page %s the window and OK, Cancel are at %r, opened at %r"
              % (text, place(shown), opened))


def sms_radio(program):
    return find_widget(program.window(cls=PATIENT_WINDOW), cls="QRadioButton", text="SMS text message")


def patient_details(build):
    with Session("patient-details", build) as session:
        home = generated_practice(session, "practice", patients=200, appointments=4)
        settings = os.path.join(session.folder, "pro-settings")
        os.makedirs(settings)
        pro = session.start("ArvalePro", "pro", home=home, settings=settings)
        session.wait("the book", lambda: book(pro), LONG_TIMEOUT, pro)
        session.click(find_widget(main_window(pro), name="DatePanelLabel"))
        session.keys("ctrl+f")
        pro.wait_window("Find patient", title="Find Patient")
        type_into(session, pro, "Find Patient", "FindEdit", "17")
        press_button(session, pro, "Find Patient", "OK")
        pro.wait_no_window("Find patient closed", title="Find Patient")
        session.wait("the patient is current",
                     lambda: (find_widget(main_window(pro), name="PatientCombo") or {}).get("text"), program=pro)

        title = open_patient_window(session, pro)
        session.screenshot("opened")
        pages_keep_place(session, pro, title)
        type_into(session, pro, title, "MobilePhoneEdit", MOBILE)
        session.click(session.wait("the SMS choice", lambda: sms_radio(pro), program=pro))
        session.wait("SMS ticked", lambda: (sms_radio(pro) or {}).get("checked"), program=pro)
        session.screenshot("changed")
        session.keys("Return")
        def closed_or_box():
            box, text = pro.message_box()
            check(box is None, "the window refused to save: %r" % text)
            return pro.window(cls=PATIENT_WINDOW) is None
        session.wait("the patient window closed by Enter", closed_or_box, program=pro)

        title = open_patient_window(session, pro)
        shown = find_widget(pro.window(title=title), name="MobilePhoneEdit").get("text")
        check(shown == MOBILE, "the mobile number shows again: %r" % shown)
        check(sms_radio(pro).get("checked"), "recall by SMS shows again")
        session.screenshot("reopened")
        # Nothing changed: Escape closes without a question.
        session.keys("Escape")
        def closed_without_question():
            box, text = pro.message_box()
            check(box is None, "closing an unchanged window asked: %r" % text)
            return pro.window(cls=PATIENT_WINDOW) is None
        session.wait("the unchanged patient window closed by Escape", closed_without_question, program=pro)

        # A change asks, and No keeps the stored number.
        title = open_patient_window(session, pro)
        type_into(session, pro, title, "MobilePhoneEdit", "07700 900999")
        session.keys("Escape")
        text = answer_box(session, pro, "close-question", "No")
        check(text == "Do you want to save any changes?", "closing by Escape after a change asks: %r" % text)
        session.wait("the patient window closed by Escape", lambda: pro.window(cls=PATIENT_WINDOW) is None,
                     program=pro)
        menu_command(session, pro, ["File", "Exit"])
        check(pro.stop() == 0, "closed from its menu")

        data = os.path.join(home, "Server", "Arvale.str")
        listing = session.run_tool("arvale-data", data).stdout.splitlines()
        ids = [line.split()[5] for line in listing
               if line.split()[-1:] == ["TDentalPatient"] and line.split()[3] == "no"]
        stored = [text for text in (session.run_tool("arvale-data", "--object", i, data).stdout for i in ids)
                  if MOBILE in text]
        check(len(stored) == 1, "one stored patient has the mobile number (%d of %d)" % (len(stored), len(ids)))
        check("RecallType = rtSms" in stored[0], "stored with recall by SMS:\n%s" % stored[0])


# ---------------------------------------------------------------------------------
# 9. Help > "Check for updates..." in both programs against the update service's
#    stand-in over HTTPS on loopback (its certificate trusted through "CAFile"): the
#    list says the program is current, the window says so and stays until Close.

UPDATE_TITLE = "Arvale Professional Update Check"


def update_settings(settings, url, cert):
    """The debugging key's list address and the trusted certificate (platform/FORMAT.md)."""
    path = os.path.join(settings, "HKEY_CURRENT_USER.ini")
    existing = open(path, encoding="utf-8").read() if os.path.exists(path) else "; Arvale settings: HKEY_CURRENT_USER\n"
    with open(path, "w", encoding="utf-8") as f:
        f.write(existing + '\n[Software\\Arvale\\Debugging]\n"UpdateURL"=sz:"%s"\n'
                '\n[Software\\Arvale\\EDI]\n"CAFile"=sz:"%s"\n' % (url, cert))


def check_for_updates(session, program, step):
    menu_command(session, program, ["Help", "Check for updates..."])
    program.wait_window("the update check window", title=UPDATE_TITLE)
    session.wait("up to date", lambda: find_widget(program.window(title=UPDATE_TITLE), cls="QLabel",
                                                   text="Arvale is up-to-date."), program=program)
    session.screenshot(step)
    close = session.wait("Close", lambda: find_widget(program.window(title=UPDATE_TITLE), cls="QPushButton",
                                                      text="Close"), program=program)
    session.click(centre(close))
    program.wait_no_window("the update check window closed", title=UPDATE_TITLE)


def update_check(build):
    with Session("update-check", build) as session:
        folder = os.path.join(session.folder, "service")
        os.makedirs(folder)
        cert, key = os.path.join(folder, "server.pem"), os.path.join(folder, "server.key")
        made = subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                               "/CN=localhost", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert],
                              capture_output=True, text=True, timeout=LONG_TIMEOUT)
        check(made.returncode == 0, "openssl: %s" % made.stderr)
        record = os.path.join(folder, "record.jsonl")
        with open(os.path.join(folder, "script.json"), "w") as f:
            json.dump({"/files/arvaleupdate.cgi": {"body": "[Updates]\r\nArvale=\r\n[Arvale]\r\n"
                                                           "LocalFile=%ArvaleExe%\r\nVersion=0.0.1\r\n"}}, f)
        service = session.track(subprocess.Popen(
            ["/usr/bin/python3", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "fakeupdateserver",
                          "fake_update_server.py"),
             "--cert", cert, "--key", key, "--script", os.path.join(folder, "script.json"), "--record", record],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True))
        port = int(service.stdout.readline().split()[0])
        url = "https://127.0.0.1:%d/files/arvaleupdate.cgi" % port

        home = generated_practice(session, "practice", patients=50, appointments=4)
        settings = os.path.join(session.folder, "pro-settings")
        os.makedirs(settings)
        update_settings(settings, url, cert)
        pro = session.start("ArvalePro", "pro", home=home, settings=settings)
        session.wait("the book", lambda: book(pro), LONG_TIMEOUT, pro)
        check_for_updates(session, pro, "pro-up-to-date")
        menu_command(session, pro, ["File", "Exit"])
        check(pro.stop() == 0, "closed from its menu")

        server = Server(session, home)
        server.start()
        client_folder, client_settings = client_home(session, "client", server)
        update_settings(client_settings, url, cert)
        client = session.start("ArvaleProClient", "client", home=client_folder, settings=client_settings)
        session.wait("the client's book", lambda: book(client), LONG_TIMEOUT, client)
        check_for_updates(session, client, "client-up-to-date")

        with open(record) as f:
            paths = [json.loads(line)["path"] for line in f if line.strip()]
        check(len(paths) == 2 and all(p.startswith("/files/arvaleupdate.cgi?PracticeNumber=") for p in paths),
              "one list request from each program: %r" % paths)


# ---------------------------------------------------------------------------------
# 11. A patient's visit: the patient opened from the book by a double-click, the
#     address and CHI number changed (a wrong check digit refused), a new NHS course
#     started through the claim options dialog and priced by the NHS fee calculator's
#     stand-in, a payment and a clinical note added, OK; started again, every change
#     shows, and arvale-data reads each one back.

VISIT_ADDRESS_LINE = "7 Lighthouse Road"
VISIT_NOTE = "Caries 16 and 26, restored; advised on diet."
VISIT_PAYMENT = "18.50"


def fake_calculator(session, settings):
    """The NHS fee calculator's stand-in registered in the program's settings (beside
    the classes registered there already), with a fee-scale file of
    arvale-genpractice's NHS fees (tools/fakecalculator/FORMAT.md)."""
    path = os.path.join(settings, "HKEY_CLASSES_ROOT.ini")
    heading = "" if os.path.exists(path) else "; Arvale settings: HKEY_CLASSES_ROOT\n"
    with open(path, "a", encoding="utf-8") as f:
        f.write(heading + "\n[CLSID\\{026FD108-86A3-4186-9B45-82D65B653EA1}\\LocalServer32]\n"
                '@=sz:"%s"\n' % session.tool("arvale-fake-calculator"))
    scales = os.path.join(settings, "CommonAppData", "Brindlewick", "Arvale", "FeeScales")
    os.makedirs(scales, exist_ok=True)
    first = datetime.date(datetime.date.today().year - 11, 4, 1)  # arvale-genpractice's scale date
    lines = ["Diagnosis,0101,Examination,0101,10.00,8.00,35.00,35.00",
             "Fillings,1401,One surface,1401,10.00,8.00,55.00,55.00",
             "Fillings,1402,Two surfaces,1402,15.00,12.00,70.00,70.00"]
    with open(os.path.join(scales, "FeeScale-%s.txt" % first.strftime("%Y%m%d")), "wb") as f:
        f.write(("%s,384.00,390.00\r\n\r\n\r\n" % first.strftime("%d/%m/%Y") + "\r\n".join(lines) + "\r\n")
                .encode("cp1252"))


def find_patient(session, program, number):
    """Makes the patient current with Find patient (Ctrl+F) by the patient's number."""
    session.click(find_widget(main_window(program), name="DatePanelLabel"))
    session.keys("ctrl+f")
    program.wait_window("Find patient", title="Find Patient")
    type_into(session, program, "Find Patient", "FindEdit", number)
    press_button(session, program, "Find Patient", "OK")
    program.wait_no_window("Find patient closed", title="Find Patient")
    session.wait("the patient is current",
                 lambda: (find_widget(main_window(program), name="PatientCombo") or {}).get("text"), program=program)


def chi_number(birth, female, serial="12"):
    """A CHI number for the date of birth ("dd/mm/yyyy"): the date as ddmmyy, two
    digits, the sex digit (odd for a male) and the check digit (modulus 11)."""
    day, month, year = birth.split("/")
    for sex_digit in ("2", "4", "6", "8", "0") if female else ("1", "3", "5", "7", "9"):
        first = day + month + year[2:] + serial + sex_digit
        rest = 11 - sum(int(d) * (10 - i) for i, d in enumerate(first)) % 11
        if rest != 10:
            return first + str(rest % 11)
    raise StepFailed("no CHI number for %s" % birth)


def chart_filling(session, pro, title, row_top=2):
    """The practice's first chart layout made in design mode with a button for a
    one-surface filling, then the filling charted on the upper sixes with it (on the
    planned row, or at `row_top` 40 the upper completed row: model/Teeth.h)."""
    page = lambda name: find_widget(pro.window(cls=PATIENT_WINDOW), name=name)
    x, y, w, h = page("ButtonContainer")["rect"]
    site = (x + 20, y + 20)

    def chart_menu(point, path):
        session.click(point, button=3)
        menu_command_in_open_menu(session, pro, path)
        session.wait("the menu closed", lambda: not [m for m in pro.windows() if m.get("class") == "QMenu"],
                     program=pro)

    chart_menu(site, ["Design Mode"])
    chart_menu(site, ["New", "Chart Layout..."])
    pro.wait_window("the layout's name", title="New Dental Chart Layout")
    type_into(session, pro, "New Dental Chart Layout", "NameEdit", "Restorations")
    press_button(session, pro, "New Dental Chart Layout", "OK")
    pro.wait_no_window("the layout's name closed", title="New Dental Chart Layout")
    chart_menu(site, ["New", "Treatment button"])
    type_into(session, pro, title, "CaptionEdit", "Filling")
    grid = session.wait("the button's codes", lambda: page("CodeGrid"), program=pro)
    chart_menu(centre(grid), ["Add..."])
    pro.wait_window("the button's treatment", title="Chart Button Treatment")
    type_into(session, pro, "Chart Button Treatment", "CodeEdit", "1401")
    session.screenshot("button-treatment")
    press_button(session, pro, "Chart Button Treatment", "OK")
    pro.wait_no_window("the button's treatment closed", title="Chart Button Treatment")
    session.screenshot("chart-design")
    chart_menu(site, ["Design Mode"])

    # The upper sixes on the planned row (the chart's first): 16 in the third column,
    # 26 in the fourteenth, past the midline gap (model/Teeth.h's places).
    cx, cy = page("ChartBox")["rect"][:2]
    cell = lambda column: (cx + 2 + column * 37 + (7 if column >= 8 else 0) + 16, cy + row_top + 16)
    session.click(cell(2))
    session.xdotool("keydown", "ctrl")
    try:
        session.click(cell(13))
    finally:
        session.xdotool("keyup", "ctrl")
    button = session.wait("the Filling button", lambda: find_widget(pro.window(cls=PATIENT_WINDOW), cls="TChartButton",
                                                                  text="Filling"), program=pro)
    session.click(button)
    session.screenshot("charted")


def visit_treatment(session, pro, title, settings):
    """The treatment page shows the two fillings priced by the calculator; the pricing
    breakdown opened from the grid's menu."""
    window = lambda: pro.window(cls=PATIENT_WINDOW)

    def rows():
        grid = find_widget(window(), name="TreatmentGrid") or {}
        return grid.get("rows", []) if len(grid.get("rows", [])) == 2 else None
    shown = session.wait("two items in the grid", rows, program=pro)
    totals = [(find_widget(window(), name=n) or {}).get("text") for n in ("EstTotalLabel", "EstPatientTotalLabel")]
    check(totals == ["20.00", "16.00"], "the estimate is two one-surface fillings: %s" % totals)
    requests = os.path.join(settings, "CommonAppData", "Brindlewick", "Arvale", "FakeCalculator", "requests")
    priced = [open(os.path.join(requests, r), encoding="utf-8").read() for r in sorted(os.listdir(requests))]
    check(any('"1401"' in r for r in priced), "the calculator priced the fillings: %s" % priced)
    session.click(centre(shown[0]), button=3)
    menu_command_in_open_menu(session, pro, ["NHS pricing  breakdown..."])
    pro.wait_window("the pricing breakdown", title="NHS Pricing Breakdown")
    page = session.wait("the breakdown's page", lambda: (find_widget(pro.window(title="NHS Pricing Breakdown"),
                                                                     name="HTMLViewer") or {}).get("text"), program=pro)
    check("1401" in page and "UR6, UL6" in page, "the breakdown shows the fillings on both teeth: %r" % page)
    session.screenshot("pricing-breakdown")
    session.keys("Escape")
    pro.wait_no_window("the pricing breakdown closed", title="NHS Pricing Breakdown")


def pdf_text(path, *args):
    """The text pdftotext reads from the PDF file, or "" while it cannot be read whole."""
    if not os.path.exists(path):
        return ""
    read = subprocess.run(["pdftotext"] + list(args) + [path, "-"], capture_output=True, text=True)
    return read.stdout if read.returncode == 0 else ""


def receipt_file(session, pro, pdf):
    """The receipt printed on the PDF printer that last wrote `pdf`: the save dialog
    asks for the receipt's own file, proposing "Receipt.pdf" beside `pdf`, taken with
    Enter. Answers the receipt's file."""
    dialog = pro.wait_window("the receipt's file asked for", title="Save Print Output As", cls="QFileDialog")
    proposed = session.wait("the name proposed", lambda: (find_widget(pro.window(title=dialog["title"]),
                                                                      name="fileNameEdit") or {}).get("text"),
                            program=pro)
    check(proposed == "Receipt.pdf", "the dialog proposes %r" % proposed)
    session.screenshot("receipt-file")
    session.keys("Return")
    pro.wait_no_window("the save dialog closed", title=dialog["title"], cls="QFileDialog")
    return os.path.join(os.path.dirname(pdf), "Receipt.pdf")


def visit_note_and_payment(session, pro, title, pdf):
    """A clinical note on the Notes page, the page printed to a PDF file through the
    print dialog; a payment on the Payments page, its receipt printed on that printer
    into a file of its own, the notes' file left as it was."""
    window = lambda: pro.window(cls=PATIENT_WINDOW)
    click_tab(session, pro, title, "Notes")
    session.wait("the notes page", lambda: find_widget(window(), cls="QPushButton", text="Print..."), program=pro)
    press_button(session, pro, title, "Add...")
    pro.wait_window("the note", title="Treatment Note")
    staff = session.wait("the staff list", lambda: [r for r in (find_widget(pro.window(title="Treatment Note"),
                                                                           name="StaffList") or {}).get("rows", [])
                                                     if r["text"] == "Alice Adams"], program=pro)
    session.click(centre(staff[0]))
    session.keys("alt+n")
    session.type(VISIT_NOTE)
    session.wait("the note typed", lambda: find_widget(pro.window(title="Treatment Note"), cls="QPlainTextEdit",
                                                       text=VISIT_NOTE), program=pro)
    press_button(session, pro, "Treatment Note", "OK", "note")
    pro.wait_no_window("the note closed", title="Treatment Note")
    press_button(session, pro, title, "Print...")
    pro.wait_window("the print dialog", title="Print", cls="QPrintDialog")
    type_into(session, pro, "Print", "filename", pdf)
    press_button(session, pro, "Print", "Print", "print-dialog")
    pro.wait_no_window("the print dialog closed", title="Print", cls="QPrintDialog")
    session.wait("the notes printed", lambda: VISIT_NOTE in " ".join(pdf_text(pdf).split()), program=pro)
    session.screenshot("noted")

    click_tab(session, pro, title, "Payments")
    session.wait("the payments page", lambda: find_widget(window(), cls="QPushButton", text="Change..."), program=pro)
    press_button(session, pro, title, "Add...")
    pro.wait_window("the payment", title="Payment Details")
    # The amount is the edit showing 0.00 ("&Allocate to Staff Member" shares its Alt+A).
    amount = session.wait("the amount", lambda: find_widget(pro.window(title="Payment Details"), cls="QLineEdit",
                                                            text="0.00"), program=pro)
    session.click(amount)
    session.keys("ctrl+a")
    session.type(VISIT_PAYMENT)
    session.wait("the amount typed", lambda: find_widget(pro.window(title="Payment Details"), cls="QLineEdit",
                                                         text=VISIT_PAYMENT), program=pro)
    press_button(session, pro, "Payment Details", "OK", "payment")
    text = answer_box(session, pro, "receipt-question", "Yes")
    check(text == "Do you want to print a receipt?", "the box asks %r" % text)
    receipt_pdf = receipt_file(session, pro, pdf)
    receipt = session.wait("the receipt printed", lambda: (lambda t: t if VISIT_PAYMENT in t else None)(
        " ".join(pdf_text(receipt_pdf).split())), program=pro)
    check("Jamie" in receipt and VISIT_ADDRESS_LINE in receipt, "the receipt names the patient: %r" % receipt)
    check(VISIT_NOTE in " ".join(pdf_text(pdf).split()), "the notes' file still holds the notes")
    session.screenshot("paid")


def patient_visit(build):
    with Session("patient-visit", build) as session:
        home = generated_practice(session, "practice", patients=200, appointments=4)
        settings = os.path.join(session.folder, "pro-settings")
        os.makedirs(settings)
        fake_calculator(session, settings)
        # The practice's own receipt page (patient/FORMAT.md).
        os.makedirs(os.path.join(home, "Templates", "Receipts"))
        with open(os.path.join(home, "Templates", "Receipts", "Receipt.htm"), "w", encoding="utf-8") as f:
            f.write("<html><body><p>%8:s</p><h2>Receipt</h2><p>%0:s</p><p>%1:s<br>%2:s<br>%3:s<br>%4:s</p>"
                    "<p>Received with thanks: &pound;%7:.2f</p></body></html>")
        pro = session.start("ArvalePro", "pro", home=home, settings=settings)
        session.wait("the book", lambda: book(pro), LONG_TIMEOUT, pro)
        find_patient(session, pro, "17")
        box = book_by_drag(session, pro, "PatientCombo", "12:00")

        # Opened from the book by a double-click on the patient's box.
        x, y, w, h = select_box(session, pro, box["ref"])["rect"]
        session.click((x + w // 8, y + h // 2), double=True)
        window = pro.wait_window("the patient window", cls=PATIENT_WINDOW)
        title = window["title"]
        session.wait("the personal details shown",
                     lambda: find_widget(pro.window(cls=PATIENT_WINDOW), name="AddressMemo"), program=pro)
        session.screenshot("opened")

        # The address's first line and the CHI number: a wrong check digit is refused
        # with its message and the window stays; the right one is taken.
        shown = lambda name: (find_widget(pro.window(cls=PATIENT_WINDOW), name=name) or {}).get("text", "")
        address = [VISIT_ADDRESS_LINE] + shown("AddressMemo").split("\n")[1:]
        type_into(session, pro, title, "AddressMemo", "\n".join(address))
        female = (find_widget(pro.window(cls=PATIENT_WINDOW), name="FemaleRadio") or {}).get("checked")
        chi = chi_number(shown("DOBEdit"), female)
        wrong = chi[:9] + str((int(chi[9]) + 1) % 10)
        type_into(session, pro, title, "CHiNumberEdit", wrong)
        press_button(session, pro, title, "OK")
        text = close_box(session, pro, "wrong-check-digit")
        check(text == "CHI Number %s is not valid." % wrong, "the box says %r" % text)
        check(pro.window(cls=PATIENT_WINDOW) is not None, "the window stays to be corrected")
        type_into(session, pro, title, "CHiNumberEdit", chi)
        session.screenshot("details-changed")

        # A new NHS course through the claim options dialog.
        click_tab(session, pro, title, "Treatment")
        session.click(session.wait("the new course button",
                                   lambda: find_widget(pro.window(cls=PATIENT_WINDOW), name="NewButton"), program=pro))
        pro.wait_window("the claim options dialog", title="NHS Claim Options")
        press_button(session, pro, "NHS Claim Options", "OK", "claim-options")
        pro.wait_no_window("the claim options dialog closed", title="NHS Claim Options")
        session.wait("the new course shown", lambda: shown("CourseCombo"), program=pro)
        session.screenshot("new-course")
        click_tab(session, pro, title, "Charting")
        session.wait("the chart", lambda: find_widget(pro.window(cls=PATIENT_WINDOW), name="ChartingForm"), program=pro)
        session.screenshot("chart")
        chart_filling(session, pro, title)
        click_tab(session, pro, title, "Treatment")
        session.wait("the treatment page", lambda: find_widget(pro.window(cls=PATIENT_WINDOW), name="TreatmentGrid"),
                     program=pro)
        session.screenshot("treatment")
        visit_treatment(session, pro, title, settings)
        visit_note_and_payment(session, pro, title, os.path.join(session.folder, "printed.pdf"))

        def closed_by_ok():
            box, text = pro.message_box()
            check(box is None, "OK refused: %r" % text)
            return pro.window(cls=PATIENT_WINDOW) is None
        press_button(session, pro, title, "OK")
        session.wait("the patient window closed by OK", closed_by_ok, program=pro)
        menu_command(session, pro, ["File", "Exit"])
        check(pro.stop() == 0, "closed from its menu")

        # Started again, the patient window shows every change.
        again = session.start("ArvalePro", "pro-again", home=home, settings=settings)
        session.wait("the book", lambda: book(again), LONG_TIMEOUT, again)
        find_patient(session, again, "17")
        title = open_patient_window(session, again)
        window = lambda: again.window(cls=PATIENT_WINDOW)
        check((find_widget(window(), name="AddressMemo") or {}).get("text", "").startswith(VISIT_ADDRESS_LINE + "\n"),
              "the address shows again")
        check((find_widget(window(), name="CHiNumberEdit") or {}).get("text") == chi, "the CHI number shows again")
        session.screenshot("reopened")
        click_tab(session, again, title, "Treatment")
        session.wait("the two fillings' estimate again",
                     lambda: [(find_widget(window(), name=n) or {}).get("text")
                              for n in ("EstTotalLabel", "EstPatientTotalLabel")] == ["20.00", "16.00"], program=again)
        click_tab(session, again, title, "Payments")
        session.wait("the payments page", lambda: find_widget(window(), cls="QPushButton", text="Change..."),
                     program=again)
        session.screenshot("reopened-payments")
        click_tab(session, again, title, "Notes")
        session.wait("the notes page", lambda: find_widget(window(), cls="QPushButton", text="Print..."),
                     program=again)
        session.screenshot("reopened-notes")
        check(any(VISIT_NOTE.split(";")[0] in w.get("text", "") for w in window().get("widgets", [])),
              "the note shows again")
        # Only looked at, nothing changed: Cancel closes without a question.
        press_button(session, again, title, "Cancel")
        def closed_without_question():
            box, text = again.message_box()
            check(box is None, "cancelling an unchanged window asked: %r" % text)
            return again.window(cls=PATIENT_WINDOW) is None
        session.wait("the patient window closed", closed_without_question, program=again)
        menu_command(session, again, ["File", "Exit"])
        check(again.stop() == 0, "closed from its menu")

        # arvale-data reads each change back from the data file.
        patient = [t for t in stored_of_class(session, home, "TDentalPatient") if "  Code = 17\n" in t]
        check(len(patient) == 1, "patient 17 is stored once")
        fields = dict(line.strip().split(" = ", 1) for line in patient[0].splitlines() if " = " in line)
        check(fields.get("Address", "").startswith("'%s'#13#10" % VISIT_ADDRESS_LINE), "the address stored:\n%s" % patient[0])
        check(fields.get("ChiNumber") == "'%s'" % chi, "the CHI number stored:\n%s" % patient[0])
        courses = stored_object(session, home, int(fields["CoursesID"]))
        teeth = [int(line.split(" = ")[1]) for line in courses.split("Treatments = <")[-1].splitlines()
                 if line.strip().startswith("Tooth = ")]
        check(courses.split("Treatments = <")[-1].count("Text = '1401'") == 2 and teeth == [16, 26],
              "the new course holds the two fillings on 16 and 26:\n%s" % courses)
        payments = stored_object(session, home, int(fields["PaymentsID"]))
        check("Amount =  1.85000000000000000000E+0001" in payments, "the payment stored:\n%s" % payments)
        notes = stored_object(session, home, int(fields["NotesID"]))
        check("Notes = '%s'" % VISIT_NOTE in notes, "the note stored:\n%s" % notes)


# 12. The EDI menu's lists: each opens from its menu item in ArvalePro and in
#     ArvaleProClient (through arvale-server), shows its window and closes with Escape.

EDI_LISTS = [
    (["EDI", "Bulletins..."], "DPD Bulletins"),
    (["EDI", "Response message error codes..."], "EDI Response Message Error Codes"),
    (["EDI", "Currently open transmissions..."], "EDI Transmissions"),
    (["EDI", "All transmissions..."], "EDI Transmissions"),
    (["EDI", "Schedules..."], "Schedules"),
]


def open_edi_lists(session, program, prefix):
    for number, (path, title) in enumerate(EDI_LISTS):
        menu_command(session, program, path)
        program.wait_window("the window %s" % title, title=title)
        session.screenshot("%s-%d" % (prefix, number))
        session.keys("Escape")
        program.wait_no_window("the window %s closed with Escape" % title, title=title)


def edi_lists(build):
    with Session("edi-lists", build) as session:
        home = generated_practice(session, "practice", patients=50, appointments=2)
        settings = os.path.join(session.folder, "pro-settings")
        os.makedirs(settings)
        pro = session.start("ArvalePro", "pro", home=home, settings=settings)
        session.wait("the book", lambda: book(pro), LONG_TIMEOUT, pro)
        open_edi_lists(session, pro, "pro")
        menu_command(session, pro, ["File", "Exit"])
        check(pro.stop() == 0, "closed from its menu")

        server = Server(session, home)
        server.start()
        client_folder, client_settings = client_home(session, "client", server)
        client = session.start("ArvaleProClient", "client", home=client_folder, settings=client_settings)
        session.wait("the client's book", lambda: book(client), LONG_TIMEOUT, client)
        open_edi_lists(session, client, "client")


# 13. The eDental accreditation: the automation harness's driver sets up the state and
# prepares the claims; they are claimed from the eDental preparation window.

TESTING_SWITCH = "/testing=Qe4TzWb2RnLp"
EDENTAL_CLASS = "{875A6498-C5D1-4504-8838-1C8DD4B5E3E0}"
# The developer switch that has every course priced by the legacy NHS rules engine, as
# a section of a settings file of the current user.
LEGACY_SWITCH = '\n[Software\\Arvale\\Debugging]\n"UseLegacyFeeCalculator"=bool:true\n'

ACCREDITATION_CASES = [("UC01", 9001, "None"), ("UC02", 9002, "Under 18")]


def register_fake_edental(session, settings, record, legacy=True):
    """The fake eDental program as the eDental interop component (platform/FORMAT.md),
    and (unless `legacy` is false) the legacy fee engine, so that no fee calculator is
    needed."""
    with open(os.path.join(settings, "HKEY_CLASSES_ROOT.ini"), "w", encoding="utf-8") as f:
        f.write('; Arvale settings: HKEY_CLASSES_ROOT\n\n[CLSID\\%s\\LocalServer32]\n@=sz:"%s"\n"Arguments"=sz:"%s"\n'
                % (EDENTAL_CLASS, session.tool("arvale-fake-edental"), record))
    with open(os.path.join(settings, "HKEY_CURRENT_USER.ini"), "w", encoding="utf-8") as f:
        f.write('; Arvale settings: HKEY_CURRENT_USER\n')
        if legacy:
            f.write(LEGACY_SWITCH)


def automation_driver():
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "automation"))
    import arvale_automation
    return arvale_automation


def start_automated(session, name, home, settings):
    """ArvalePro started with the testing switch and its automation driver connected:
    the program and the driver's client, once the readiness file names the program."""
    folder = os.path.join(session.folder, "arvale")
    os.environ["ARVALE_AUTOMATION_FOLDER"] = folder
    driver = automation_driver()
    pro = session.start("ArvalePro", name, args=[TESTING_SWITCH], home=home, settings=settings)
    check(session.wait("ready", lambda: driver.wait_ready(0.5), LONG_TIMEOUT, pro) == pro.pid,
          "the readiness file names the program")
    return pro, driver.Client(os.path.join(folder, "ArvaleAutomation"), timeout=LONG_TIMEOUT)


def automate(client, command, data):
    answer = client.call(command, data)
    check(answer.get("response") in ("OK", "result"), "%s answered %r" % (command, answer))
    return answer


def recorded_claims(record):
    """The claims of the "batchClaims" requests the fake eDental program recorded."""
    claims = []
    if not os.path.isdir(record):
        return claims
    for name in sorted(os.listdir(record)):
        if not name.endswith("-send.json"):
            continue
        with open(os.path.join(record, name), encoding="utf-8") as f:
            request = json.load(f)
        if request.get("request") != "batchClaims":
            continue
        params = request.get("params")
        for claim in params if isinstance(params, list) else [params]:
            if isinstance(claim, dict) and set(claim) == {"path"}:
                with open(claim["path"], encoding="utf-8") as f:
                    claim = json.load(f)
            claims.append(claim)
    return claims


def open_preparation(session, program, count, title="Prepare EDI Transmission"):
    """EDI > Send EDI transmissions..., All, OK: the preparation window (EDIFACT's or
    eDental's title) once it lists `count` courses; returns their rows."""
    menu_command(session, program, ["EDI", "Send EDI transmissions..."])
    press_button(session, program, "EDI Transmission", "All")
    press_button(session, program, "EDI Transmission", "OK", "range")
    program.wait_window("the preparation window", title=title)

    def rows():
        view = find_widget(program.window(title=title), name="ListBox1")
        found = view.get("rows", []) if view else []
        return found if len(found) >= count else None
    return session.wait("%d courses listed" % count, rows, program=program)


def close_preparation_saving(session, program, count):
    """Escape in the preparation window: "Save changes to N courses?", Yes; the claims
    go (or the interchange is built) and "No errors reported" is answered."""
    session.keys("Escape")
    box, text = program.wait_message_box("save")
    check("Save changes to %d courses?" % count in text, "the window asks to save them: %r" % text)
    session.screenshot("save")
    session.click(centre([b for b in box["widgets"] if b.get("class") == "QPushButton"
                          and b.get("text", "").replace("&", "") == "Yes"][0]))
    session.wait("the outcome", lambda: "No errors reported" in (program.message_box()[1] or ""), program=program)
    answer_box(session, program, "no-errors", "OK")


def accreditation(build):
    with Session("accreditation", build) as session:
        home = generated_practice(session, "practice", patients=20, appointments=2)
        test_practice = generated_practice(session, "test-practice", patients=10, appointments=2)
        record = os.path.join(session.folder, "edental-record")
        settings = os.path.join(session.folder, "pro-settings")
        os.makedirs(settings)
        register_fake_edental(session, settings, record)
        pro, client = start_automated(session, "pro", home, settings)
        automate(client, "UseTestFile", os.path.join(test_practice, "Server", "Arvale.str"))
        automate(client, "SetUpPractice", {"siteId": "S1234", "name": "Accreditation Dental",
                                           "address1": "1 Test Street", "address2": "", "address3": "Perth",
                                           "postcode": "PH1 1AA"})
        automate(client, "SetUpUsers", [{"listNo": "123456", "pin": "4321", "forename": "Ann", "surname": "Dent"}])
        today = (datetime.date.today() - datetime.date(1899, 12, 30)).days
        for use_case, code, exemption in ACCREDITATION_CASES:
            automate(client, "SetUpAccreditationPatient", {"code": code, "useCase": use_case, "surname": use_case,
                                                           "searchRef": "S" + use_case, "dob": today - 30 * 365,
                                                           "searchDate": today})
            answer = automate(client, "PrepareClaim", {
                "useCase": use_case, "patientCode": code, "exemption": exemption, "additional": {},
                "treatments": [{"Code": "0101", "Tooth": 0, "Surfaces": "", "IsSupernumerary": False}]})
            check("charge" in answer.get("params", {}), "%s: the charges answered: %r" % (use_case, answer))
        client.close()
        testing = pro.wait_window("the testing window", title="Automated Testing")
        session.screenshot("testing-window")

        listed = open_preparation(session, pro, 2)
        session.click(centre(listed[0]))
        session.keys("space", "Down", "space")
        session.screenshot("ticked")
        close_preparation_saving(session, pro, 2)
        claims = session.wait("both claims recorded", lambda: (lambda c: c if len(c) >= 2 else None)(
            recorded_claims(record)), program=pro)
        check(len(claims) == 2 and all(c.get("testFlag") is True for c in claims),
              "two claims, each with testFlag true: %r" % claims)
        session.screenshot("claimed")
        check(testing is not None, "the testing window is shown")


SCENARIOS = {
    "first-run": first_run,
    "client-update": client_update,
    "power-cut": power_cut,
    "booking": booking,
    "bad-input": bad_input,
    "two-receptionists": two_receptionists,
    "patient-list": patient_list,
    "paso-import": paso_import,
    "patient-details": patient_details,
    "update-check": update_check,
    "patient-visit": patient_visit,
    "edi-lists": edi_lists,
    "accreditation": accreditation,
}


def scenario_named(name):
    """A scenario of this file, or one with a file of its own: scenario_<name>.py
    (dashes as underscores) whose run(build) is the scenario."""
    if name in SCENARIOS:
        return SCENARIOS[name]
    module = "scenario_" + name.replace("-", "_")
    if os.path.exists(os.path.join(os.path.dirname(os.path.abspath(__file__)), module + ".py")):
        return importlib.import_module(module).run
    return None


def main():
    run = scenario_named(sys.argv[2]) if len(sys.argv) == 3 else None
    if run is None:
        print("usage: e2e.py BUILD-FOLDER {%s}" % ",".join(SCENARIOS), file=sys.stderr)
        return 2
    run(sys.argv[1])
    print("%s: passed" % sys.argv[2])
    return 0


if __name__ == "__main__":
    sys.exit(main())
