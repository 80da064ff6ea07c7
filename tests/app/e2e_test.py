"""The real velmora executable, end to end.

Command line: --help, --version and --list-devices answer and exit; errors exit with 2.
Under Xvfb: `velmora --demo` is answered with the keyboard, grabs the empty room as background,
shows the figure that walks in as a blue, a green and a translucent composite, saves snapshots
that are read back and compared with what the screen shows, and ends with Escape, leaving no
process behind.

The demo scene repeats every 10 s: the room is empty for the first 2 s, the figure walks in,
stands in the middle from 4 s to 7 s, walks out and is gone from 9 s. The checks are timed from
the moment the main window shows, with half a second of margin each side, and the pictures
themselves prove that they were taken at the right moments.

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
        self.assertEqual((result.returncode, result.stdout), (0, "Velmora ｱﾌﾟﾘｹｰｼｮﾝ 1.0.0.1\n"))

        for args in (["--frobnicate"], ["--demo", "--source"], ["stray"]):
            with self.subTest(args):
                result = run(*args)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stdout, "")
                lines = result.stderr.splitlines()
                self.assertTrue(lines[0].startswith("velmora: "), lines[0])
                self.assertTrue(lines[1].startswith("Usage: "), result.stderr)

    def test_list_devices_names_the_chosen_sources(self):
        result = run("--demo", "--source", "videotestsrc ! video/x-raw", "--list-devices")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, "Velmora demo\nvideotestsrc ! video/x-raw\n")


def load(path):
    with Image.open(path) as im:
        return im.convert("RGB")


class Shot:
    """A snapshot file and a screenshot taken while the ticks were stopped."""

    def __init__(self, snapshot, screenshot):
        self.snapshot = snapshot
        self.screenshot = screenshot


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

    def finish(self, app):
        status = app.wait_exit(20 * SLOW)
        self.assertEqual(status, 0, app.log())
        self.assertEqual(app.session_processes(), [], "processes left behind")

    def shot(self, app, number):
        """Stops the ticks, saves snapshot `number` and a screenshot; checks that the picture
        area shows exactly the saved composite."""
        app.click("stop")
        app.click("snapshot")
        path = os.path.join(self.folder, "snap%03d.bmp" % number)
        vx.wait_until(path, lambda: os.path.exists(path) and os.path.getsize(path) == 230454,
                      10 * SLOW)
        screenshot = load(app.screenshot(os.path.join(self.folder, "screen%d.png" % number)))
        snapshot = load(path)
        self.assertEqual(snapshot.size, (320, 240))
        width, height = app.picture_size()
        box = (0, 0, min(width, 320), min(height, 240))
        wrong = diff_pixels(screenshot.crop(box), snapshot.crop(box))
        self.assertEqual(len(wrong), 0, "%d pixels of the picture area differ from %s"
                         % (len(wrong), path))
        return snapshot

    def wait_phase(self, t0, seconds):
        delay = t0 + seconds - time.monotonic()
        if delay < 0:
            self.fail("too late for the demo's timing by %.1f s" % -delay)
        time.sleep(delay)

    def test_demo_shows_the_figure_in_each_mode(self):
        app = self.start("--demo")
        app.accept_device(30 * SLOW)
        t0 = time.monotonic()
        self.wait_phase(t0, 0.3)
        app.click("background")  # the empty room
        self.wait_phase(t0, 4.6)
        blue = self.shot(app, 0)

        app.click("green")
        app.click("run")
        self.wait_phase(t0, 5.4)
        green = self.shot(app, 1)

        app.click("translucent")
        app.click("run")
        self.wait_phase(t0, 6.0)
        translucent = self.shot(app, 2)

        # Where the figure stands, blue and green composites differ by half the difference of
        # the tints (rounded down on each side); everywhere else both are the room itself.
        figure = diff_pixels(blue, green)
        self.assertGreater(len(figure), 2000, "no figure in the composite")
        b, g, t = blue.getdata(), green.getdata(), translucent.getdata()
        tinted = 0
        for i in figure:
            dr, dg, db = (b[i][k] - g[i][k] for k in range(3))
            tinted += dr == 5 and dg in (-63, -62) and db in (104, 105)
        self.assertGreater(tinted / len(figure), 0.95, "the figure is not the two tints' mix")
        room = [i for i in range(len(b)) if b[i] == g[i]]
        same = sum(t[i] == b[i] for i in room)
        self.assertGreater(same / len(room), 0.99, "the room changed in translucent mode")
        self.assertGreater(sum(t[i] != b[i] and t[i] != g[i] for i in figure) / len(figure),
                           0.95, "the translucent figure is a tint")

        app.key(app.main, "Escape")
        self.finish(app)
        self.passed = True

    def test_without_a_camera_the_message_is_answered_and_the_program_ends(self):
        if run("--list-devices").stdout:
            self.skipTest("this machine has a camera")
        app = self.start()
        box = app.wait_window("ERROR", 30 * SLOW)
        app.key(box, "Return")
        self.finish(app)
        self.passed = True


if __name__ == "__main__":
    unittest.main()
