"""The X server goes away while the automation harness serves (e2e_automation-display-lost).

ArvalePro runs with the testing switch and its automation driver connected; the
driver's commands are answered, one of 1 MiB among them. Then the
X server is killed while the driver keeps calling: the program says the X11 connection
broke and ends by its own exit, never by a signal (its end stops and waits for the
harness's worker before the objects the worker uses go).
"""

import os
import signal

from e2e import automate, check, generated_practice, start_automated
from harness import LONG_TIMEOUT, Session


def run(build):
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
        session.wait("pro ends", lambda: not pro.running(), LONG_TIMEOUT, pro)
        code = pro.process.returncode
        log = pro.log()
        check("The X11 connection broke" in log, "the program says why it ends: %r" % log[-2000:])
        check(code is not None and code >= 0, "the program ended by its own exit, not by signal %s: %r"
              % (-code if code is not None and code < 0 else None, log[-2000:]))
