#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""The program's own cost beside a bare display pipeline, under Xvfb.

For each frame size it runs, on the same kind of live source,
  source   videotestsrc ... ! fakesink sync=true            (the source alone)
  velmora  velmora --yes --source "videotestsrc ..."
  bare     videotestsrc ... ! videoscale ! 320x240 ! videoconvert ! ximagesink
and prints each process's CPU over the measured seconds after a warm-up (from
/proc/PID/stat), its resident size (VmRSS), and its own cost: its CPU less the
source alone's. The three run at the same time, so that whatever else the
machine does weighs on all three alike (with --one-at-a-time they run one
after the other), and each size is measured --rounds times; the figures are
the medians of the rounds. Velmora's user-interface thread (its ticks and
paints) is also shown alone. Exits 1 when Velmora's own cost exceeds the bare
pipeline's at any size, or cannot be compared (an own cost below zero: the
machine's speed changed under the rounds).

At a size whose source alone takes a whole core (3840x2160 here) the source
thread delivers fewer frames than asked, and the bare pipeline's work, which
runs on that same thread, slows the source down instead of adding CPU: its own
cost then reads near zero. The frames each process handled would be the fair
measure there; the script prints the CPU figures as measured.

Usage: bench/own_cost.py [--velmora build/velmora] [--seconds 20] [--warm-up 3]
                         [--rounds 3] [--one-at-a-time]
                         [--sizes 640x480,1280x720,1920x1080,3840x2160]
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def source_description(width, height):
    return ("videotestsrc is-live=true pattern=ball ! "
            f"video/x-raw,format=BGR,width={width},height={height},framerate=30/1")


def cpu_seconds(pid, main_thread_only=False):
    """User plus system CPU time of a process so far: its threads included, or only its main
    thread (Velmora's user-interface thread, which runs its ticks and paints)."""
    path = f"/proc/{pid}/task/{pid}/stat" if main_thread_only else f"/proc/{pid}/stat"
    with open(path) as stat:
        # The command name may hold spaces; the fields after it are fixed.
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


def resident_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def start(command, env):
    """Starts command with its standard error in an unnamed temporary file (a pipe nobody
    reads could fill and stop the process)."""
    errors = tempfile.TemporaryFile(mode="w+")
    process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=errors)
    process.errors = errors
    return process


class EndedEarly(RuntimeError):
    pass


def ended_early(name, process):
    process.errors.seek(0)
    error = process.errors.read().strip()
    return EndedEarly(f"{name} ended early with {process.returncode}: {error[-300:]}")


def stop(process):
    process.terminate()
    try:
        process.wait(5)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
    process.errors.close()


def measure(commands, env, warm_up, seconds):
    """Runs the commands at the same time, and gives {name: (CPU in % of one core, resident
    MiB)} over the seconds after the warm-up; the processes are ended afterwards."""
    processes = {name: start(command, env) for name, command in commands.items()}
    try:
        time.sleep(warm_up)
        for name, process in processes.items():
            if process.poll() is not None:
                raise ended_early(name, process)
        start_cpu = {name: cpu_seconds(p.pid) for name, p in processes.items()}
        start_main = {name: cpu_seconds(p.pid, True) for name, p in processes.items()}
        begin = time.monotonic()
        time.sleep(seconds)
        end_cpu = {name: cpu_seconds(p.pid) for name, p in processes.items()}
        end_main = {name: cpu_seconds(p.pid, True) for name, p in processes.items()}
        elapsed = time.monotonic() - begin
        results = {}
        for name, process in processes.items():
            if process.poll() is not None:
                raise ended_early(name, process)
            results[name] = (100 * (end_cpu[name] - start_cpu[name]) / elapsed,
                             resident_kib(process.pid) / 1024,
                             100 * (end_main[name] - start_main[name]) / elapsed)
        return results
    finally:
        for process in processes.values():
            stop(process)


def median(values):
    ordered = sorted(values)
    middle = len(ordered) // 2
    if len(ordered) % 2:
        return ordered[middle]
    return (ordered[middle - 1] + ordered[middle]) / 2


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
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--one-at-a-time", action="store_true")
    args = parser.parse_args()
    for tool in ("Xvfb", "gst-launch-1.0"):
        if shutil.which(tool) is None:
            sys.exit(f"{tool} is needed")
    sizes = [tuple(int(v) for v in s.split("x")) for s in args.sizes.split(",")]

    server, display = start_xvfb()
    env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb")
    met = True
    try:
        together = "one after the other" if args.one_at_a_time else "at the same time"
        print(f"CPU in % of one core over {args.seconds:g} s after {args.warm_up:g} s, "
              f"the three {together}, median of {args.rounds} rounds; "
              "own = CPU - source alone")
        print(f"{'size':>10} {'process':>8} {'CPU %':>7} {'RSS MiB':>8} {'own %':>7}")
        for width, height in sizes:
            source = source_description(width, height)
            commands = {
                "source": ["gst-launch-1.0", "-q"] + (source + " ! fakesink sync=true").split(),
                "velmora": [args.velmora, "--yes", "--source", source],
                "bare": ["gst-launch-1.0", "-q"] +
                        (source + " ! videoscale ! video/x-raw,width=320,height=240 ! "
                         "videoconvert ! ximagesink").split(),
            }
            rounds = []
            failures = 0
            while len(rounds) < args.rounds:
                try:
                    if args.one_at_a_time:
                        results = {}
                        for name, command in commands.items():
                            results.update(measure({name: command}, env, args.warm_up,
                                                   args.seconds))
                    else:
                        results = measure(commands, env, args.warm_up, args.seconds)
                except EndedEarly as error:
                    # A process that could not start (an X server busy with the others, say)
                    # makes the round worthless, not the run: it is measured again.
                    failures += 1
                    print(f"{width}x{height}: round measured again: {error}", file=sys.stderr)
                    if failures > args.rounds:
                        raise
                    continue
                rounds.append(results)
            cpu = {name: median([r[name][0] for r in rounds]) for name in commands}
            rss = {name: median([r[name][1] for r in rounds]) for name in commands}
            own = {name: median([r[name][0] - r["source"][0] for r in rounds])
                   for name in commands}
            for name in commands:
                own_text = "" if name == "source" else f"{own[name]:7.2f}"
                print(f"{width}x{height:<5} {name:>8} {cpu[name]:7.2f} {rss[name]:8.1f} "
                      f"{own_text:>7}")
            for name in ("velmora", "bare"):
                each = " ".join(f"{r[name][0] - r['source'][0]:6.2f}" for r in rounds)
                print(f"{'':>10} {name:>8} own in each round: {each}")
            # The two processes' sources differ by up to a percent of a core; the ticks and paints
            # on Velmora's user-interface thread show without that noise.
            ui = median([r["velmora"][2] for r in rounds])
            print(f"{'':>10} velmora's user-interface thread alone: {ui:.2f}")
            # A process cannot cost less than its source: an own cost below zero says the
            # machine's speed changed under the rounds, and nothing is compared then.
            measurable = own["velmora"] >= 0 and own["bare"] >= 0
            size_met = measurable and own["velmora"] <= own["bare"]
            verdict = "" if size_met else "  MISSED"
            if not measurable:
                comparison = "(not measured: an own cost reads below zero)"
            elif own["bare"] > 0.05:
                comparison = f"= {own['velmora'] / own['bare']:.2f}"
            else:
                comparison = "(the bare pipeline's own cost reads zero)"
            print(f"{'':>10} velmora own / bare own {comparison} (target <= 1){verdict}")
            met = met and size_met
            sys.stdout.flush()
    finally:
        server.terminate()
        server.wait()
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())
