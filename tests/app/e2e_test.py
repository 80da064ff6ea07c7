# SPDX-License-Identifier: GPL-2.0-or-later
"""The real velmora executable, end to end.

Command line: --help, --version and --list-devices answer and exit; errors exit with 2.
Without a display: one line on standard error and exit status 1.
Under Xvfb: `velmora --demo` is answered with the keyboard, grabs the empty room as background,
shows the figure that walks in as a blue, a green and a translucent composite, saves snapshots
that are read back and compared with what the screen shows, and ends with Escape, leaving no
process behind. It ends with status 1 when capture cannot start (no camera, a source that cannot
be bound) and with 0 when the user declines the device. On an Xvfb with two separate X screens
of one name, --list-screens tells them apart and --show opens on the one asked for.

The demo scene repeats every 10 s: the room is empty for the first 2 s, the figure walks in,
stands in the middle from 4 s to 7 s, walks out and is gone from 9 s. The actions are timed from
the moment the main window shows, with half a second of margin or more; a machine too busy to
keep to a cycle's moments gets a second cycle. What the pictures must show does not depend on
the timing: the screen against the snapshot, and the modes against each other.

Run by CTest with /usr/bin/python3 (PIL) and VELMORA_EXECUTABLE naming the program.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from PIL import Image

sys.path.insert(0, os.path.join(os.environ["VELMORA_SOURCE_DIR"], "scripts"))
import velmora_x11 as vx  # noqa: E402

EXECUTABLE = os.environ["VELMORA_EXECUTABLE"]
# Sanitizer builds start and run several times slower.
SLOW = float(os.environ.get("VELMORA_E2E_SLOWDOWN", "1"))
TINT_BLUE = (124, 98, 232)  # red, green, blue
TINT_GREEN = (114, 223, 23)


def run(*args):
    return subprocess.run([EXECUTABLE, *args], capture_output=True, text=True, timeout=60 * SLOW)


class CommandLine(unittest.TestCase):
    def test_help_version_and_errors(self):
        result = run("--help")
        self.assertEqual(result.returncode, 0)
        self.assertTrue(result.stdout.startswith("Usage: velmora "), result.stdout)
        self.assertEqual(result.stderr, "")

        result = run("--version")
        self.assertEqual(result.returncode, 0)
        lines = result.stdout.splitlines()
        self.assertEqual(lines[0], "velmora " + os.environ["VELMORA_VERSION"])
        self.assertEqual(lines[1], "Copyright (C) 2026 The Velmora developers")
        self.assertTrue(lines[2].startswith("License GPL-2.0-or-later: "), lines[2])

        # A usage error is one line and the pointer to --help, never the whole help.
        for args in (["--frobnicate"], ["--demo", "--source"], ["stray"]):
            with self.subTest(args):
                result = run(*args)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stdout, "")
                lines = result.stderr.splitlines()
                self.assertEqual(len(lines), 2, result.stderr)
                self.assertTrue(lines[0].startswith("velmora: "), lines[0])
                self.assertEqual(lines[1], "Try 'velmora --help' for more information.")

    def test_an_answer_that_cannot_be_written_fails(self):
        for option in ("--help", "--version"):
            with self.subTest(option), open("/dev/full", "w") as full:
                result = subprocess.run([EXECUTABLE, option], stdout=full, stderr=subprocess.PIPE,
                                        text=True, timeout=60 * SLOW)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stderr,
                                 "velmora: write error: No space left on device\n")

    def test_list_devices_names_the_chosen_sources(self):
        result = run("--demo", "--source", "videotestsrc ! video/x-raw", "--list-devices")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, "Velmora demo\nvideotestsrc ! video/x-raw\n")


def free_x_display():
    """An X display name nothing serves: no socket file, no abstract socket, no lock."""
    with open("/proc/net/unix") as sockets:
        listening = sockets.read()
    for n in range(97, 400):
        socket = "/tmp/.X11-unix/X%d" % n
        if (not os.path.exists(socket) and not os.path.exists("/tmp/.X%d-lock" % n)
                and ("@" + socket + "\n") not in listening):
            return ":%d" % n
    raise RuntimeError("no free X display number")


def env_without_display(**settings):
    env = dict(os.environ)
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XAUTHORITY"):
        env.pop(name, None)
    env.update(settings)
    return env


class NoDisplay(unittest.TestCase):
    """Without a display the program says so in one line and fails, before Qt starts (which
    would abort); with one, or on a Qt platform that needs none, it starts."""

    def test_without_a_display_it_says_so_and_exits_with_1(self):
        free = free_x_display()
        with tempfile.TemporaryDirectory() as runtime:
            cases = [
                (env_without_display(), "(DISPLAY is not set)"),
                (env_without_display(DISPLAY=free), free),
                (env_without_display(DISPLAY=free, XDG_RUNTIME_DIR=runtime,
                                     WAYLAND_DISPLAY="wayland-5"), free),
            ]
            for env, named in cases:
                with self.subTest(named):
                    result = subprocess.run([EXECUTABLE, "--demo"], env=env, capture_output=True,
                                            text=True, timeout=60 * SLOW)
                    self.assertEqual(result.returncode, 1, result.stderr)
                    self.assertEqual(result.stderr, "velmora: cannot open display %s\n" % named)
                    self.assertEqual(result.stdout, "")

    def test_every_way_that_asks_for_screens_says_so_and_exits_with_1(self):
        # Qt would abort them (status 134): an autostart before the desktop is up.
        free = free_x_display()
        displays = [(env_without_display(), "(DISPLAY is not set)"),
                    (env_without_display(DISPLAY=free), free)]
        for args in (["--show"], ["--list-screens"], ["--yes", "--show"],
                     ["--demo", "--show=1"]):
            for env, named in displays:
                with self.subTest(args=args, display=named):
                    result = subprocess.run([EXECUTABLE, *args], env=env, capture_output=True,
                                            text=True, timeout=60 * SLOW)
                    self.assertEqual((result.returncode, result.stderr, result.stdout),
                                     (1, "velmora: cannot open display %s\n" % named, ""))

    def assert_starts(self, env):
        app = subprocess.Popen([EXECUTABLE, "--demo"], env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, start_new_session=True)
        try:
            time.sleep(2 * SLOW)
            self.assertIsNone(app.poll(), app.stderr.read().decode() if app.poll() else "")
        finally:
            if app.poll() is None:
                os.killpg(app.pid, 15)
            status = app.wait(30)
            app.stderr.close()
        # The device question is still open: the signal answers it No and the program ends the
        # orderly way, with status 0.
        self.assertEqual(status, 0)

    def test_a_display_or_a_platform_that_needs_none_lets_it_start(self):
        self.assert_starts(env_without_display(QT_QPA_PLATFORM="offscreen"))
        with vx.Xvfb() as xvfb:
            self.assert_starts(env_without_display(DISPLAY=xvfb.display))


def load(path):
    with Image.open(path) as im:
        return im.convert("RGB")


def sleep_until(moment, late_by):
    """Sleeps until moment; False when it has already passed by more than late_by seconds."""
    delay = moment - time.monotonic()
    if delay < -late_by:
        return False
    time.sleep(max(0.0, delay))
    return True


def diff_pixels(a, b):
    return [i for i, (p, q) in enumerate(zip(a.getdata(), b.getdata())) if p != q]


class DemoUnderXvfb(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="velmora-e2e-")
        self.passed = False
        self.xvfb = vx.Xvfb()
        self.addCleanup(self.xvfb.close)

    def tearDown(self):
        # A failed run keeps its snapshots, screenshots and log for a look.
        if self.passed:
            shutil.rmtree(self.folder, ignore_errors=True)
        else:
            print("kept %s" % self.folder, file=sys.stderr)

    def start(self, *args):
        app = vx.Velmora(EXECUTABLE, self.xvfb.env(), os.path.join(self.folder, "log.txt"),
                         args=args, cwd=self.folder)
        self.addCleanup(app.kill)
        return app

    def finish(self, app, expected_status=0):
        status = app.wait_exit(20 * SLOW)
        self.assertEqual(status, expected_status, app.log())
        self.assertEqual(app.session_processes(), [], "processes left behind")

    def snapshot(self, app):
        """Stops the ticks and saves the next snapshot; returns its picture."""
        app.click("stop")
        app.click("snapshot")
        path = os.path.join(self.folder, "snap%03d.bmp" % self.snapshots)
        self.snapshots += 1
        vx.wait_until(path, lambda: os.path.exists(path) and os.path.getsize(path) == 230454,
                      10 * SLOW)
        snapshot = load(path)
        self.assertEqual(snapshot.size, (320, 240))
        return snapshot

    def check_screen_shows(self, app, snapshot):
        """The picture area of a screenshot is exactly the snapshot, cut to the frame."""
        screenshot = load(app.screenshot(os.path.join(self.folder, "screen.png")))
        width, height = app.picture_size()
        box = (0, 0, min(width, 320), min(height, 240))
        wrong = diff_pixels(screenshot.crop(box), snapshot.crop(box))
        self.assertEqual(len(wrong), 0, "%d pixels of the picture area differ" % len(wrong))

    def one_cycle(self, app, start):
        """Background while the room is empty, then the three modes while the figure stands.
        Returns None, or why this cycle's pictures do not show what they should."""
        if not sleep_until(start + 0.3, late_by=1.0):
            return "too late for the empty room"
        app.click("background")
        if not sleep_until(start + 4.3, late_by=0.5):
            return "too late for the standing figure"
        blue = self.snapshot(app)
        app.click("green")
        app.click("run")
        time.sleep(0.3)  # some ticks in the new mode
        green = self.snapshot(app)
        app.click("translucent")
        app.click("run")
        time.sleep(0.3)
        translucent = self.snapshot(app)
        late = time.monotonic() > start + 6.9
        self.check_screen_shows(app, translucent)
        if late:
            return "the figure may have walked on"

        # Where the figure stands, blue and green composites differ by half the difference of
        # the tints (rounded down on each side); everywhere else both are the room itself.
        figure = diff_pixels(blue, green)
        if len(figure) < 2000:
            return "no figure in the composite (%d pixels)" % len(figure)
        b, g, t = blue.getdata(), green.getdata(), translucent.getdata()
        tinted = 0
        for i in figure:
            dr, dg, db = (b[i][k] - g[i][k] for k in range(3))
            tinted += dr == 5 and dg in (-63, -62) and db in (104, 105)
        if tinted / len(figure) < 0.95:
            return "the figure is not the two tints' mix (%d of %d)" % (tinted, len(figure))
        room = [i for i in range(len(b)) if b[i] == g[i]]
        if sum(t[i] == b[i] for i in room) / len(room) < 0.99:
            return "the room changed in translucent mode"
        if sum(t[i] != b[i] and t[i] != g[i] for i in figure) / len(figure) < 0.95:
            return "the translucent figure is a tint"
        return None

    def test_demo_shows_the_figure_in_each_mode(self):
        app = self.start("--demo")
        app.accept_device(30 * SLOW)
        self.snapshots = 0
        start = time.monotonic()  # about when the demo's first frame came
        # A busy machine may miss a cycle's moments; the next cycle gets a second chance.
        reasons = []
        for cycle in range(2):
            reason = self.one_cycle(app, start + 10 * cycle)
            if reason is None:
                break
            reasons.append(reason)
            app.click("blue")
            app.click("run")
        self.assertLess(len(reasons), 2, "; ".join(reasons))

        app.key(app.main, "Escape")
        self.finish(app)
        self.passed = True

    def test_lock_camera_and_mains_leave_the_demo_alone_with_one_line(self):
        app = self.start("--demo", "--lock-camera", "--mains", "50")
        app.accept_device(30 * SLOW)
        app.click("background")
        app.click("background")
        app.key(app.main, "Escape")
        self.finish(app)
        said = [line for line in app.log().splitlines() if "settings" in line]
        self.assertEqual(said, ['velmora: "Velmora demo" is not a V4L2 camera; its settings '
                                'are left as they are'], app.log())
        self.passed = True

    def test_return_twice_at_start_stops_the_show_and_the_program_runs_on(self):
        # The focus starts on ストップ, which disables itself and keeps the focus: the second
        # Return is on a disabled push button and does nothing.
        app = self.start("--demo")
        app.accept_device(30 * SLOW)
        app.key(app.main, "Return")
        app.key(app.main, "Return")
        time.sleep(1 * SLOW)
        app.check_running()
        app.key(app.main, "Escape")
        self.finish(app)
        self.passed = True

    def decoy(self, title):
        """Another program's window titled like one of Velmora's, shown before Velmora
        starts: the driver must never take it for the program's."""
        other = subprocess.Popen(["xmessage", "-title", title, "another program"],
                                 env=self.xvfb.env(), stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        self.addCleanup(other.wait)
        self.addCleanup(other.kill)
        vx.wait_until("the other program's window", lambda: subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--name", "^%s$" % title],
            env=self.xvfb.env(), capture_output=True).stdout, 10 * SLOW)

    def test_without_a_camera_the_message_is_answered_and_the_program_ends(self):
        if run("--list-devices").stdout:
            self.skipTest("this machine has a camera")
        self.decoy("ERROR")
        app = self.start()
        box = app.wait_window("ERROR", 30 * SLOW)
        app.key(box, "Return")
        self.finish(app, 1)
        self.passed = True

    def test_a_bind_failure_ends_with_status_1_and_declining_with_0(self):
        cases = [
            ("bind fails", ("--source", "/dev/video99"),
             [(vx.DEVICE_QUESTION, "Return"), ("ERROR", "Return")], 1),
            ("declined", ("--demo",), [(vx.DEVICE_QUESTION, "Escape")], 0),
        ]
        for what, args, answers, status in cases:
            with self.subTest(what):
                app = self.start(*args)
                for title, key in answers:
                    app.key(app.wait_window(title, 30 * SLOW), key)
                self.finish(app, status)
        self.passed = True


