# SPDX-License-Identifier: GPL-2.0-or-later
"""The real velmora executable with outputs and the offline render.

Recordings in every container, read back with GStreamer: size, frame count and duration against
the run, and the frozen last picture against the snapshot taken while the show was stopped,
after SIGTERM, SIGINT and SIGHUP. Frames handed to a sink description, compared exactly with the
snapshot; a slow sink next to a recording. Bad outputs, stopped before the device question.
Recordings that fail (a file size limit, a full file system) keep the earlier file and fail the
program; an MP4 recording cut off by SIGKILL still plays.
The render: its summary and progress bar, its files and its exit status.

Run by CTest with /usr/bin/python3 (PIL) and VELMORA_EXECUTABLE naming the program.
"""

import os
import pty
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from PIL import Image, ImageChops, ImageStat

sys.path.insert(0, os.path.join(os.environ["VELMORA_SOURCE_DIR"], "scripts"))
import velmora_x11 as vx  # noqa: E402

EXECUTABLE = os.environ["VELMORA_EXECUTABLE"]
SLOW = float(os.environ.get("VELMORA_E2E_SLOWDOWN", "1"))
PLUGINS = "/usr/lib/x86_64-linux-gnu/gstreamer-1.0"
# The sanitizer build's tests run without libav, so without an H.264 decoder.
HAVE_H264_DECODER = subprocess.run(["gst-inspect-1.0", "avdec_h264"], capture_output=True,
                                   timeout=60).returncode == 0
# Mean difference per channel (0 ... 255) a lossy codec may leave at this size and bit rate.
CODEC_TOLERANCE = 4.0
# Runs a program with SIGXFSZ ignored and files limited to argv[1] bytes: a write past the
# limit then fails with EFBIG ("File too large"), as a full disk fails one.
FILE_SIZE_LIMIT = ("import os, resource, signal, sys\n"
                   "signal.signal(signal.SIGXFSZ, signal.SIG_IGN)\n"
                   "limit = int(sys.argv[1])\n"
                   "resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))\n"
                   "os.execv(sys.argv[2], sys.argv[2:])\n")


def discover(path):
    """Width, height and duration in seconds of a video file, from gst-discoverer."""
    out = subprocess.run(["gst-discoverer-1.0", path], capture_output=True, text=True,
                         timeout=60).stdout
    width = int(re.search(r"Width: (\d+)", out).group(1))
    height = int(re.search(r"Height: (\d+)", out).group(1))
    h, m, s = re.search(r"Duration: (\d+):(\d+):([\d.]+)", out).groups()
    return width, height, int(h) * 3600 + int(m) * 60 + float(s)


def decode_frames(path, folder):
    """Decodes every frame of a video file into PNG files in folder; their paths in order."""
    os.makedirs(folder)
    subprocess.run(["gst-launch-1.0", "-q", "filesrc", "location=" + path, "!", "decodebin",
                    "!", "videoconvert", "!", "video/x-raw,format=RGB", "!", "pngenc", "!",
                    "multifilesink", "location=" + os.path.join(folder, "%05d.png")],
                   check=True, capture_output=True, timeout=120)
    return [os.path.join(folder, name) for name in sorted(os.listdir(folder))]


def timestamps(path):
    """Presentation times in seconds of the video frames of a Matroska file."""
    out = subprocess.run(["gst-launch-1.0", "-v", "filesrc", "location=" + path, "!",
                          "matroskademux", "!", "identity", "silent=false", "!", "fakesink"],
                         capture_output=True, text=True, timeout=60).stdout
    found = re.findall(r"chain.*?pts: (\d+):(\d+):([\d.]+)", out)
    return [int(h) * 3600 + int(m) * 60 + float(s) for h, m, s in found]


def demuxed_frames(path):
    """Video frames qtdemux reads from an MP4 file, without decoding them."""
    out = subprocess.run(["gst-launch-1.0", "-v", "filesrc", "location=" + path, "!", "qtdemux",
                          "!", "fakesink", "silent=false"],
                         capture_output=True, text=True, timeout=60).stdout
    return len(re.findall(r"last-message = chain", out))


def load(path):
    with Image.open(path) as im:
        return im.convert("RGB")


def mean_difference(a, b):
    return sum(ImageStat.Stat(ImageChops.difference(a, b)).mean) / 3


def dropped_counts(log):
    """{output: (dropped, frames)} from the closing lines."""
    return {name: (int(d), int(n)) for name, d, n in
            re.findall(r"^velmora: (.+): (\d+) of (\d+) frames dropped$", log, re.M)}


class Folder(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="velmora-outputs-")

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def path(self, *names):
        return os.path.join(self.folder, *names)


