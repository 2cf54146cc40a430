"""Two desks on one patient: arvale-server on a generated practice and two
ArvaleProClients, each on its own screen. The patient's window is open at the first
desk while the second moves the patient's appointment in the book and records a
payment in its own patient window: the first window is told and shows the moved
appointment, the new payment and the balance; its own change (an address line) saved
with OK afterwards keeps the other's payment. Both desks show both changes, and the
served practice holds them (arvale-data)."""

from e2e import (PATIENT_WINDOW, answer_box, book, book_by_drag, box_by_ref, check, click_tab, client_home,
                 find_patient, generated_practice, menu_command, open_patient_window, over_slot,
                 reloaded_after, select_box, slot_point, stored_object, stored_of_class, type_into)
from harness import LONG_TIMEOUT, Server, Session, find_widget

ADDRESS_LINE = "2 Harbour Road"
PAYMENT = "12.50"


def page_widget(program, name):
    return find_widget(program.window(cls=PATIENT_WINDOW), name=name)


def payment_rows(program):
    return (page_widget(program, "PaymentsListView") or {}).get("rows", [])


def history_times(program):
    """The (date, time) of each row of the Appointments page."""
    rows = (page_widget(program, "ApptHistoryListView") or {}).get("rows", [])
    return [tuple(r.get("cells", [r["text"], ""])[:2]) for r in rows]


def shown_time(hhmm):
    """A book time ("14:00") as the Appointments page shows it ("02:00 pm")."""
    hours, minutes = map(int, hhmm.split(":"))
    return "%02d:%02d %s" % ((hours - 1) % 12 + 1, minutes, "am" if hours < 12 else "pm")


def show_payments(session, program, title):
    click_tab(session, program, title, "Payments")
    session.wait("the payments page", lambda: page_widget(program, "BalancePanel"), program=program)


def show_history(session, program, title):
    click_tab(session, program, title, "Appointments")
    session.wait("the appointments page", lambda: history_times(program), program=program)


def money(program, name):
    return (page_widget(program, name) or {}).get("text", "")


def pence(text):
    """A money panel's text ("£12.50", "£3.00 CR" for money in credit) in pence owed."""
    amount, _, credit = text.partition(" ")
    check(amount.startswith("£") and credit in ("", "CR"), "a money text: %r" % text)
    pounds, _, fraction = amount[1:].partition(".")
    value = int(pounds) * 100 + int(fraction)
    return -value if credit else value


