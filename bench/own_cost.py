#!/usr/bin/env python3
"""The program's own cost beside a bare display pipeline, under Xvfb.

For each frame size it runs, one after the other, on the same live source
  source   videotestsrc ... ! fakesink sync=true            (the source alone)
  velmora  velmora --yes --source "videotestsrc ..."
  bare     videotestsrc ... ! videoscale ! 320x240 ! videoconvert ! ximagesink
and prints each process's CPU over the measured seconds after a warm-up (from
/proc/PID/stat), its resident size (VmRSS), and its own cost: its CPU less the
source alone's. Exits 1 when Velmora's own cost exceeds the bare pipeline's at
any size.

Usage: bench/own_cost.py [--velmora build/velmora] [--seconds 20] [--warm-up 3]
                         [--sizes 640x480,1280x720,1920x1080,3840x2160]
"""

import argparse
import os
import shutil
import subprocess
import sys
import time

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def source_description(width, height):
    return ("videotestsrc is-live=true pattern=ball ! "
            f"video/x-raw,format=BGR,width={width},height={height},framerate=30/1")


def cpu_seconds(pid):
    """User plus system CPU time of a process so far (its threads included)."""
    with open(f"/proc/{pid}/stat") as stat:
        # The command name may hold spaces; the fields after it are fixed.
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


def resident_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def measure(command, env, warm_up, seconds):
    """Runs command, and gives (CPU in % of one core, resident MiB) over the seconds after
    the warm-up; the process is ended afterwards."""
    process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    try:
        time.sleep(warm_up)
        if process.poll() is not None:
            raise RuntimeError(f"{command[0]} ended early with {process.returncode}")
        start_cpu, start = cpu_seconds(process.pid), time.monotonic()
        time.sleep(seconds)
        end_cpu, end = cpu_seconds(process.pid), time.monotonic()
        rss = resident_kib(process.pid) / 1024
        if process.poll() is not None:
            raise RuntimeError(f"{command[0]} ended early with {process.returncode}")
        return 100 * (end_cpu - start_cpu) / (end - start), rss
    finally:
        process.terminate()
        try:
            process.wait(5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def start_xvfb():
    """A private X server; gives (process, display)."""
    for number in range(90, 140):
        if os.path.exists(f"/tmp/.X{number}-lock"):
            continue
        display = f":{number}"
        server = subprocess.Popen(["Xvfb", display, "-screen", "0", "1280x1024x24", "-nolisten",
                                   "tcp"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(1)
        if server.poll() is None:
            return server, display
    raise RuntimeError("no free X display")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--velmora", default="build/velmora")
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--warm-up", type=float, default=3)
    parser.add_argument("--sizes", default="640x480,1280x720,1920x1080,3840x2160")
    args = parser.parse_args()
    for tool in ("Xvfb", "gst-launch-1.0"):
        if shutil.which(tool) is None:
            sys.exit(f"{tool} is needed")
    sizes = [tuple(int(v) for v in s.split("x")) for s in args.sizes.split(",")]

    server, display = start_xvfb()
    env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb")
    met = True
    try:
        print(f"CPU in % of one core over {args.seconds:g} s after {args.warm_up:g} s; "
              "own = CPU - source alone")
        print(f"{'size':>10} {'process':>8} {'CPU %':>7} {'RSS MiB':>8} {'own %':>7}")
        for width, height in sizes:
            source = source_description(width, height)
            runs = {
                "source": ["gst-launch-1.0", "-q"] + (source + " ! fakesink sync=true").split(),
                "velmora": [args.velmora, "--yes", "--source", source],
                "bare": ["gst-launch-1.0", "-q"] +
                        (source + " ! videoscale ! video/x-raw,width=320,height=240 ! "
                         "videoconvert ! ximagesink").split(),
            }
            results = {name: measure(cmd, env, args.warm_up, args.seconds)
                       for name, cmd in runs.items()}
            alone = results["source"][0]
            for name, (cpu, rss) in results.items():
                own = "" if name == "source" else f"{cpu - alone:7.2f}"
                print(f"{width}x{height:<5} {name:>8} {cpu:7.2f} {rss:8.1f} {own:>7}")
            velmora_own = results["velmora"][0] - alone
            bare_own = results["bare"][0] - alone
            ratio = velmora_own / bare_own if bare_own > 0 else float("inf")
            verdict = "" if velmora_own <= bare_own else "  MISSED"
            print(f"{'':>10} velmora own / bare own = {ratio:.2f} (target <= 1){verdict}")
            met = met and velmora_own <= bare_own
            sys.stdout.flush()
    finally:
        server.terminate()
        server.wait()
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())
