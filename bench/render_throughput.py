#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Throughput of the offline render beside a decode-and-convert pipeline and ffmpeg.

Generates a 640x480 and a 1920x1080 H.264 clip, then times, for each clip, in one run:
  decode:     gst-launch-1.0 filesrc ! decodebin ! videoconvert ! video/x-raw,format=BGR ! fakesink
  decode-mt:  the same with videoconvert n-threads=0
  ffmpeg:     ffmpeg -i CLIP -vf scale=320:240 -f image2 DIR/f%05d.bmp   (bench/install-bench-deps)
  snapshots:  velmora --render ... --snapshots DIR/f%05d.bmp   (a BMP sequence)
  fakesink:   velmora --render ... --output fakesink
Every command is timed from its start to its end (start-up included), pinned to the same
cores (--cores), one at a time, the commands in a rotated order at every repetition; the
script prints frames per second as the median and quartiles over --repeat repetitions, and
each render's paired ratio to both decodes and to ffmpeg (its rate over theirs in the same
repetition) as the median and quartiles. Both BMP writers must write every frame. Exits 1
when a render is slower than either decode or ffmpeg by its median ratio.

    bench/render_throughput.py [--velmora build/velmora] [--frames 300] [--repeat 5]
                               [--cores 8,9] [--sizes 640x480,1920x1080]
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

from repetitions import quartiles


def timed(command, cores):
    start = time.monotonic()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   preexec_fn=lambda: os.sched_setaffinity(0, cores))
    return time.monotonic() - start


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--velmora", default=os.path.join(here, "..", "build", "velmora"))
    parser.add_argument("--frames", type=int, default=300)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--cores", default="8,9")
    parser.add_argument("--sizes", default="640x480,1920x1080")
    args = parser.parse_args()
    if shutil.which("ffmpeg") is None:
        sys.exit("ffmpeg is needed: bench/install-bench-deps")
    cores = {int(c) for c in args.cores.split(",")}

    met = True
    folder = tempfile.mkdtemp(prefix="velmora-bench-")
    try:
        for size in args.sizes.split(","):
            width, height = (int(v) for v in size.split("x"))
            clip = os.path.join(folder, f"clip{width}.mp4")
            # A ball moving over a plain background, so that the encoder has work in every
            # frame; 4:2:0, as cameras and phones record.
            subprocess.run(["gst-launch-1.0", "-q", "videotestsrc", "pattern=ball",
                            "background-color=0xff3060a0", "animation-mode=frames",
                            "num-buffers=%d" % args.frames, "!",
                            f"video/x-raw,format=I420,width={width},height={height},"
                            "framerate=30/1", "!",
                            "x264enc", "speed-preset=veryfast", "!", "mp4mux", "!",
                            "filesink", "location=" + clip], check=True)
            render = [args.velmora, "--render", "--source", clip, "--background", "first",
                      "--mode", "blue"]
            frames_dir = os.path.join(folder, "frames")

            def fresh(command):
                shutil.rmtree(frames_dir, ignore_errors=True)
                os.makedirs(frames_dir)
                return command

            runs = {
                "decode": lambda: ["gst-launch-1.0", "-q", "filesrc", "location=" + clip, "!",
                                   "decodebin", "!", "videoconvert", "!",
                                   "video/x-raw,format=BGR", "!", "fakesink"],
                "decode-mt": lambda: ["gst-launch-1.0", "-q", "filesrc", "location=" + clip,
                                      "!", "decodebin", "!", "videoconvert", "n-threads=0", "!",
                                      "video/x-raw,format=BGR", "!", "fakesink"],
                "ffmpeg": lambda: fresh(["ffmpeg", "-loglevel", "error", "-i", clip, "-vf",
                                         "scale=320:240", "-f", "image2",
                                         os.path.join(frames_dir, "f%05d.bmp")]),
                "snapshots": lambda: fresh(
                    render + ["--snapshots", os.path.join(frames_dir, "f%05d.bmp")]),
                "fakesink": lambda: render + ["--output", "fakesink"],
            }
            names = list(runs)
            seconds = {name: [] for name in names}
            for repetition in range(args.repeat):
                shift = repetition % len(names)
                for name in names[shift:] + names[:shift]:
                    seconds[name].append(timed(runs[name](), cores))
                    if name in ("snapshots", "ffmpeg") and \
                            len(os.listdir(frames_dir)) != args.frames:
                        sys.exit("%s wrote %d frames of %d" %
                                 (name, len(os.listdir(frames_dir)), args.frames))
            fps = {name: [args.frames / s for s in seconds[name]] for name in names}
            print(f"clip: {args.frames} frames, {width}x{height} H.264; {args.repeat} "
                  f"repetitions pinned to cores {args.cores}; fps median [quartiles]")
            for name in names:
                q1, q2, q3 = quartiles(fps[name])
                share = ""
                if name in ("snapshots", "fakesink"):
                    ratios = []
                    for other in ("decode", "decode-mt", "ffmpeg"):
                        low, ratio, high = quartiles(
                            [a / b for a, b in zip(fps[name], fps[other])])
                        ratios.append(f"{ratio:.2f}x [{low:.2f}, {high:.2f}] {other}")
                        met = met and ratio >= 1
                    share = "  " + ", ".join(ratios)
                print(f"{name:>10} {q2:8.1f} fps [{q1:7.1f}, {q3:7.1f}]{share}")
            sys.stdout.flush()
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())
