"""An import at the desk: the health board's patient list (written by
integrations/tests/fixtures/make-lines.py, with two patients of names of their own)
imported from File > Special (Shift and Ctrl held) > Import client data > Import from
Dental Practice Division..., the dentist chosen; ArvalePro SIGKILLed once the import
has begun storing, started again and the import run again to its end with its progress
window; the imported patients are found with Find patient, and the data file holds
each of the list's patients once (arvale-data counts).
"""

import ctypes
import os
import signal
import struct
import subprocess
import sys
import threading

from e2e import (LONG_TIMEOUT, Session, book, centre, check, count_of_class, find_widget, generated_practice,
                 main_window, menu_command, menu_command_in_open_menu, press_button, type_into)

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "integrations", "tests", "fixtures")
PATIENTS = 20000
# The list's own patients, found afterwards by their surnames.
OWN = ["9001 MACPHAIL ISOBEL 14/03/1971 F X 01/05/2001 01/05/2001",
       "9002 STRACHAN EWAN 02/11/1958 M X 17/09/1999 17/09/1999"]
PROGRESS_TITLE = "Importing Data"


def board_list(session):
    path = os.path.join(session.folder, "D0017.txt")
    made = subprocess.run([sys.executable, os.path.join(FIXTURES, "make-lines.py"), "board", path,
                           "--count", str(PATIENTS - len(OWN))], capture_output=True, text=True)
    check(made.returncode == 0, "make-lines.py: %s" % made.stderr)
    with open(path, "a", encoding="cp1252", newline="") as f:
        for line in OWN:
            f.write(line + "\r\n")
    return path


def start_import(session, pro, path, stopped=None):
    """The import started with the first dentist; with `stopped` (an event set when the
    program is stopped part way), until that event rather than the window's close."""
    # File's Special submenu is there only while Shift and Ctrl are held as File opens.
    session.xdotool("keydown", "ctrl", "shift")
    try:
        menu_command(session, pro, ["File", "Special"])
    finally:
        session.xdotool("keyup", "ctrl", "shift")
    menu_command_in_open_menu(session, pro, ["Import client data", "Import from Dental Practice Division..."])
    dialog = pro.wait_window("the open dialog", cls="QFileDialog")
    session.keys("ctrl+a")
    session.type(path)
    session.keys("Return")
    pro.wait_no_window("the open dialog closed", title=dialog["title"], cls="QFileDialog")
    pro.wait_window("the dentist asked for", title="Choose Staff")
    # Nobody is chosen until the user picks: the list opened, its first dentist taken.
    session.click(session.wait("the dentist list", lambda: find_widget(pro.window(title="Choose Staff"),
                                                                       name="StaffCombo"), program=pro))
    session.wait("the dentists offered", lambda: pro.window(cls="QComboBoxPrivateContainer"), program=pro)
    session.keys("Down", "Return")
    session.wait("a dentist chosen", lambda: (find_widget(pro.window(title="Choose Staff"), name="StaffCombo")
                                              or {}).get("text"), program=pro)
    dentist = find_widget(pro.window(title="Choose Staff"), name="StaffCombo")["text"]
    press_button(session, pro, "Choose Staff", "OK", "choose-dentist")
    if stopped is not None:
        session.wait("the import storing", stopped.is_set, LONG_TIMEOUT, pro)
    else:
        pro.wait_no_window("the dentist chosen", title="Choose Staff")
    return dentist