def money_text(owed):
    """The text a money panel shows for pence owed."""
    return "£%d.%02d%s" % (abs(owed) // 100, abs(owed) % 100, " CR" if owed < 0 else "")


def free_start(details, length, starts):
    """The first of the starts whose slots no box of the book covers and that is on
    the screen."""
    def minutes(hhmm):
        hours, mins = map(int, hhmm.split(":"))
        return hours * 60 + mins
    taken = [(minutes(a["start"]), minutes(a["start"]) + a["length"]) for a in details["appointments"]]
    vx, vy, vw, vh = details["visible"]
    for start in starts:
        begin = minutes(start)
        slot = (begin - details["firstHour"] * 60) // details["minutesPerSlot"]
        y = details["area"][1] + slot * details["slotHeight"]
        if not vy <= y < vy + vh - details["slotHeight"]:
            continue
        if all(end <= begin or begin + length <= first for first, end in taken):
            return start
    raise AssertionError("no free start among %s" % starts)


def record_payment(session, program, title):
    """A payment on the Payments page through "Payment Details", no receipt."""
    show_payments(session, program, title)
    add = session.wait("Add...", lambda: find_widget(program.window(cls=PATIENT_WINDOW), text="Add..."),
                       program=program)
    session.click(add)
    program.wait_window("the payment", title="Payment Details")
    amount = session.wait("the amount", lambda: find_widget(program.window(title="Payment Details"), cls="QLineEdit",
                                                            text="0.00"), program=program)
    session.click(amount)
    session.keys("ctrl+a")
    session.type(PAYMENT)
    session.wait("the amount typed", lambda: find_widget(program.window(title="Payment Details"), cls="QLineEdit",
                                                         text=PAYMENT), program=program)
    ok = find_widget(program.window(title="Payment Details"), text="OK")
    session.screenshot("second-desk-payment")
    session.click(ok)
    text = answer_box(session, program, "receipt-question", "No")
    check(text == "Do you want to print a receipt?", "the box asks %r" % text)


def close_by_ok(session, program, title):
    def closed():
        box, text = program.message_box()
        check(box is None, "OK refused: %r" % text)
        return program.window(cls=PATIENT_WINDOW) is None
    ok = session.wait("OK", lambda: find_widget(program.window(title=title), cls="QPushButton", text="OK"),
                      program=program)
    session.click(ok)
    session.wait("the patient window closed by OK", closed, program=program)


def close_unchanged(session, program):
    """Escape closes a window in which nothing was changed, without a question."""
    session.keys("Escape")
    def closed():
        box, text = program.message_box()
        check(box is None, "closing an unchanged window asked: %r" % text)
        return program.window(cls=PATIENT_WINDOW) is None
    session.wait("the patient window closed", closed, program=program)


def run(build):
    with Session("two-desks", build) as session:
        second_screen = session.add_display()
        home = generated_practice(session, "practice", patients=200, appointments=4)
        # Patient 17's payments as stored: the figure the pages' lists are checked
        # against (a list read before the view has laid its rows out shows none).
        patient = [t for t in stored_of_class(session, home, "TDentalPatient") if "  Code = 17\n" in t]
        check(len(patient) == 1, "patient 17 is stored once")
        payments_id = int(dict(line.strip().split(" = ", 1) for line in patient[0].splitlines()
                               if " = " in line).get("PaymentsID", "0"))
        payments_before = stored_object(session, home, payments_id).count("Amount = ") if payments_id > 0 else 0
        server = Server(session, home)
        server.start()
        desks = []
        for name, display in (("desk-1", session.display), ("desk-2", second_screen)):
            client_folder, settings = client_home(session, name, server)
            desks.append(session.start("ArvaleProClient", name, home=client_folder, settings=settings,
                                       display=display))
        first, other = desks
        for desk in desks:
            session.wait("%s shows its book" % desk.name, lambda: book(desk), LONG_TIMEOUT, desk)

        # The first desk books the patient and opens the patient's window from the box.
        session.on(first)
        find_patient(session, first, "17")
        box = book_by_drag(session, first, "PatientCombo", "12:00")
        ref = box["ref"]
        session.wait("the booking shows at the other desk", lambda: box_by_ref(other, ref), program=other)
        x, y, w, h = select_box(session, first, ref)["rect"]
        session.click((x + w // 8, y + h // 2), double=True)
        title = first.wait_window("the patient window", cls=PATIENT_WINDOW)["title"]
        session.wait("the personal details", lambda: page_widget(first, "AddressMemo"), program=first)
        show_payments(session, first, title)
        session.wait("the stored payments listed", lambda: len(payment_rows(first)) == payments_before,
                     program=first)
        balance_before = money(first, "BalancePanel")
        show_history(session, first, title)
        booked = [t for t in history_times(first) if t[1] == shown_time("12:00")]
        check(booked, "the Appointments page lists the 12:00 booking: %s" % history_times(first))
        session.screenshot("first-desk-window")

        # The second desk moves the box and records a payment in its own patient window.
        session.on(other)
        details = book(other)
        moved_to = free_start(details, box["length"], ["14:00", "14:30", "15:00", "15:30", "16:00", "11:00", "10:30"])
        x, y, w, h = box_by_ref(other, ref)["rect"]
        target = slot_point(details, moved_to, column=0.125)
        reloaded_after(session, other, lambda: session.drag((x + w // 8, y + h // 2), target,
                                                            over_slot(other, target[1]), other), "the move")
        session.wait("the box at %s" % moved_to, lambda: (box_by_ref(other, ref) or {}).get("start") == moved_to,
                     program=other)
        find_patient(session, other, "17")
        other_title = open_patient_window(session, other)
        record_payment(session, other, other_title)
        session.wait("the payment listed at the second desk",
                     lambda: len(payment_rows(other)) == payments_before + 1, program=other)
        close_by_ok(session, other, other_title)

        # The first window was told: the moved appointment, the payment and the balance.
        session.on(first)
        session.wait("the first window shows the moved appointment",
                     lambda: [t for t in history_times(first) if t[1] == shown_time(moved_to)], program=first)
        check(not [t for t in history_times(first) if t[1] == shown_time("12:00")],
              "the 12:00 row is gone: %s" % history_times(first))
        session.screenshot("first-desk-told-appointment")
        show_payments(session, first, title)
        session.wait("the first window shows the payment",
                     lambda: len(payment_rows(first)) == payments_before + 1, program=first)
        # The payment taken off what the patient owed.
        balance_after = money(first, "BalancePanel")
        expected = money_text(pence(balance_before) - pence("£" + PAYMENT))
        check(balance_after == expected,
              "the balance is %r, was %r: %r expected" % (balance_after, balance_before, expected))
        session.screenshot("first-desk-told-payment")

        # Its own change, then OK.
        click_tab(session, first, title, "Personal Details")
        memo = session.wait("the address", lambda: page_widget(first, "AddressMemo"), program=first)
        address = [ADDRESS_LINE] + memo.get("text", "").split("\n")[1:]
        type_into(session, first, title, "AddressMemo", "\n".join(address))
        session.screenshot("first-desk-address")
        close_by_ok(session, first, title)

        # Both desks show both changes.
        for desk in (first, other):
            session.on(desk)
            desk_title = open_patient_window(session, desk)
            shown = (page_widget(desk, "AddressMemo") or {}).get("text", "")
            check(shown.startswith(ADDRESS_LINE + "\n"), "%s shows the address: %r" % (desk.name, shown))
            show_payments(session, desk, desk_title)
            session.wait("%s lists the payment" % desk.name,
                         lambda: len(payment_rows(desk)) == payments_before + 1, program=desk)
            check(money(desk, "BalancePanel") == balance_after,
                  "%s shows the balance %r" % (desk.name, money(desk, "BalancePanel")))
            session.screenshot("%s-reopened" % desk.name)
            close_unchanged(session, desk)

        # The served practice holds both (read once the desks and the server have ended).
        for desk in desks:
            session.on(desk)
            menu_command(session, desk, ["File", "Exit"])
            check(desk.stop() == 0, "%s closed from its menu" % desk.name)
        session.end(server.process)
        patient = [t for t in stored_of_class(session, home, "TDentalPatient") if "  Code = 17\n" in t]
        check(len(patient) == 1, "patient 17 is stored once")
        fields = dict(line.strip().split(" = ", 1) for line in patient[0].splitlines() if " = " in line)
        check(fields.get("Address", "").startswith("'%s'#13#10" % ADDRESS_LINE), "the address stored:\n%s" % patient[0])
        payments = stored_object(session, home, int(fields["PaymentsID"]))
        check("Amount =  1.25000000000000000000E+0001" in payments, "the payment stored:\n%s" % payments)
        check(payments.count("Amount = ") == payments_before + 1, "every payment stored:\n%s" % payments)
        appointment = dict(line.strip().split(" = ", 1) for line in stored_object(session, home, ref).splitlines()
                           if " = " in line)
        day_minutes = round(float(appointment["DateTime"].rstrip("d")) % 1 * 24 * 60)
        hours, minutes = map(int, moved_to.split(":"))
        check(day_minutes == hours * 60 + minutes, "the appointment stored at %s: %s" % (moved_to, appointment))