class TwoXScreens(unittest.TestCase):
    """Separate X screens (each its own display, origin 0,0, both named "screen" by Xvfb):
    the screens are listed apart, and the show window is made on the X screen asked for, with
    the operator's line in the main window's title."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="velmora-e2e-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.xvfb = vx.Xvfb(1280, 720, more_screens=[(1920, 1080)])
        self.addCleanup(self.xvfb.close)

    def test_the_show_opens_on_the_x_screen_asked_for(self):
        result = subprocess.run([EXECUTABLE, "--list-screens"], env=self.xvfb.env(),
                                capture_output=True, text=True, timeout=60 * SLOW)
        self.assertEqual((result.returncode, result.stdout),
                         (0, "1: screen:0 1280x720+0+0\n2: screen:1 1920x1080+0+0\n"))
        cases = (("screen:1", 1, (1920, 1080), ("--record", "show.webm"), " · REC show.webm"),
                 ("1", 0, (1280, 720), (), ""))
        for screen, number, size, more, recording in cases:
            with self.subTest(screen):
                app = vx.Velmora(EXECUTABLE, self.xvfb.env(), os.path.join(self.folder, "log"),
                                 args=("--demo", "--yes", "--show=" + screen, *more),
                                 cwd=self.folder)
                self.addCleanup(app.kill)
                show = app.wait_window("Velmora — show", 30 * SLOW)
                self.assertEqual(app.screen_of(show), number)
                vx.wait_until("the show full screen",
                              lambda: app.geometry(show)[2:] == size, 10 * SLOW)
                main = app.wait_window("Velmora — 閾値 200 · blue" + recording, 10 * SLOW)
                self.assertEqual(app.screen_of(main), 0, "the operator's window stays")
                app.process.terminate()
                self.assertEqual(app.wait_exit(20 * SLOW), 0, app.log())


if __name__ == "__main__":
    unittest.main()
