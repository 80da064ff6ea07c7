#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Throughput of the offline render beside a decode-only pipeline of the same clip.

Generates a 640x480 H.264 clip, then times, in one run and in turn, each of:
  decode:     gst-launch-1.0 filesrc ! decodebin ! videoconvert ! video/x-raw,format=BGR ! fakesink
  decode-mt:  the same with videoconvert n-threads=0, the conversion the render's reader uses
  snapshots:  velmora --render ... --snapshots DIR/f%05d.bmp   (a BMP sequence)
  fakesink:   velmora --render ... --output fakesink
and prints frames per second of each and the render's share of the decoder's rate. Every
command is timed from its start to its end (start-up included), best of --repeat runs.

    bench/render_throughput.py [--velmora build/velmora] [--frames 900] [--repeat 3]
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time


def timed(command, **kwargs):
    start = time.monotonic()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   **kwargs)
    return time.monotonic() - start


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--velmora", default=os.path.join(here, "..", "build", "velmora"))
    parser.add_argument("--frames", type=int, default=900)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()

    folder = tempfile.mkdtemp(prefix="velmora-bench-")
    try:
        clip = os.path.join(folder, "clip.mp4")
        # A moving ball over a moving pattern, so that the encoder has work in every frame.
        subprocess.run(["gst-launch-1.0", "-q", "videotestsrc", "pattern=ball",
                        "background-color=0xff3060a0", "animation-mode=frames",
                        "num-buffers=%d" % args.frames, "!",
                        "video/x-raw,width=640,height=480,framerate=30/1", "!",
                        "x264enc", "speed-preset=veryfast", "!", "mp4mux", "!",
                        "filesink", "location=" + clip], check=True)

        render = [args.velmora, "--render", "--source", clip, "--background", "first",
                  "--mode", "blue"]
        frames_dir = os.path.join(folder, "frames")

        def snapshots():
            shutil.rmtree(frames_dir, ignore_errors=True)
            os.makedirs(frames_dir)
            return render + ["--snapshots", os.path.join(frames_dir, "f%05d.bmp")]

        runs = {
            "decode": lambda: ["gst-launch-1.0", "-q", "filesrc", "location=" + clip, "!",
                               "decodebin", "!", "videoconvert", "!",
                               "video/x-raw,format=BGR", "!", "fakesink"],
            # The same with the conversion shared among the processors, as the render does it.
            "decode-mt": lambda: ["gst-launch-1.0", "-q", "filesrc", "location=" + clip, "!",
                                  "decodebin", "!", "videoconvert", "n-threads=0", "!",
                                  "video/x-raw,format=BGR", "!", "fakesink"],
            "snapshots": snapshots,
            "fakesink": lambda: render + ["--output", "fakesink"],
        }
        best = {name: None for name in runs}
        for _ in range(args.repeat):
            for name, command in runs.items():
                seconds = timed(command())
                if best[name] is None or seconds < best[name]:
                    best[name] = seconds
        written = len(os.listdir(frames_dir))
        if written != args.frames:
            sys.exit("the render wrote %d frames of %d" % (written, args.frames))

        fps = {name: args.frames / seconds for name, seconds in best.items()}
        print("clip: %d frames, 640x480 H.264; best of %d runs; %d processors"
              % (args.frames, args.repeat, os.cpu_count()))
        for name in runs:
            share = "" if name.startswith("decode") else "  %.2fx decode, %.2fx decode-mt" % (
                fps[name] / fps["decode"], fps[name] / fps["decode-mt"])
            print("%-10s %8.1f fps  %6.2f s%s" % (name, fps[name], best[name], share))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
