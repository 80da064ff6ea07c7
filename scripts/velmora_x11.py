# SPDX-License-Identifier: GPL-2.0-or-later
"""Drives the real velmora program on a headless X server (Xvfb) the way a user would.

Used by scripts/run-demo (when there is no graphical session) and by the end-to-end test.
Needs Xvfb, xdotool and ImageMagick's import; reading pictures needs PIL (python3-pil), so run
it with /usr/bin/python3. Every wait polls with a deadline: nothing sleeps for a fixed time.
"""

import os
import signal
import subprocess
import time

# The main dialog's template: 183 x 205 dialog units. Control centres below are in dialog
# units and become pixels by the client area's size, whatever font the dialog got.
DIALOG_UNITS = (183, 205)
CONTROLS = {
    "run": (2 + 38 / 2, 165 + 8),
    "stop": (42 + 38 / 2, 165 + 8),
    "background": (82 + 38 / 2, 165 + 8),
    "snapshot": (122 + 38 / 2, 165 + 8),
    "end": (162 + 18 / 2, 165 + 8),
    "threshold": (19 + 21 / 2, 188 + 13 / 2),
    # Radio buttons: a point on the button's mark, at the left of its 8-unit-high box.
    "blue": (48 + 4, 191 + 4),
    "green": (107 + 4, 191 + 4),
    "translucent": (151 + 4, 191 + 4),
}
# The picture frame fills the top 160 dialog units over the dialog's whole width.
PICTURE_UNITS = (183, 160)

DEVICE_QUESTION = "このデバイスを使用しますか？"
MAIN_TITLE = "Velmora"


class DriverError(RuntimeError):
    pass


