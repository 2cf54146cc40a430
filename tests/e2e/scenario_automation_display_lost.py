"""The X server goes away while the automation harness serves (e2e_automation-display-lost).

ArvalePro runs with the testing switch and its automation driver connected; the
driver's commands are answered, one of 1 MiB among them. Then the X server is killed,
in one row while the driver keeps calling afterwards, in the other while a thread of
the driver calls Echo and SetUpUsers without a pause, so that commands are on their
way or waiting for the main thread when the display dies. Either way the program says
the X11 connection broke and ends by its own exit, never by a signal (its end stops
the harness's worker and runs no command once exit() was called), and the data file
reads whole, its staff list that of the last SetUpUsers answered (or of the one in
flight, when it ran before the end).
"""

import os
import re
import signal
import threading

from e2e import automate, check, generated_practice, start_automated, stored_of_class
from harness import LONG_TIMEOUT, Session


MOST_USERS = 200


def users(number):
    return [{"listNo": "%06d" % number, "pin": "1234", "forename": "Lost", "surname": "Display %05d" % number}]


class Caller(threading.Thread):
    """Calls Echo and SetUpUsers in turn until the program stops answering; keeps the
    number of the last SetUpUsers answered."""

    def __init__(self, client):
        super().__init__(daemon=True)
        self.client = client
        self.calls = 0
        self.answered_users = 0
        self.failure = None

    def run(self):
        number = 0
        try:
            while True:
                if self.client.call("Echo", {"n": self.calls}) is None:
                    return
                self.calls += 1
                # Each SetUpUsers adds a dentist: a practice holds 255 staff at most.
                if number >= MOST_USERS:
                    continue
                number += 1
                answer = self.client.call("SetUpUsers", users(number))
                if answer is None:
                    return
                if answer.get("response") != "result":
                    self.failure = "SetUpUsers answered %r" % answer
                    return
                self.answered_users = number
                self.calls += 1
        except OSError:
            pass


def check_ended_by_exit(session, pro):
    session.wait("pro ends", lambda: not pro.running(), LONG_TIMEOUT, pro)
    code = pro.process.returncode
    log = pro.log()
    check("The X11 connection broke" in log, "the program says why it ends: %r" % log[-2000:])
    check(code is not None and code >= 0, "the program ended by its own exit, not by signal %s: %r"
          % (-code if code is not None and code < 0 else None, log[-2000:]))


def lost_after_calls(build):
    with Session("automation-display-lost", build) as session:
        home = generated_practice(session, "practice", patients=10, appointments=2)
        settings = os.path.join(session.folder, "pro-settings")
        os.makedirs(settings)
        pro, client = start_automated(session, "pro", home, settings)
        automate(client, "SetUpPractice", {"siteId": "S1", "name": "Lost Display Dental", "address1": "1 High St",
                                           "postcode": "PH1 1AA"})
        big = "x" * (1 << 20)
        answer = automate(client, "Echo", {"text": big})
        check(answer["params"]["text"] == big, "the 1 MiB echo came back whole")
        pro.wait_window("the testing window", title="Automated Testing")
        session.screenshot("serving")

        xvfb = session.processes[0]
        session.end(xvfb, signal.SIGKILL)
        # The driver keeps calling while the program ends; answers stop when it is gone.
        try:
            for _ in range(1000):
                if client.call("Echo", 1) is None or not pro.running():
                    break
        except OSError:
            pass
        check_ended_by_exit(session, pro)


def lost_with_commands_in_flight(build):
    with Session("automation-display-lost-in-flight", build) as session:
        home = generated_practice(session, "practice", patients=10, appointments=2)
        settings = os.path.join(session.folder, "pro-settings")
        os.makedirs(settings)
        pro, client = start_automated(session, "pro", home, settings)
        pro.wait_window("the testing window", title="Automated Testing")

        caller = Caller(client)
        caller.start()
        session.wait("the driver's commands answered", lambda: caller.calls >= 40 or not caller.is_alive(),
                     LONG_TIMEOUT, pro)
        check(caller.failure is None, caller.failure)
        check(caller.is_alive(), "the driver still calls")
        session.screenshot("serving")
        xvfb = session.processes[0]
        session.end(xvfb, signal.SIGKILL)
        check_ended_by_exit(session, pro)
        caller.join(LONG_TIMEOUT)
        check(not caller.is_alive(), "the driver's calls end with the program")
        check(caller.failure is None, caller.failure)

        last = caller.answered_users
        check(last > 0, "SetUpUsers was answered")
        staff = stored_of_class(session, home, "TStaff")
        check(len(staff) == 1, "one stored staff list: %d" % len(staff))
        numbers = sorted(int(n) for n in re.findall(r"Lost Display (\d{5})", staff[0]))
        # Each SetUpUsers added one dentist and hid the others.
        check(numbers and numbers == list(range(1, numbers[-1] + 1)) and numbers[-1] in (last, last + 1),
              "the stored staff list holds the dentists of the SetUpUsers answered (the last %d), and of the one "
              "in flight when it ran: %r" % (last, numbers[-5:]))
        verify = session.run_tool("arvale-data", "--verify", os.path.join(home, "Server", "Arvale.str"))
        check(verify.returncode == 0 and "DAMAGED" not in verify.stdout,
              "the data file reads whole: %s%s" % (verify.stdout[-2000:], verify.stderr))


def run(build):
    lost_after_calls(build)
    lost_with_commands_in_flight(build)