class StopAtNote:
    """Stops a program (SIGSTOP) the moment its import's note appears in the base
    folder, told by inotify rather than found by polling: the store that follows the
    note can be over before a poll comes round."""

    IN_CREATE, IN_MOVED_TO = 0x100, 0x80

    def __init__(self, folder, pid):
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.fd = self.libc.inotify_init()
        check(self.fd >= 0, "inotify_init: %d" % ctypes.get_errno())
        check(self.libc.inotify_add_watch(self.fd, folder.encode(), self.IN_CREATE | self.IN_MOVED_TO) >= 0,
              "inotify_add_watch: %d" % ctypes.get_errno())
        self.pid = pid
        self.stopped = threading.Event()
        self.thread = threading.Thread(target=self._watch, daemon=True)
        self.thread.start()

    def _watch(self):
        try:
            while not self.stopped.is_set():
                data = os.read(self.fd, 65536)
                offset = 0
                while offset + 16 <= len(data):
                    _, _, _, length = struct.unpack_from("iIII", data, offset)
                    name = data[offset + 16:offset + 16 + length].rstrip(b"\0")
                    offset += 16 + length
                    if name.endswith(b".pending"):
                        os.kill(self.pid, signal.SIGSTOP)
                        self.stopped.set()
                        return
        except OSError:
            pass

    def close(self):
        os.close(self.fd)


def pending_notes(home):
    return [n for n in os.listdir(home) if n.endswith(".pending")]


def find_by_surname(session, pro, surname):
    session.click(find_widget(main_window(pro), name="DatePanelLabel"))
    session.keys("ctrl+f")
    pro.wait_window("Find patient", title="Find Patient")
    type_into(session, pro, "Find Patient", "FindEdit", surname)
    rows = session.wait("%s listed" % surname, lambda: (find_widget(pro.window(title="Find Patient"), name="ListView")
                                                      or {}).get("rows"), program=pro)
    session.screenshot("find-" + surname.lower())
    press_button(session, pro, "Find Patient", "OK")
    pro.wait_no_window("Find patient closed", title="Find Patient")
    shown = session.wait("the patient is current",
                         lambda: (find_widget(main_window(pro), name="PatientCombo") or {}).get("text"), program=pro)
    check(surname.lower() in shown.lower(), "Find patient made %r current, not %s" % (shown, surname))
    return rows


def run(build):
    with Session("import-desk", build) as session:
        path = board_list(session)
        home = generated_practice(session, "practice", patients=200, appointments=4, staff=3)
        before = count_of_class(session, home, "TDentalPatient")
        settings = os.path.join(session.folder, "pro-settings")
        os.makedirs(settings)

        # The first run, killed once it has begun storing patients.
        pro = session.start("ArvalePro", "pro", home=home, settings=settings)
        session.wait("the book", lambda: book(pro), LONG_TIMEOUT, pro)
        stopper = StopAtNote(home, pro.process.pid)
        try:
            start_import(session, pro, path, stopper.stopped)
        finally:
            stopper.close()
        session.end(pro.process, signal.SIGKILL)
        check(pending_notes(home), "the kill came while the import was storing (its note is still there)")

        # Started again: the import run again to its end.
        pro = session.start("ArvalePro", "pro-again", home=home, settings=settings)
        session.wait("the book", lambda: book(pro), LONG_TIMEOUT, pro)
        start_import(session, pro, path)
        session.wait("the progress window", lambda: session.x_window(PROGRESS_TITLE) or pro.message_box()[0],
                     LONG_TIMEOUT, pro)
        session.screenshot("import-progress")

        def ended():
            box, text = pro.message_box()
            if box is not None:
                return box, text
            return None
        box, text = session.wait("the import's closing message", ended, LONG_TIMEOUT, pro)
        session.screenshot("import-ended")
        done = "Data read into " + os.path.join(os.path.normpath(os.path.abspath(home)), "Import.str")
        check(text == done, "the import ends with %r, not %r" % (text, done))
        session.click(centre(find_widget(box, cls="QPushButton")))
        pro.wait_no_window("the message closed", cls="QMessageBox")
        check(not pending_notes(home), "the finished import leaves no note behind: %s" % pending_notes(home))

        for line in OWN:
            find_by_surname(session, pro, line.split()[1])
        menu_command(session, pro, ["File", "Exit"])
        check(pro.stop() == 0, "closed from its menu")

        after = count_of_class(session, home, "TDentalPatient")
        check(after == before + PATIENTS, "each of the list's %d patients stored once: %d before, %d after (%r)"
              % (PATIENTS, before, after, text))
