#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""The program's own cost per frame beside a bare display pipeline's, one process at a time.

For each format and frame size the source is one test picture repeated live at 30 frames a
second, which costs next to nothing itself:
  videotestsrc num-buffers=1 ! video/x-raw,format=F,width=W,height=H,framerate=30/1
      ! imagefreeze is-live=true
and three kinds of process run on it:
  source   SOURCE ! fakesink sync=true                       (the source alone)
  velmora  velmora --yes --source "SOURCE"
  bare     SOURCE ! videoscale ! video/x-raw,width=320,height=240 ! videoconvert ! ximagesink
Only one process runs at a time, pinned to the same two cores (--cores), while an X server of
the script's own (Xvfb) runs pinned to a third (--xvfb-core). At every repetition the kinds run
in another order (rotated), so that a slow phase of the machine falls on each of them alike.
Each process is measured over --seconds after --warm-up: the CPU time of each of its threads
from /proc/PID/task/*/schedstat, summed, divided by the frames the source gave in that time
(30 a second). A kind's own cost is its CPU per frame less the source alone's in the same
repetition; the paired ratio is Velmora's own cost over the bare pipeline's in the same
repetition. The script prints, for every format and size, the median and the quartiles over the
repetitions of both own costs, of the paired ratio and of the resident size at the end (VmRSS),
and exits 1 when a median paired ratio exceeds 1.

Usage: bench/own_cost.py [--velmora build/velmora] [--formats BGR,YUY2,I420]
                         [--sizes 640x480,1280x720,1920x1080,3840x2160]
                         [--repetitions 7] [--warm-up 2] [--seconds 6]
                         [--cores 12,13] [--xvfb-core 14]
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

from repetitions import quartiles
from thread_cpu import cpu_ns_between, stop, thread_cpu_ns

FRAMES_PER_SECOND = 30
KINDS = ("source", "velmora", "bare")


def source_description(pixel_format, width, height):
    return (f"videotestsrc num-buffers=1 ! video/x-raw,format={pixel_format},width={width},"
            f"height={height},framerate={FRAMES_PER_SECOND}/1 ! imagefreeze is-live=true")


def commands_for(velmora, pixel_format, width, height):
    source = source_description(pixel_format, width, height)
    return {
        "source": ["gst-launch-1.0", "-q"] + (source + " ! fakesink sync=true").split(),
        "velmora": [velmora, "--yes", "--source", source],
        "bare": ["gst-launch-1.0", "-q"] +
                (source + " ! videoscale ! video/x-raw,width=320,height=240 ! videoconvert ! "
                 "ximagesink").split(),
    }


def resident_mib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


class EndedEarly(RuntimeError):
    pass


def measure(command, env, cores, warm_up, seconds):
    """Runs command pinned to cores; gives (CPU ms per frame, resident MiB) over the seconds
    after the warm-up. A thread that starts within the window counts from its start."""
    errors = tempfile.TemporaryFile(mode="w+")
    process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=errors,
                               preexec_fn=lambda: os.sched_setaffinity(0, cores))
    try:
        time.sleep(warm_up)
        if process.poll() is not None:
            errors.seek(0)
            raise EndedEarly(f"{command[0]} ended with {process.returncode}: "
                             f"{errors.read().strip()[-300:]}")
        before = thread_cpu_ns(process.pid)
        begin = time.monotonic()
        time.sleep(seconds)
        after = thread_cpu_ns(process.pid)
        elapsed = time.monotonic() - begin
        rss = resident_mib(process.pid)
        if process.poll() is not None:
            raise EndedEarly(f"{command[0]} ended with {process.returncode} while measured")
        used_ns = cpu_ns_between(before, after)
        frames = FRAMES_PER_SECOND * elapsed
        return used_ns / 1e6 / frames, rss
    finally:
        stop(process)
        errors.close()


def spread(values, digits=3):
    q1, q2, q3 = quartiles(values)
    return f"{q2:.{digits}f} [{q1:.{digits}f}, {q3:.{digits}f}]"


def start_xvfb(core):
    """A private X server pinned to core; gives (process, display)."""
    for number in range(90, 160):
        if os.path.exists(f"/tmp/.X{number}-lock"):
            continue
        display = f":{number}"
        server = subprocess.Popen(["Xvfb", display, "-screen", "0", "1280x1024x24", "-nolisten",
                                   "tcp"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                  preexec_fn=lambda: os.sched_setaffinity(0, {core}))
        time.sleep(1)
        if server.poll() is None:
            return server, display
    raise RuntimeError("no free X display")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--velmora", default="build/velmora")
    parser.add_argument("--formats", default="BGR,YUY2,I420")
    parser.add_argument("--sizes", default="640x480,1280x720,1920x1080,3840x2160")
    parser.add_argument("--repetitions", type=int, default=7)
    parser.add_argument("--warm-up", type=float, default=2)
    parser.add_argument("--seconds", type=float, default=6)
    parser.add_argument("--cores", default="12,13")
    parser.add_argument("--xvfb-core", type=int, default=14)
    args = parser.parse_args()
    for tool in ("Xvfb", "gst-launch-1.0"):
        if shutil.which(tool) is None:
            sys.exit(f"{tool} is needed")
    cores = {int(c) for c in args.cores.split(",")}
    cases = [(f, tuple(int(v) for v in s.split("x")))
             for f in args.formats.split(",") for s in args.sizes.split(",")]

    server, display = start_xvfb(args.xvfb_core)
    env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb")
    # results[case][kind]: one (ms per frame, MiB) per repetition
    results = {case: {kind: [] for kind in KINDS} for case in cases}
    try:
        for repetition in range(args.repetitions):
            order = KINDS[repetition % 3:] + KINDS[:repetition % 3]
            for case in cases:
                pixel_format, (width, height) = case
                commands = commands_for(args.velmora, pixel_format, width, height)
                for attempt in range(3):
                    try:
                        measured = {kind: measure(commands[kind], env, cores, args.warm_up,
                                                  args.seconds) for kind in order}
                        break
                    except EndedEarly as error:
                        print(f"{pixel_format} {width}x{height}: measured again: {error}",
                              file=sys.stderr)
                else:
                    raise RuntimeError(f"{pixel_format} {width}x{height} cannot be measured")
                for kind in KINDS:
                    results[case][kind].append(measured[kind])
            print(f"repetition {repetition + 1} of {args.repetitions} done", file=sys.stderr)
    finally:
        server.terminate()
        server.wait()

    print(f"CPU per frame over {args.seconds:g} s after {args.warm_up:g} s, one process at a "
          f"time on cores {args.cores} (Xvfb on {args.xvfb_core}), {args.repetitions} "
          "repetitions in rotating order; median [first quartile, third quartile]; "
          "own = CPU per frame - the source alone's in the same repetition")
    print(f"{'format':>6} {'size':>9} {'source ms':>22} {'velmora own ms':>22} "
          f"{'bare own ms':>22} {'own ratio':>22} {'velmora MiB':>20} {'bare MiB':>20}")
    met = True
    for case in cases:
        pixel_format, (width, height) = case
        r = results[case]
        source = [m[0] for m in r["source"]]
        own = {kind: [m[0] - s for m, s in zip(r[kind], source)] for kind in ("velmora", "bare")}
        ratio = [v / b if b > 0 else float("inf") for v, b in zip(own["velmora"], own["bare"])]
        median_ratio = quartiles(ratio)[1]
        verdict = "" if median_ratio <= 1 else "  MISSED"
        met = met and median_ratio <= 1
        print(f"{pixel_format:>6} {width:>4}x{height:<4} {spread(source):>22} "
              f"{spread(own['velmora']):>22} {spread(own['bare']):>22} {spread(ratio, 2):>22} "
              f"{spread([m[1] for m in r['velmora']], 1):>20} "
              f"{spread([m[1] for m in r['bare']], 1):>20}{verdict}")
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())
