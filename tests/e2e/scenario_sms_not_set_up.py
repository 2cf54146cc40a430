"""Appointment reminders that cannot start, at a practice new to them: first with no
SMS preferences stored, then with the default preferences saved but no SMS gateway in
the machine's settings. Each time SMS > Appointment reminders... says why in one box
and opens no progress window; after the box's OK the program goes on: a click in the
month calendar shows that day's book. Nothing is sent and no appointment records a
reminder; the preferences saved are stored; File > Exit ends the program. In
ArvalePro, then in ArvaleProClient through arvale-server.
"""

import calendar
import datetime
import os

from e2e import (LONG_TIMEOUT, Server, Session, book, check, client_home, close_box, find_widget,
                 generated_practice, main_window, menu_command, press_button)
from scenario_reminders_updates import DAY_TITLE, RUN_TITLE, SMS_TITLE, live_objects

NO_PREFERENCES = "Unable to load SMS Preferences. Have SMS Preferences been set up?"
NO_GATEWAY = "The SMS gateway is not set up: "


def calendar_click(session, program):
    """Clicks the month calendar's day a week from the book's day (a week before when
    that leaves the month) and answers that day."""
    shown = datetime.date.fromisoformat(book(program)["date"])
    days = calendar.monthrange(shown.year, shown.month)[1]
    target = shown + datetime.timedelta(days=7 if shown.day + 7 <= days else -7)
    grid = session.wait("the calendar's days", lambda: find_widget(main_window(program), name="CalendarDays"),
                        program=program)
    x, y, w, h = grid["rect"]
    # The grid's layout: Monday first, as many rows as the month needs.
    first = shown.replace(day=1).weekday()
    rows = (days + first + 6) // 7
    cell = target.day + first - 1
    column_width, row_height = w // 7, h // rows
    session.click((x + (cell % 7) * column_width + column_width // 2, y + (cell // 7) * row_height + row_height // 2))
    return target


def refused_run(session, program, step, expected):
    """SMS > Appointment reminders... for the next working day: the box's text, with no
    progress window before or after it; the box answered with OK."""
    menu_command(session, program, ["SMS", "Appointment reminders..."])
    program.wait_window("the day dialog", title=DAY_TITLE)
    press_button(session, program, DAY_TITLE, "Next working day")
    session.wait("Next working day chosen",
                 lambda: (find_widget(program.window(title=DAY_TITLE), cls="QRadioButton",
                                      text="Next working day") or {}).get("checked"), program=program)
    press_button(session, program, DAY_TITLE, "Send", step + "-day")
    text = close_box(session, program, step)
    check(text.startswith(expected), "the box says %r, not %r" % (text, expected))
    check(not text.endswith("?."), "the box's text ends with one mark: %r" % text)
    check(not any(t.startswith(RUN_TITLE) for t in program.titles()),
          "no progress window is left after the box: %s" % program.titles())
    return text


def program_goes_on(session, program, step):
    day = calendar_click(session, program)
    session.wait("%s: the book shows %s after a click in the calendar" % (step, day),
                 lambda: (book(program) or {}).get("date") == day.isoformat(), program=program)
    label = (find_widget(main_window(program), name="DatePanelLabel") or {}).get("text", "")
    check(day.strftime("%B ") + str(day.day) in label, "%s: the book's label %r names %s" % (step, label, day))
    session.screenshot(step + "-goes-on")


def appointments(session, home):
    stored = live_objects(session, home, "TAppointment")
    check(stored, "the practice has appointments")
    return stored


def refusals(session, desk, program, home, before, stop):
    """Both refusals at one desk, then File > Exit; `stop` ends what serves the data
    before it is read back and compared with the appointments `before`."""
    session.wait("the book", lambda: book(program), LONG_TIMEOUT, program)

    # No SMS preferences yet.
    text = refused_run(session, program, desk + "-no-preferences", NO_PREFERENCES)
    check(text == NO_PREFERENCES, "the box says %r" % text)
    program_goes_on(session, program, desk + "-no-preferences")

    # The default preferences saved; no gateway in the machine's settings.
    menu_command(session, program, ["SMS", "SMS preferences..."])
    program.wait_window("the SMS preferences", title=SMS_TITLE)
    press_button(session, program, SMS_TITLE, "OK", desk + "-default-preferences")
    program.wait_no_window("the SMS preferences closed", title=SMS_TITLE)
    text = refused_run(session, program, desk + "-no-gateway", NO_GATEWAY)
    check("GatewayURL" in text and text.endswith("No reminders have been sent."), "the box says %r" % text)
    program_goes_on(session, program, desk + "-no-gateway")

    menu_command(session, program, ["File", "Exit"])
    check(program.stop() == 0, "closed from its menu")
    stop()

    stored = live_objects(session, home, "TSmsPreferences")
    check(len(stored) == 1 and list(stored.values())[0].get("Sender") == "Dental Practice",
          "the default preferences are stored: %s" % stored)
    after = live_objects(session, home, "TAppointment")
    for i, a in before.items():
        fields = after.get(i, {})
        for name in ("RemindersSent", "ReminderCreditsUsed", "ReminderSentAt"):
            check(fields.get(name) == a.get(name), "appointment %d's %s stays %r: %r"
                  % (i, name, a.get(name), fields.get(name)))


def run(build):
    with Session("sms-not-set-up", build) as session:
        home = generated_practice(session, "practice", patients=30, appointments=4, staff=2)
        settings = os.path.join(session.folder, "pro-settings")
        os.makedirs(settings)
        before = appointments(session, home)
        pro = session.start("ArvalePro", "pro", home=home, settings=settings)
        refusals(session, "pro", pro, home, before, lambda: None)

        # The same at a desk of the network data server, on a practice of its own.
        served = generated_practice(session, "served", patients=30, appointments=4, staff=2)
        before = appointments(session, served)
        server = Server(session, served)
        server.start()
        client_folder, client_settings = client_home(session, "client", server)
        client = session.start("ArvaleProClient", "client", home=client_folder, settings=client_settings)
        refusals(session, "client", client, served, before, server.kill)
