# SPDX-License-Identifier: GPL-2.0-or-later
"""The real velmora executable when its X server dies during a show with recordings.

The recordings are finished as at any other ending and read back complete (an MP4 whose end
was never written does not parse); the program reports its outputs as usual, adds one line
saying the display went away, leaves no process behind and ends with status 1. In the
sanitizer build the same run checks that nothing is used after it is destroyed: any report
would be a line of its own on standard error. While the device question is still open, nothing
has been recorded: no file, and only the line of the ending.

Run by CTest with /usr/bin/python3 and VELMORA_EXECUTABLE naming the program.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from outputs_e2e_test import HAVE_H264_DECODER, decode_frames, discover, dropped_counts

sys.path.insert(0, os.path.join(os.environ["VELMORA_SOURCE_DIR"], "scripts"))
import velmora_x11 as vx  # noqa: E402

EXECUTABLE = os.environ["VELMORA_EXECUTABLE"]
SLOW = float(os.environ.get("VELMORA_E2E_SLOWDOWN", "1"))
RECORDINGS = ("show.mp4", "show.webm")
LOST_LINE = "velmora: the display went away; the recordings are finished"


def qtdemux_reads(path):
    """Whether GStreamer's MP4 demuxer reads the whole file (no decoder needed)."""
    return subprocess.run(["gst-launch-1.0", "-q", "filesrc", "location=" + path, "!", "qtdemux",
                           "!", "fakesink"], capture_output=True, timeout=60).returncode == 0


class DisplayGoesAway(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="velmora-display-")
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)

    def path(self, *names):
        return os.path.join(self.folder, *names)

    def lose_display(self, args, window, shown_for):
        """Runs velmora with args on its own X server, ends the server shown_for seconds after
        the window titled window shows; the exit status, the log and how long the end took."""
        runtime = self.path("runtime")
        os.mkdir(runtime, 0o700)
        xvfb = vx.Xvfb()
        self.addCleanup(xvfb.close)
        env = xvfb.env()
        env["XDG_RUNTIME_DIR"] = runtime  # Qt would warn about a missing one
        app = vx.Velmora(EXECUTABLE, env, self.path("log.txt"), args=args, cwd=self.folder)
        self.addCleanup(app.kill)
        app.wait_window(window, 30 * SLOW)
        time.sleep(shown_for)
        xvfb.close()
        lost = time.monotonic()
        status = app.wait_exit(30 * SLOW)
        ended = time.monotonic() - lost
        self.assertEqual(app.session_processes(), [], "processes left behind")
        return status, app.log(), ended

    def test_the_recordings_are_finished_and_the_program_ends_with_1(self):
        args = ["--demo", "--yes"] + [a for name in RECORDINGS for a in ("--record", name)]
        status, log, ended = self.lose_display(args, vx.MAIN_TITLE, 3)
        self.assertEqual(status, 1, log)
        lines = log.splitlines()
        counts = dropped_counts(log)
        self.assertEqual(sorted(counts), sorted(RECORDINGS), log)
        # The closing report, then the one line of the ending; nothing else (no Qt warning,
        # no sanitizer report).
        self.assertEqual(lines[len(counts):], [LOST_LINE], log)
        self.assertLess(ended, 10 * SLOW)

        for name in RECORDINGS:
            with self.subTest(name):
                self.assertFalse(os.path.exists(self.path(name + ".part")))
                dropped, frames = counts[name]
                self.assertGreater(frames, 40, log)  # about 3 s of 30 ms ticks, slow or not
                if name.endswith(".mp4"):
                    self.assertTrue(qtdemux_reads(self.path(name)), name)
                    if not HAVE_H264_DECODER:
                        continue
                width, height, duration = discover(self.path(name))
                self.assertEqual((width, height), (320, 240))
                self.assertGreater(duration, 2.5)
                decoded = decode_frames(self.path(name), self.path(name + ".frames"))
                self.assertAlmostEqual(len(decoded), frames - dropped, delta=1)

    def test_while_the_device_question_is_open_it_ends_with_1_and_leaves_no_file(self):
        # Nothing was recorded yet: no file, no report, only the line of the ending.
        status, log, _ = self.lose_display(["--demo", "--record", "show.webm"],
                                           vx.DEVICE_QUESTION, 0.5)
        self.assertEqual((status, log.splitlines()), (1, [LOST_LINE]), log)
        self.assertEqual(sorted(os.listdir(self.folder)), ["log.txt", "runtime"])

if __name__ == "__main__":
    unittest.main()