class BadOutputs(Folder):
    def test_each_kind_is_one_line_and_status_2_and_leaves_no_file(self):
        # A plugin folder without x264enc: the .mp4 recording has no encoder.
        plugins = self.path("plugins")
        os.makedirs(plugins)
        for name in ("coreelements", "app", "videoconvertscale", "matroska", "vpx"):
            os.symlink(os.path.join(PLUGINS, "libgst%s.so" % name),
                       os.path.join(plugins, "libgst%s.so" % name))
        no_h264 = dict(os.environ, GST_PLUGIN_SYSTEM_PATH_1_0=plugins,
                       GST_REGISTRY=self.path("registry.bin"))
        work = self.path("work")
        os.makedirs(work)
        os.mkfifo(self.path("fifo.webm"))
        os.symlink(work, self.path("link"))
        cases = [
            (["--record", self.path("fifo.webm")], None, "a FIFO"),
            (["--record", "s.webm", "--record", "./s.webm"], None, "named twice"),
            (["--record", "s.mkv", "--record", self.path("link", "s.mkv")], None, "named twice"),
            (["--record", self.path("missing", "show.webm")], None, "does not exist"),
            (["--record", "show.xyz"], None, ".xyz"),
            (["--record", "show.mp4"], no_h264, "x264enc"),
            (["--output", "nosuchsink location=x"], None, "nosuchsink"),
            (["--output", "fakesink ! !"], None, "syntax"),
            (["--output", "v4l2sink device=" + self.path("no-device")], None, "no-device"),
            (["--record", "good.webm", "--output", "filesink location=%s" %
              self.path("missing", "x")], None, "missing"),
        ]
        for args, env, named in cases:
            with self.subTest(args):
                result = subprocess.run([EXECUTABLE, "--demo", *args], cwd=work, env=env,
                                        capture_output=True, text=True, timeout=60 * SLOW)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertEqual(result.stdout, "")
                lines = result.stderr.splitlines()
                self.assertEqual(len(lines), 1, result.stderr)
                self.assertTrue(lines[0].startswith("velmora: "), lines[0])
                self.assertIn(named, lines[0])
                self.assertEqual(os.listdir(work), [])


class LiveRun(Folder):
    """One `velmora --demo` run with outputs: shows for a while, is stopped, takes a snapshot
    of the frozen picture and is ended by a signal or a key."""

    def run_show(self, args, end, running=2.5, stopped=1.5, file_size_limit=None):
        """end: a signal to send, or a key to press in the main window."""
        command = [EXECUTABLE, "--demo", *args]
        if file_size_limit:
            command = [sys.executable, "-c", FILE_SIZE_LIMIT, str(file_size_limit), *command]
        with vx.Xvfb() as xvfb:
            app = vx.Velmora(command[0], xvfb.env(), self.path("log.txt"),
                             args=command[1:], cwd=self.folder)
            try:
                app.accept_device(30 * SLOW)
                shown = time.monotonic()
                time.sleep(running)
                app.click("stop")
                time.sleep(0.3)
                app.click("snapshot")
                vx.wait_until("the snapshot", lambda: os.path.exists(self.path("snap000.bmp")),
                              10)
                time.sleep(stopped)
                if isinstance(end, str):
                    app.key(app.main, end)
                else:
                    os.kill(app.process.pid, end)
                ended = time.monotonic()
                status = app.wait_exit(30 * SLOW)
                self.assertEqual(app.session_processes(), [])
            finally:
                app.kill()
        return status, ended - shown, app.log()


