#!/usr/bin/python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""The processor time of a show on the demo scene with the key list on (or off), per build.

    bench/show_overlay_cpu.py [--reps N] [--no-key-list] [--cpu CORE] VELMORA...

Each run starts an Xvfb of its own (1920x1080) and `VELMORA --demo --yes --show
--show-overlays` pinned to CORE; the key list, which shows for the first seconds, is kept on
with F1 twice (or taken off with F1 once); the process's CPU is read over 6 s after 2 s. The
builds run one at a time, in a rotating order at each repetition; the script prints each
build's median and quartiles in percent of a core. Needs Xvfb and xdotool.

The process's CPU is the sum over its threads of each thread's time on a processor, read from
/proc/PID/task/*/schedstat at both ends (nanoseconds; a thread that ends meanwhile adds nothing, one
that starts adds all it has).
"""

import argparse
import os
import statistics
import subprocess
import sys
import time

from thread_cpu import cpu_ns_between, stop, thread_cpu_ns

WARM_UP_S = 2.0
MEASURED_S = 6.0


def start_xvfb(display, env):
    xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 10
    while subprocess.run(["xdotool", "getdisplaygeometry"], env=env, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL).returncode != 0:
        if time.monotonic() > deadline or xvfb.poll() is not None:
            xvfb.kill()
            xvfb.wait()
            raise RuntimeError("no Xvfb on " + display)
        time.sleep(0.05)
    time.sleep(2.0)  # a loaded machine's Xvfb may answer before its screens are set up
    return xvfb


def run_once(velmora, display, key_list, core):
    env = dict(os.environ, DISPLAY=display)
    env.pop("QT_QPA_PLATFORM", None)
    xvfb = start_xvfb(display, env)
    app = subprocess.Popen(["taskset", "-c", str(core), velmora, "--demo", "--yes", "--show",
                            "--show-overlays"], env=env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
    try:
        time.sleep(WARM_UP_S - 0.5)
        subprocess.run(["xdotool", "key"] + (["F1", "F1"] if key_list else ["F1"]), env=env,
                       check=False)
        time.sleep(0.5)
        before = thread_cpu_ns(app.pid)
        t0 = time.monotonic()
        time.sleep(MEASURED_S)
        after = thread_cpu_ns(app.pid)
        t1 = time.monotonic()
        if app.poll() is not None:
            raise RuntimeError("%s ended with %s" % (velmora, app.returncode))
        return cpu_ns_between(before, after) / 1e9 / (t1 - t0) * 100
    finally:
        stop(app)
        xvfb.terminate()
        xvfb.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--reps", type=int, default=7)
    parser.add_argument("--no-key-list", action="store_true")
    parser.add_argument("--cpu", type=int, default=10)
    parser.add_argument("velmora", nargs="+")
    args = parser.parse_args()
    results = {v: [] for v in args.velmora}
    display_number = 400 + os.getpid() % 400
    for rep in range(args.reps):
        shift = rep % len(args.velmora)
        for velmora in args.velmora[shift:] + args.velmora[:shift]:
            for attempt in range(5):
                display_number += 1
                try:
                    percent = run_once(velmora, ":%d" % display_number, not args.no_key_list,
                                       args.cpu)
                    break
                except RuntimeError as error:
                    print("again:", error, file=sys.stderr)
            else:
                sys.exit("no run of %s" % velmora)
            results[velmora].append(percent)
            print("%d %s %.1f %%" % (rep, velmora, percent), flush=True)
    for velmora, values in results.items():
        quartiles = statistics.quantiles(values, n=4) if len(values) > 1 else [values[0]] * 3
        print("%s: median %.1f %% of a core (quartiles %.1f to %.1f), %d runs" %
              (velmora, statistics.median(values), quartiles[0], quartiles[2], len(values)))


if __name__ == "__main__":
    main()
