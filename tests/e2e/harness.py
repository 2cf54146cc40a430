"""The whole-program tests' driver: an X server of its own, the built programs with
their own folders, the mouse and the keyboard through xdotool, a screenshot per step.

Widgets are found in the widget map the program writes when ARVALE_WIDGET_MAP is set
(ui/FORMAT.md): by window title, object name, class or text, never by a fixed pixel.
Every wait is for a condition, with a deadline; every process started is ended by its
id when the session closes, also when a step fails.
"""

import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time

# Deadlines bound a hang, not the machine's speed: each is many times what its step
# takes on a loaded 2-core machine running the sanitizer build, and a step that meets
# its condition sooner never waits for it. A step of the user's (a window, a text, a
# program's end) has DEFAULT_TIMEOUT seconds (ARVALE_E2E_TIMEOUT); a step that works
# through a whole practice (making one, a tool run over its files, a program's first
# start over it, a key-file rebuild) has LONG_TIMEOUT.
DEFAULT_TIMEOUT = float(os.environ.get("ARVALE_E2E_TIMEOUT", "120"))
LONG_TIMEOUT = 10 * DEFAULT_TIMEOUT


class StepFailed(Exception):
    pass


class Program:
    """One started program: its process, its folders and its widget map."""

    def __init__(self, session, name, process, folder, map_path, log_path):
        self.session = session
        self.name = name
        self.process = process
        self.folder = folder
        self.map_path = map_path
        self.log_path = log_path

    @property
    def pid(self):
        return self.process.pid

    def running(self):
        return self.process.poll() is None

    def log(self):
        try:
            with open(self.log_path, encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    # -- the widget map ---------------------------------------------------------
    def windows(self):
        try:
            with open(self.map_path, encoding="utf-8") as f:
                return json.load(f)["windows"]
        except (FileNotFoundError, ValueError, KeyError):
            return []

    def window(self, title=None, cls=None, contains=None):
        """The first visible window whose title is `title` (or contains `contains`)
        and whose class is `cls`, or None."""
        for w in self.windows():
            if title is not None and w.get("title") != title:
                continue
            if contains is not None and contains not in w.get("title", ""):
                continue
            if cls is not None and w.get("class") != cls:
                continue
            return w
        return None

    def titles(self):
        return [w.get("title", "") + " (" + w.get("class", "") + ")" for w in self.windows()]

    def wait_window(self, step, timeout=None, **match):
        return self.session.wait(step, lambda: self.window(**match), timeout, self)

    def wait_no_window(self, step, timeout=None, **match):
        self.session.wait(step, lambda: self.window(**match) is None, timeout, self)

    def message_box(self):
        """The message box shown, as (window, its text), or (None, None)."""
        for w in self.windows():
            if w.get("class") == "QMessageBox":
                texts = [c.get("text", "") for c in w["widgets"]
                         if c.get("class") == "QLabel" and c.get("text")]
                return w, "\n".join(texts)
        return None, None

    def wait_message_box(self, step, timeout=None):
        self.session.wait(step, lambda: self.message_box()[0], timeout, self)
        return self.message_box()

    def stop(self, timeout=None):
        """Waits for the process to end by itself; answers its exit code."""
        self.session.wait("%s ends" % self.name, lambda: not self.running(), timeout, self)
        return self.process.returncode


def find_widget(window, name=None, cls=None, text=None):
    """The first widget of the window with that object name, class and text."""
    if window is None:
        return None
    for w in window.get("widgets", []):
        if name is not None and w.get("name") != name:
            continue
        if cls is not None and w.get("class") != cls:
            continue
        if text is not None and w.get("text", "").replace("&", "") != text:
            continue
        return w
    return None


def centre(widget):
    x, y, w, h = widget["rect"]
    return x + w // 2, y + h // 2


class Session:
    """An X server and the programs started on it, with one temporary folder for
    everything; a context manager that ends them all by their ids."""

    def __init__(self, scenario, build, width=1280, height=1024):
        self.scenario = scenario
        self.build = os.path.abspath(build)
        self.width, self.height = width, height
        self.shots = os.path.join(self.build, "screenshots", "e2e")
        self.folder = tempfile.mkdtemp(prefix="arvale-e2e-%s-" % scenario)
        self.processes = []
        self.programs = []
        self.step_number = 0
        self.display = None   # where the mouse and the keyboard act
        self.displays = []

    # -- life -------------------------------------------------------------------
    def __enter__(self):
        # A test runner that stops the scenario (its time is up) still has every
        # process ended: the signal becomes an exception that unwinds through __exit__.
        def stopped(number, frame):
            raise StepFailed("stopped by signal %d" % number)
        signal.signal(signal.SIGTERM, stopped)
        signal.signal(signal.SIGHUP, stopped)
        os.makedirs(self.shots, exist_ok=True)
        # This scenario's pictures only ("<scenario>-NN-step.png"), not those of one
        # whose name goes on after this one's.
        own = re.compile(re.escape(self.scenario) + r"-\d+-")
        for old in os.listdir(self.shots):
            if own.match(old):
                os.remove(os.path.join(self.shots, old))
        self.start_display()
        return self

    def __exit__(self, kind, value, trace):
        if kind is not None and self.display is not None:
            try:
                self.screenshot("FAILED")
            except Exception:
                pass
            for p in self.programs:
                print("--- %s (pid %d) windows: %s" % (p.name, p.pid, p.titles()))
                print("--- %s log:\n%s" % (p.name, p.log()[-4000:]))
        self.end_all()
        if kind is None or not os.environ.get("ARVALE_E2E_KEEP"):
            shutil.rmtree(self.folder, ignore_errors=True)
        else:
            print("kept %s" % self.folder)
        return False

    def track(self, process):
        self.processes.append(process)
        return process

    def end(self, process, how=signal.SIGTERM, timeout=10):
        if process.poll() is None:
            try:
                os.kill(process.pid, how)
            except ProcessLookupError:
                pass
            try:
                process.wait(timeout)
            except subprocess.TimeoutExpired:
                os.kill(process.pid, signal.SIGKILL)
                process.wait()

    def end_all(self):
        # Programs first, the X server last.
        for process in reversed(self.processes):
            self.end(process)

    def add_display(self):
        """A second screen (a second practice machine); answers its name."""
        current = self.display
        self.start_display()
        added, self.display = self.display, current
        return added

    def on(self, program):
        """Makes the program's screen the one the mouse and the keyboard act on."""
        self.display = program.display

    def start_display(self):
        read, write = os.pipe()
        log = open(os.path.join(self.folder, "xvfb-%d.log" % len(self.displays)), "w")
        xvfb = self.track(subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "%dx%dx24" % (self.width, self.height),
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(write,), stdout=log, stderr=log))
        os.close(write)
        number = b""
        deadline = time.monotonic() + DEFAULT_TIMEOUT
        while not number.endswith(b"\n"):
            if time.monotonic() > deadline or xvfb.poll() is not None:
                raise StepFailed("Xvfb did not start")
            chunk = os.read(read, 16)
            if not chunk:
                raise StepFailed("Xvfb did not tell its display")
            number += chunk
        os.close(read)
        self.display = ":" + number.decode().strip()
        self.displays.append(self.display)

    def environment(self, home, settings, map_path, display):
        env = dict(os.environ)
        env.update({
            "DISPLAY": display, "QT_QPA_PLATFORM": "xcb",
            "ARVALE_HOME": home, "ARVALE_SETTINGS": settings,
            "ARVALE_WIDGET_MAP": map_path,
            "ARVALE_CODESITE_SOCKET": os.path.join(self.folder, "codesite.sock"),
            "XDG_RUNTIME_DIR": self.folder,
            "QT_SCALE_FACTOR": "1", "QT_AUTO_SCREEN_SCALE_FACTOR": "0",
            "QT_ACCESSIBILITY": "0", "NO_AT_BRIDGE": "1",
        })
        # In the sanitizer build: leaks of the system libraries under Qt are not ours.
        supp = os.path.join(os.path.dirname(os.path.abspath(__file__)), "lsan.supp")
        env["LSAN_OPTIONS"] = ":".join(filter(None, [os.environ.get("LSAN_OPTIONS"), "suppressions=" + supp]))
        env.pop("WAYLAND_DISPLAY", None)
        env.pop("SESSION_MANAGER", None)
        return env

    # -- programs -----------------------------------------------------------------
    def tool(self, name):
        return os.path.join(self.build, "tools", name)

    def app(self, name):
        return os.path.join(self.build, "apps", name)

    def home(self, name):
        """The base folder and settings folder of one program, made when missing."""
        home = os.path.join(self.folder, name, "home")
        settings = os.path.join(self.folder, name, "settings")
        os.makedirs(os.path.join(home, "Server"), exist_ok=True)
        os.makedirs(settings, exist_ok=True)
        return home, settings

    def start(self, program, name, args=(), home=None, settings=None, display=None):
        if home is None:
            home, settings = self.home(name)
        os.makedirs(os.path.join(self.folder, name), exist_ok=True)
        map_path = os.path.join(self.folder, name, "widgets.json")
        if os.path.exists(map_path):
            os.remove(map_path)
        log_path = os.path.join(self.folder, name, "program-%d.log" % len(self.programs))
        display = display or self.display
        with open(log_path, "w") as log:
            process = self.track(subprocess.Popen(
                [self.app(program)] + list(args), env=self.environment(home, settings, map_path, display),
                cwd=home, stdout=log, stderr=subprocess.STDOUT))
        started = Program(self, name, process, os.path.join(self.folder, name), map_path, log_path)
        started.display = display
        self.programs.append(started)
        return started

    def run_tool(self, name, *args, env=None):
        """Runs a tool over a practice's files to its end (LONG_TIMEOUT at most)."""
        try:
            return subprocess.run([self.tool(name)] + list(args), capture_output=True, text=True,
                                  env=env, timeout=LONG_TIMEOUT)
        except subprocess.TimeoutExpired:
            raise StepFailed("%s %s: not ended within %ss" % (name, " ".join(args), LONG_TIMEOUT))

    # -- waiting --------------------------------------------------------------------
    def wait(self, step, condition, timeout=None, program=None):
        deadline = time.monotonic() + (timeout or DEFAULT_TIMEOUT)
        while True:
            result = condition()
            if result:
                return result
            if program is not None and not program.running() and step != "%s ends" % program.name:
                raise StepFailed("%s: %s ended with %s while waiting" %
                                 (step, program.name, program.process.returncode))
            if time.monotonic() > deadline:
                extra = " (windows: %s)" % program.titles() if program else ""
                raise StepFailed("%s: not so within %ss%s" % (step, timeout or DEFAULT_TIMEOUT, extra))
            time.sleep(0.05)

    # -- looking ----------------------------------------------------------------------
    def screenshot(self, step):
        """The screen as the user sees it; with two screens, both side by side."""
        self.step_number += 1
        name = "%s-%02d-%s.png" % (self.scenario, self.step_number, step)
        path = os.path.join(self.shots, name)
        parts = []
        for number, display in enumerate(self.displays):
            part = path if len(self.displays) == 1 else os.path.join(self.folder, "screen-%d.png" % number)
            subprocess.run(["import", "-display", display, "-window", "root", part], check=True,
                           timeout=DEFAULT_TIMEOUT, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            parts.append(part)
        if len(parts) > 1:
            subprocess.run(["convert"] + parts + ["-bordercolor", "red", "-border", "2", "+append", path],
                           check=True, timeout=DEFAULT_TIMEOUT)
        return name

    # -- the mouse and the keyboard -------------------------------------------------------
    def xdotool(self, *args):
        env = dict(os.environ, DISPLAY=self.display)
        subprocess.run(["xdotool"] + [str(a) for a in args], check=True, env=env, timeout=DEFAULT_TIMEOUT)

    def x_window(self, title):
        """True when a window of that title is mapped, asked of the X server itself
        (for a program busy on its GUI thread, whose widget map then stands still)."""
        env = dict(os.environ, DISPLAY=self.display)
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", title], env=env,
                               capture_output=True, text=True, timeout=DEFAULT_TIMEOUT)
        return found.returncode == 0 and found.stdout.strip() != ""

    def click(self, widget_or_point, button=1, double=False):
        x, y = centre(widget_or_point) if isinstance(widget_or_point, dict) else widget_or_point
        self.xdotool("mousemove", "--sync", x, y)
        self.xdotool("click", "--repeat", 2 if double else 1, button)

    def keys(self, *names):
        self.xdotool("key", "--delay", 30, *names)

    def type(self, text):
        self.xdotool("type", "--delay", 15, text)

    def drag(self, start, end, over=None, program=None, steps=8):
        """Presses at `start`, moves in steps to `end` and releases there once `over`
        (when given) says the program sees the mouse there: a drop outline, a length."""
        (x0, y0), (x1, y1) = start, end
        self.xdotool("mousemove", "--sync", x0, y0)
        self.xdotool("mousedown", 1)
        for i in range(1, steps + 1):
            self.xdotool("mousemove", "--sync", x0 + (x1 - x0) * i // steps, y0 + (y1 - y0) * i // steps)
        if over is not None:
            try:
                self.wait("the program follows the drag", over, program=program)
            except StepFailed:
                self.xdotool("mouseup", 1)
                raise
        self.xdotool("mouseup", 1)


class Server:
    """arvale-server on loopback over a base folder, on three free ports."""

    def __init__(self, session, home, args=()):
        self.session = session
        self.home = home
        self.args = list(args)
        self.ports_file = os.path.join(session.folder, "server-ports.txt")
        self.log_path = os.path.join(session.folder, "server.log")
        # The server's own settings folder (ARVALE_SETTINGS), made at the start.
        self.settings = os.path.join(session.folder, "server-settings")
        self.process = None
        self.port_base = None

    def start(self, port_base=0):
        if os.path.exists(self.ports_file):
            os.remove(self.ports_file)
        os.makedirs(self.settings, exist_ok=True)
        env = dict(os.environ, ARVALE_SETTINGS=self.settings,
                   ARVALE_CODESITE_SOCKET=os.path.join(self.session.folder, "codesite.sock"))
        with open(self.ports_file, "w") as out, open(self.log_path, "a") as log:
            self.process = self.session.track(subprocess.Popen(
                [self.session.tool("arvale-server"), "--home", self.home, "--port-base", str(port_base)] + self.args,
                stdout=out, stderr=log, env=env))

        def port():
            if self.process.poll() is not None:
                raise StepFailed("arvale-server ended with %s" % self.process.returncode)
            with open(self.ports_file) as f:
                line = f.readline()
            return int(line) if line.endswith("\n") else None
        self.port_base = self.session.wait("arvale-server listens", port, LONG_TIMEOUT)
        return self.port_base

    def kill(self):
        self.session.end(self.process, signal.SIGKILL)

    def client_settings(self, settings):
        """The client's settings file naming this server (platform/FORMAT.md)."""
        with open(os.path.join(settings, "HKEY_CURRENT_USER.ini"), "w", encoding="utf-8") as f:
            f.write("; Arvale settings: HKEY_CURRENT_USER\n\n[Software\\Arvale\\Transport]\n"
                    '"ServerAddress"=sz:"127.0.0.1"\n"ServerName"=sz:""\n"PortBase"=int:%d\n' % self.port_base)


class HeldDownload:
    """A loopback relay in front of a server's three ports that passes requests and
    notifications through and holds the update download after its first `held_after`
    bytes until release() is called: the client's progress window then stays on the
    screen long enough to be seen."""

    def __init__(self, server_port_base, held_after=1 << 20):
        import socket
        import threading
        self.socket, self.threading = socket, threading
        self.target = server_port_base
        self.held_after = held_after
        self.gate = threading.Event()
        self.listeners = []
        self.port_base = None
        for _ in range(50):
            base = 20000 + int.from_bytes(os.urandom(2), "little") % 40000
            try:
                self.listeners = [self._listen(base + i) for i in range(3)]
                self.port_base = base
                break
            except OSError:
                for s in self.listeners:
                    s.close()
                self.listeners = []
        if self.port_base is None:
            raise StepFailed("no three free ports for the relay")
        for offset, listener in enumerate(self.listeners):
            threading.Thread(target=self._accept, args=(listener, offset), daemon=True).start()

    def _listen(self, port):
        s = self.socket.socket()
        s.setsockopt(self.socket.SOL_SOCKET, self.socket.SO_REUSEADDR, 1)
        s.bind(("127.0.0.1", port))
        s.listen(4)
        return s

    def _accept(self, listener, offset):
        while True:
            try:
                inner, _ = listener.accept()
            except OSError:
                return
            outer = self.socket.create_connection(("127.0.0.1", self.target + offset))
            self.threading.Thread(target=self._pump, args=(inner, outer, None), daemon=True).start()
            self.threading.Thread(target=self._pump, args=(outer, inner, offset == 2), daemon=True).start()

    def _pump(self, source, sink, hold):
        passed = 0
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    break
                if hold and passed + len(data) > self.held_after and not self.gate.is_set():
                    self.gate.wait(DEFAULT_TIMEOUT)
                sink.sendall(data)
                passed += len(data)
        except OSError:
            pass
        finally:
            for s in (source, sink):
                try:
                    s.shutdown(self.socket.SHUT_RDWR)
                except OSError:
                    pass

    def release(self):
        self.gate.set()

    def close(self):
        self.gate.set()
        for s in self.listeners:
            s.close()
