"""Appointment reminders that cannot start, at a practice new to them: first with no
SMS preferences stored, then with the default preferences saved but no SMS gateway in
the machine's settings. Each time SMS > Appointment reminders... says why in one box
and opens no progress window; after the box's OK the program goes on: a click in the
month calendar shows that day's book. Nothing is sent and no appointment records a
reminder; the preferences saved are stored; File > Exit ends the program.
"""

import calendar
import datetime
import os

from e2e import (LONG_TIMEOUT, Session, book, check, close_box, find_widget, generated_practice, main_window,
                 menu_command, press_button)
from scenario_reminders_updates import DAY_TITLE, RUN_TITLE, SMS_TITLE, live_objects

NO_PREFERENCES = "Unable to load SMS Preferences. Have SMS Preferences been set up?"
NO_GATEWAY = "The SMS gateway is not set up: "


def calendar_click(session, pro):
    """Clicks the month calendar's day a week from the book's day (a week before when
    that leaves the month) and answers that day."""
    shown = datetime.date.fromisoformat(book(pro)["date"])
    days = calendar.monthrange(shown.year, shown.month)[1]
    target = shown + datetime.timedelta(days=7 if shown.day + 7 <= days else -7)
    grid = session.wait("the calendar's days", lambda: find_widget(main_window(pro), name="CalendarDays"),
                        program=pro)
    x, y, w, h = grid["rect"]
    # The grid's layout: Monday first, as many rows as the month needs.
    first = shown.replace(day=1).weekday()
    rows = (days + first + 6) // 7
    cell = target.day + first - 1
    column_width, row_height = w // 7, h // rows
    session.click((x + (cell % 7) * column_width + column_width // 2, y + (cell // 7) * row_height + row_height // 2))
    return target


def refused_run(session, pro, step, expected):
    """SMS > Appointment reminders... for the next working day: the box's text, with no
    progress window before or after it; the box answered with OK."""
    menu_command(session, pro, ["SMS", "Appointment reminders..."])
    pro.wait_window("the day dialog", title=DAY_TITLE)
    press_button(session, pro, DAY_TITLE, "Next working day")
    session.wait("Next working day chosen", lambda: (find_widget(pro.window(title=DAY_TITLE), cls="QRadioButton",
                                                                 text="Next working day") or {}).get("checked"),
                 program=pro)
    press_button(session, pro, DAY_TITLE, "Send", step + "-day")
    text = close_box(session, pro, step)
    check(text.startswith(expected), "the box says %r, not %r" % (text, expected))
    check(not text.endswith("?."), "the box's text ends with one mark: %r" % text)
    check(not any(t.startswith(RUN_TITLE) for t in pro.titles()),
          "no progress window is left after the box: %s" % pro.titles())
    return text


def program_goes_on(session, pro, step):
    day = calendar_click(session, pro)
    session.wait("%s: the book shows %s after a click in the calendar" % (step, day),
                 lambda: (book(pro) or {}).get("date") == day.isoformat(), program=pro)
    label = (find_widget(main_window(pro), name="DatePanelLabel") or {}).get("text", "")
    check(day.strftime("%B ") + str(day.day) in label, "%s: the book's label %r names %s" % (step, label, day))
    session.screenshot(step + "-goes-on")


def run(build):
    with Session("sms-not-set-up", build) as session:
        home = generated_practice(session, "practice", patients=30, appointments=4, staff=2)
        settings = os.path.join(session.folder, "pro-settings")
        os.makedirs(settings)
        before = live_objects(session, home, "TAppointment")
        check(before, "the practice has appointments")
        pro = session.start("ArvalePro", "pro", home=home, settings=settings)
        session.wait("the book", lambda: book(pro), LONG_TIMEOUT, pro)

        # No SMS preferences yet.
        text = refused_run(session, pro, "no-preferences", NO_PREFERENCES)
        check(text == NO_PREFERENCES, "the box says %r" % text)
        program_goes_on(session, pro, "no-preferences")

        # The default preferences saved; no gateway in the machine's settings.
        menu_command(session, pro, ["SMS", "SMS preferences..."])
        pro.wait_window("the SMS preferences", title=SMS_TITLE)
        press_button(session, pro, SMS_TITLE, "OK", "default-preferences")
        pro.wait_no_window("the SMS preferences closed", title=SMS_TITLE)
        text = refused_run(session, pro, "no-gateway", NO_GATEWAY)
        check("GatewayURL" in text and text.endswith("No reminders have been sent."), "the box says %r" % text)
        program_goes_on(session, pro, "no-gateway")

        menu_command(session, pro, ["File", "Exit"])
        check(pro.stop() == 0, "closed from its menu")

        stored = live_objects(session, home, "TSmsPreferences")
        check(len(stored) == 1 and list(stored.values())[0].get("Sender") == "Dental Practice",
              "the default preferences are stored: %s" % stored)
        after = live_objects(session, home, "TAppointment")
        for i, a in before.items():
            fields = after.get(i, {})
            for name in ("RemindersSent", "ReminderCreditsUsed", "ReminderSentAt"):
                check(fields.get(name) == a.get(name), "appointment %d's %s stays %r: %r"
                      % (i, name, a.get(name), fields.get(name)))