def wait_until(what, predicate, timeout, interval=0.05):
    """Polls predicate until it gives a true value, which it returns; raises after timeout."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise DriverError("timed out after %.0f s waiting for %s" % (timeout, what))
        time.sleep(interval)


class Xvfb:
    """A private X server on a free display, ended when the object is closed. More_screens
    adds X screens 1, 2, ... of the sizes given: separate displays, each with its own origin."""

    def __init__(self, width=1024, height=768, more_screens=()):
        read_fd, write_fd = os.pipe()
        screens = []
        for number, (w, h) in enumerate([(width, height), *more_screens]):
            screens += ["-screen", str(number), "%dx%dx24" % (w, h)]
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), *screens, "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        number = b""
        with os.fdopen(read_fd, "rb") as pipe:
            while not number.endswith(b"\n"):
                chunk = pipe.read(1)
                if not chunk:
                    self.close()
                    raise DriverError("Xvfb did not start")
                number += chunk
        self.display = ":" + number.decode().strip()

    def env(self, base=None):
        env = dict(os.environ if base is None else base)
        env["DISPLAY"] = self.display
        env["QT_QPA_PLATFORM"] = "xcb"
        env.pop("WAYLAND_DISPLAY", None)
        env.pop("XAUTHORITY", None)
        return env

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class Velmora:
    """One run of the program on an X display, in its own session so that nothing it starts
    can outlive the check for stray processes."""

    def __init__(self, executable, display_env, log_path, args=("--demo",), cwd=None):
        self.env = display_env
        self.log_path = log_path
        # Output goes to a file: a pipe that nobody reads could fill and stall the program.
        with open(log_path, "wb") as log:
            self.process = subprocess.Popen(
                [executable, *args], cwd=cwd, env=display_env, start_new_session=True,
                stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
        self.main = None

    def log(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode(errors="replace")

    # X tools ----------------------------------------------------------------------------

    def tool(self, *args, check=True):
        result = subprocess.run(list(args), env=self.env, capture_output=True, text=True,
                                timeout=30)
        if check and result.returncode != 0:
            raise DriverError("%s failed: %s" % (" ".join(args), result.stderr.strip()))
        return result.stdout

    def windows(self):
        """Visible top-level windows of the program: {window id: title}."""
        # --all: every condition must hold. By default xdotool takes a window that meets any
        # one of them, and with a name condition that is every named window on the display.
        out = self.tool("xdotool", "search", "--all", "--onlyvisible", "--pid",
                        str(self.process.pid), check=False)
        found = {}
        for line in out.split():
            name = self.tool("xdotool", "getwindowname", line, check=False).rstrip("\n")
            found[line] = name
        return found

    def wait_window(self, title, timeout):
        def find():
            self.check_running()
            for wid, name in self.windows().items():
                if name == title:
                    return wid
            return None
        return wait_until("a window titled %r" % title, find, timeout)

    def wait_window_gone(self, wid, timeout):
        wait_until("window %s to close" % wid,
                   lambda: self.process.poll() is not None or wid not in self.windows(),
                   timeout)

    def geometry(self, wid):
        values = {}
        for line in self.tool("xdotool", "getwindowgeometry", "--shell", wid).split():
            key, _, value = line.partition("=")
            values[key] = int(value)
        return values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]

    def screen_of(self, wid):
        """The X screen the window is on."""
        for line in self.tool("xdotool", "getwindowgeometry", "--shell", wid).split():
            key, _, value = line.partition("=")
            if key == "SCREEN":
                return int(value)
        raise DriverError("no screen for window %s" % wid)

    def check_running(self):
        if self.process.poll() is not None:
            raise DriverError("velmora ended early with status %d:\n%s" %
                              (self.process.returncode, self.log()))

    # User actions -----------------------------------------------------------------------

    def key(self, wid, key):
        """Gives the window the keyboard focus and presses key there."""
        self.tool("xdotool", "windowfocus", "--sync", wid, check=False)
        self.tool("xdotool", "key", "--clearmodifiers", key)

    def accept_device(self, timeout):
        """Answers the device question with the keyboard (Enter: the default button, Yes)."""
        box = self.wait_window(DEVICE_QUESTION, timeout)
        self.key(box, "Return")
        self.main = self.wait_window(MAIN_TITLE, timeout)
        return self.main

    def control_point(self, name):
        _, _, width, height = self.geometry(self.main)
        ux, uy = CONTROLS[name]
        return int(ux * width / DIALOG_UNITS[0]), int(uy * height / DIALOG_UNITS[1])

    def click(self, name):
        x, y = self.control_point(name)
        self.tool("xdotool", "mousemove", "--window", self.main, str(x), str(y),
                  "click", "1")

    def screenshot(self, path, wid=None):
        """Writes the window's picture (PNG) to path."""
        self.tool("import", "-window", wid or self.main, path)
        return path

    def picture_size(self):
        """Pixel size of the picture frame, from the dialog's client size."""
        _, _, width, height = self.geometry(self.main)
        return (int(PICTURE_UNITS[0] * width / DIALOG_UNITS[0]),
                int(PICTURE_UNITS[1] * height / DIALOG_UNITS[1]))

    # Ending -----------------------------------------------------------------------------

    def wait_exit(self, timeout):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise DriverError("velmora did not end within %.0f s" % timeout)

    def session_processes(self):
        """Pids still alive in the program's session (it leads a session of its own)."""
        sid = self.process.pid
        alive = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open("/proc/%s/stat" % entry) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            # fields[0] is the state, [3] the session id.
            if int(fields[3]) == sid and fields[0] != "Z":
                alive.append(int(entry))
        return alive

    def kill(self):
        if self.process.poll() is None:
            try:
                os.killpg(self.process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.process.wait()


def headless_demo(executable, folder):
    """The demo for a machine without a graphical session: runs `velmora --demo` on a private
    Xvfb for a few seconds, accepts the device with the keyboard, takes the empty room as the
    background, and once the figure stands in it saves a snapshot and a screenshot of the dialog
    into folder. Returns the program's exit status."""
    os.makedirs(folder, exist_ok=True)
    for stale in ("snap000.bmp", "velmora-demo.png"):
        if os.path.exists(os.path.join(folder, stale)):
            os.remove(os.path.join(folder, stale))
    with Xvfb() as xvfb:
        app = Velmora(os.path.abspath(executable), xvfb.env(),
                      os.path.join(folder, "velmora.log"), cwd=folder)
        try:
            app.accept_device(60)
            shown = time.monotonic()
            # The demo room is empty for its first two seconds; the figure stands in it from
            # the fourth to the seventh.
            time.sleep(0.3)
            app.click("background")
            time.sleep(max(0.0, shown + 5.0 - time.monotonic()))
            app.click("snapshot")
            snapshot = os.path.join(folder, "snap000.bmp")
            wait_until("the snapshot", lambda: os.path.exists(snapshot), 10)
            screenshot = app.screenshot(os.path.join(folder, "velmora-demo.png"))
            app.key(app.main, "Escape")
            status = app.wait_exit(30)
        except DriverError:
            print(app.log(), end="")
            raise
        finally:
            app.kill()
    print("Snapshot:   %s" % os.path.abspath(snapshot))
    print("Screenshot: %s" % os.path.abspath(screenshot))
    return status


if __name__ == "__main__":
    import sys

    if len(sys.argv) != 3:
        sys.exit("usage: velmora_x11.py VELMORA_EXECUTABLE OUTPUT_FOLDER")
    sys.exit(headless_demo(sys.argv[1], sys.argv[2]))