class Recording(LiveRun):
    def test_every_container_is_complete_after_each_signal_and_key(self):
        runs = [(signal.SIGTERM, ["show.webm", "show.mkv", "show.mp4", "show.avi"]),
                (signal.SIGINT, ["show.webm"]),
                (signal.SIGHUP, ["show.mp4"]),
                ("Escape", ["show.mkv"])]
        for end, files in runs:
            with self.subTest(end=str(end)):
                for name in os.listdir(self.folder):
                    shutil.rmtree(self.path(name)) if os.path.isdir(self.path(name)) \
                        else os.remove(self.path(name))
                args = [a for f in files for a in ("--record", f)]
                status, seconds, log = self.run_show(args, end)
                self.assertEqual(status, 0, log)
                counts = dropped_counts(log)
                snapshot = load(self.path("snap000.bmp"))
                for name in files:
                    with self.subTest(name):
                        self.assertFalse(os.path.exists(self.path(name + ".part")))
                        if name.endswith(".mp4") and not HAVE_H264_DECODER:
                            self.assertGreater(os.path.getsize(self.path(name)), 0)
                            continue
                        width, height, duration = discover(self.path(name))
                        self.assertEqual((width, height), (320, 240))
                        # The recording lasts from the first tick to the end, stopped time
                        # included; the first tick comes a little before the window shows.
                        self.assertGreater(duration, seconds - 0.3, log)
                        self.assertLess(duration, seconds + 1.0 * SLOW, log)
                        dropped, frames = counts[name]
                        decoded = decode_frames(self.path(name), self.path(name + ".frames"))
                        if name.endswith(".avi"):
                            # One frame rate: frames repeat to fill the stopped time.
                            self.assertAlmostEqual(len(decoded), duration * 100 / 3, delta=3)
                        else:
                            self.assertAlmostEqual(len(decoded), frames - dropped, delta=1)
                            # About one frame a tick while running (30 ms apart).
                            self.assertGreater(frames, (seconds - 1.8) / 0.030 * 0.7)
                        last = load(decoded[-1])
                        self.assertLess(mean_difference(last, snapshot), CODEC_TOLERANCE)


    def test_failed_recording_keeps_the_earlier_file_beside_its_part_and_fails_the_show(self):
        with open(self.path("show.avi"), "wb") as f:
            f.write(b"earlier")
        # Room for the snapshot (230 kB), not for a second of the recording (MJPEG, about
        # 20 kB a frame).
        status, _, log = self.run_show(["--record", "show.avi"], signal.SIGTERM,
                                       file_size_limit=300000)
        self.assertEqual(status, 1, log)
        self.assertIn("velmora: show.avi: recording failed (File too large); what was "
                      "recorded is in show.avi.part\n", log)
        with open(self.path("show.avi"), "rb") as f:
            self.assertEqual(f.read(), b"earlier")
        self.assertGreater(os.path.getsize(self.path("show.avi.part")), 0)

    def test_mp4_cut_off_by_sigkill_plays_up_to_its_last_fragment(self):
        with vx.Xvfb() as xvfb:
            app = vx.Velmora(EXECUTABLE, xvfb.env(), self.path("log.txt"),
                             args=["--demo", "--record", "show.mp4"], cwd=self.folder)
            try:
                app.accept_device(30 * SLOW)
                time.sleep(3)
                os.kill(app.process.pid, signal.SIGKILL)
                app.wait_exit(30 * SLOW)
            finally:
                app.kill()
        self.assertFalse(os.path.exists(self.path("show.mp4")))
        # Fragments of a second: at least the first one is complete (33 frames, fewer where a
        # slow build drops some); an MP4 without fragments has no index yet, and no frame.
        self.assertGreater(demuxed_frames(self.path("show.mp4.part")), 10, app.log())


class Sinks(LiveRun):
    def test_sink_frames_equal_the_snapshot_and_a_slow_sink_slows_no_tick(self):
        os.makedirs(self.path("a"))
        os.makedirs(self.path("b"))
        slow = "identity sleep-time=100000 ! fakesink"
        status, seconds, log = self.run_show([
            "--output", "pngenc ! multifilesink location=" + self.path("a", "%05d.png"),
            "--output", "pngenc ! multifilesink location=" + self.path("b", "%05d.png"),
            "--output", slow, "--record", "ticks.mkv"], signal.SIGTERM)
        self.assertEqual(status, 0, log)
        counts = dropped_counts(log)
        a = sorted(os.listdir(self.path("a")))
        b = sorted(os.listdir(self.path("b")))
        dropped_a, frames_a = counts["pngenc ! multifilesink location=" +
                                     self.path("a", "%05d.png")]
        self.assertEqual(len(a), frames_a - dropped_a)
        self.assertGreater(len(a), 0)
        snapshot = load(self.path("snap000.bmp"))
        # Read with PIL, not with the program's own decoder: the same picture, the same way up.
        self.assertEqual(load(self.path("a", a[-1])).tobytes(), snapshot.tobytes())
        # Each sink drops on its own, so the two are compared where neither dropped.
        if len(a) == len(b):
            for name in a[::10]:
                self.assertEqual(load(self.path("a", name)).tobytes(),
                                 load(self.path("b", name)).tobytes(), name)
        self.assertEqual(load(self.path("b", b[-1])).tobytes(), snapshot.tobytes())

        dropped, frames = counts[slow]
        self.assertGreater(dropped, frames // 2, "a frame every 100 ms of 30")
        times = timestamps(self.path("ticks.mkv"))
        running = [t1 - t0 for t0, t1 in zip(times, times[1:]) if t1 - t0 < 0.5]
        running.sort()
        self.assertAlmostEqual(running[len(running) // 2], 0.030, delta=0.006)


class Render(Folder):
    def setUp(self):
        super().setUp()
        # H.264 in MP4, as cameras and phones record; VP8 where no H.264 decoder is installed.
        encoder = ["x264enc", "!", "mp4mux"] if HAVE_H264_DECODER else ["vp8enc", "!", "webmmux"]
        self.clip = self.path("clip.mp4" if HAVE_H264_DECODER else "clip.webm")
        subprocess.run(["gst-launch-1.0", "-q", "videotestsrc", "pattern=ball", "num-buffers=20",
                        "!", "video/x-raw,width=640,height=480,framerate=25/1", "!", *encoder,
                        "!", "filesink", "location=" + self.clip],
                       check=True, timeout=60)

    def render(self, *args, stderr=subprocess.PIPE):
        return subprocess.run([EXECUTABLE, "--render", "--source", self.clip, *args],
                              cwd=self.folder, stderr=stderr, stdout=subprocess.PIPE,
                              text=True, timeout=120 * SLOW)

    def test_h264_clip_renders_every_frame_with_a_summary_line(self):
        result = self.render("--background", "first", "--mode", "green", "--snapshots",
                             "f%03d.bmp", "--record", "out.webm")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertRegex(result.stderr, r"^velmora: rendered 20 frames in [\d.]+ s "
                                        r"\([\d.]+ fps\)\n$")
        self.assertTrue(os.path.exists(self.path("f019.bmp")))
        self.assertFalse(os.path.exists(self.path("f020.bmp")))
        width, height, duration = discover(self.path("out.webm"))
        self.assertEqual((width, height), (320, 240))
        self.assertAlmostEqual(duration, 20 / 25, delta=0.1)
        frames = decode_frames(self.path("out.webm"), self.path("frames"))
        self.assertEqual(len(frames), 20)
        self.assertLess(mean_difference(load(frames[7]), load(self.path("f007.bmp"))),
                        CODEC_TOLERANCE)

    def test_progress_bar_on_a_terminal_ends_with_every_frame(self):
        master, slave = pty.openpty()
        try:
            result = self.render("--background", "first", "--mode", "blue", "--output",
                                 "fakesink", stderr=slave)
            os.close(slave)
            slave = -1
            text = b""
            while True:
                try:
                    chunk = os.read(master, 4096)
                except OSError:
                    break
                if not chunk:
                    break
                text += chunk
        finally:
            os.close(master)
            if slave >= 0:
                os.close(slave)
        self.assertEqual(result.returncode, 0, text)
        last = text.decode().replace("\r\n", "\n").split("\r")[-1]
        self.assertRegex(last, r"\[#+\] 20/20 frames +[\d.]+ fps +0:00 left")

    def test_full_file_system_keeps_the_earlier_file_and_names_the_part(self):
        # A file system of two pages of its own (the earlier file takes one), mounted in a
        # mount namespace of the render's own.
        small = self.path("small")
        os.makedirs(small)
        if subprocess.run(["unshare", "-rm", "mount", "-t", "tmpfs", "-o", "size=8k", "none",
                           small], capture_output=True).returncode != 0:
            self.skipTest("no file system of our own can be mounted here")
        script = ('mount -t tmpfs -o size=8k none small && printf earlier > small/show.webm && '
                  '{ "$@"; echo "status $?"; cat small/show.webm; echo; ls small; }')
        # A render that hangs is ended with everything it started.
        process = subprocess.Popen(
            ["unshare", "-rm", "sh", "-c", script, "sh", EXECUTABLE, "--render", "--source",
             self.clip, "--background", "first", "--mode", "blue", "--record",
             "small/show.webm"], cwd=self.folder, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, start_new_session=True)
        try:
            stdout, stderr = process.communicate(timeout=60 * SLOW)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.communicate()
            self.fail("the render did not end")
        stderr = stderr.decode(errors="replace")
        self.assertIn("velmora: small/show.webm: recording failed (No space left on device); "
                      "what was recorded is in small/show.webm.part\n", stderr)
        self.assertEqual(stdout.split(b"\n"),
                         [b"status 1", b"earlier", b"show.webm", b"show.webm.part", b""], stderr)

    def test_bad_inputs(self):
        with open(self.path("notes.txt"), "w") as f:
            f.write("not a video\n")
        cases = [
            (["--source", self.path("none.mp4")], "first", 1),
            (["--source", self.path("notes.txt")], "first", 1),
            ([], self.path("notes.txt"), 1),
            ([], self.path("none.png"), 1),
        ]
        for source, background, status in cases:
            with self.subTest(source=source, background=background):
                args = [EXECUTABLE, "--render"] + (source or ["--source", self.clip])
                result = subprocess.run(args + ["--background", background, "--mode", "blue",
                                                "--snapshots", "f%d.bmp"], cwd=self.folder,
                                        capture_output=True, text=True, timeout=60)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertRegex(result.stderr, r"^velmora: .+\n$")
                self.assertFalse(os.path.exists(self.path("f0.bmp")))
        result = self.render("--mode", "blue", "--snapshots", "f%d.bmp")
        self.assertEqual(result.returncode, 2)
        self.assertIn("--background", result.stderr.splitlines()[0])


if __name__ == "__main__":
    unittest.main()
