# SPDX-License-Identifier: GPL-2.0-or-later
"""Starts velmora many times on a frozen full-HD test picture and checks that every start ends
the orderly way.

Each start gets an X server of its own (Xvfb), runs `velmora --yes --source "videotestsrc
num-buffers=1 ... ! imagefreeze is-live=true"` in one of the given formats for a few seconds and
is ended with SIGTERM, which must end it with status 0. A start that ends any other way (a
signal such as SIGABRT, a non-zero status, no end within the deadline) is a failure: its
standard error and, when the process dumped one, its core file are kept in a folder of its own
under --keep, and a backtrace of every thread is read from the core with gdb when gdb is there.
The core is found in the start's folder when /proc/sys/kernel/core_pattern is a plain name such
as "core"; a core handler of the system (systemd-coredump, apport) keeps it instead.

Optional load: --load N busy loops, and --cpus pins the program and the loops to a few cores
(taskset), so that its threads compete for them; --nice N lowers the program's priority below
the loops'. --random-end sends the SIGTERM at a random moment of the run time, start-up included;
--one-display runs every start on one X server. --stall stops the whole program (SIGSTOP)
at a random moment of its first two seconds for 0.5 to 4 seconds and then lets it go on
(SIGCONT), as a loaded machine does to it: every wait with a deadline that was under way
expires at once, timers fall behind, and the live picture is late.

Usage: repeated_starts.py VELMORA_EXECUTABLE [--starts N] [--many] [--formats BGR,YUY2,I420]
       [--jobs J] [--load N] [--cpus LIST] [--nice N] [--seconds S] [--random-end]
       [--one-display] [--screen WxH] [--stall] [--keep FOLDER]
Exit status 0 when every start ended with status 0, 1 otherwise.
"""

import argparse
import os
import random
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import velmora_x11 as vx  # noqa: E402

SOURCE = ("videotestsrc num-buffers=1 pattern=ball ! video/x-raw,format=%s,width=1920,"
          "height=1080,framerate=30/1 ! imagefreeze is-live=true")
MANY_STARTS = 300


def pinned(command, cpus, niceness=0):
    if niceness:
        command = ["nice", "-n", str(niceness), *command]
    return ["taskset", "-c", cpus, *command] if cpus else command


def describe(status):
    if isinstance(status, str):
        return status
    if status is None:
        return "did not end"
    if status < 0:
        try:
            return "killed by %s" % signal.Signals(-status).name
        except ValueError:
            return "killed by signal %d" % -status
    return "status %d" % status


def backtrace(executable, core):
    if not shutil.which("gdb"):
        return "(gdb not found: no backtrace)\n"
    result = subprocess.run(
        ["gdb", "-batch", "-nx", "-ex", "thread apply all bt", executable, core],
        capture_output=True, text=True, timeout=300)
    return result.stdout + result.stderr


STALL_WITHIN_S = 2.0
STALL_LENGTH_S = (0.5, 4.0)


def stall_later(process):
    """Stops the process at a random moment of its first seconds for a while, then lets it go
    on; returns the timer thread and a text saying when and how long."""
    at = random.uniform(0.0, STALL_WITHIN_S)
    length = random.uniform(*STALL_LENGTH_S)

    def stall():
        try:
            process.send_signal(signal.SIGSTOP)
            threading.Event().wait(length)
        finally:
            if process.poll() is None:
                process.send_signal(signal.SIGCONT)

    timer = threading.Timer(at, stall)
    timer.start()
    return timer, "stopped at %.2f s for %.2f s" % (at, length)


def one_start(executable, fmt, seconds, cpus, keep, number, screen=(1024, 768), niceness=0,
              shared_display=None, stall=False):
    """Runs one start; returns (status, folder kept or None)."""
    work = tempfile.mkdtemp(prefix="velmora-start-")
    log_path = os.path.join(work, "stderr.txt")
    status = None
    ended_early = False
    xvfb = shared_display or vx.Xvfb(*screen)
    try:
        env = xvfb.env()
        env.setdefault("XDG_RUNTIME_DIR", work)
        # AddressSanitizer turns core files off unless told otherwise.
        asan = env.get("ASAN_OPTIONS", "")
        if "disable_coredump" not in asan:
            env["ASAN_OPTIONS"] = asan + (":" if asan else "") + "disable_coredump=0"
        with open(log_path, "wb") as log:
            process = subprocess.Popen(
                pinned([executable, "--yes", "--source", SOURCE % fmt], cpus, niceness), cwd=work,
                env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                start_new_session=True)
        stall_note = ""
        if stall:
            timer, stall_note = stall_later(process)
            # The run time is counted once the program goes on again.
            seconds += STALL_WITHIN_S + STALL_LENGTH_S[1]
        try:
            # Ending by itself, before the SIGTERM, is a failure whatever the status.
            status = process.wait(seconds)
            ended_early = True
        except subprocess.TimeoutExpired:
            process.send_signal(signal.SIGTERM)
            try:
                status = process.wait(30)
            except subprocess.TimeoutExpired:
                status = None
        finally:
            if stall:
                timer.cancel()
                timer.join()
            if process.poll() is None:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()
    finally:
        if xvfb is not shared_display:
            xvfb.close()
    cores = [f for f in os.listdir(work) if f == "core" or f.startswith("core.")]
    if status == 0 and not ended_early and not cores:
        shutil.rmtree(work, ignore_errors=True)
        return status, None
    folder = os.path.join(keep, "start-%04d-%s" % (number, fmt))
    shutil.rmtree(folder, ignore_errors=True)
    shutil.move(work, folder)
    with open(os.path.join(folder, "result.txt"), "w") as out:
        out.write("%s: %s%s%s\n" % (SOURCE % fmt, describe(status),
                                     " before SIGTERM" if ended_early else "",
                                     ", " + stall_note if stall_note else ""))
        for core in cores:
            out.write(backtrace(executable, os.path.join(folder, core)))
    return (status if not ended_early else "early %s" % describe(status)), folder


class Load:
    """Busy loops pinned to the given cores, ended when the object is closed."""

    def __init__(self, count, cpus):
        loop = [sys.executable, "-c", "while True: pass"]
        self.processes = [subprocess.Popen(pinned(loop, cpus)) for _ in range(count)]

    def close(self):
        for p in self.processes:
            p.kill()
            p.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("executable")
    parser.add_argument("--starts", type=int, default=10)
    parser.add_argument("--many", action="store_true", help="%d starts" % MANY_STARTS)
    parser.add_argument("--formats", default="BGR,YUY2,I420")
    parser.add_argument("--jobs", type=int, default=1, help="starts at the same time")
    parser.add_argument("--load", type=int, default=0, help="busy loops beside the starts")
    parser.add_argument("--cpus", default="", help="cores for taskset, such as 0-1")
    parser.add_argument("--seconds", type=float, default=3.0, help="run time of each start")
    parser.add_argument("--nice", type=int, default=0,
                        help="niceness of the program, so that the busy loops starve it")
    parser.add_argument("--one-display", action="store_true",
                        help="one X server for all starts instead of one each")
    parser.add_argument("--screen", default="1024x768", help="the X server's screen size")
    parser.add_argument("--random-end", action="store_true",
                        help="SIGTERM at a random moment of the run time, start-up included")
    parser.add_argument("--stall", action="store_true",
                        help="stop the program for 0.5-4 s at a random moment of its first 2 s")
    parser.add_argument("--keep", default=os.path.join(tempfile.gettempdir(), "velmora-starts"))
    args = parser.parse_args()
    starts = MANY_STARTS if args.many else args.starts
    formats = args.formats.split(",")
    screen = tuple(int(v) for v in args.screen.split("x"))
    executable = os.path.abspath(args.executable)
    os.makedirs(args.keep, exist_ok=True)
    # Every start inherits it: a core of any size (no preexec_fn, which threads make unsafe).
    resource.setrlimit(resource.RLIMIT_CORE, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))

    lock = threading.Lock()
    failures = []
    counts = {}
    queue = list(range(starts))

    def worker():
        while True:
            with lock:
                if not queue:
                    return
                n = queue.pop(0)
            fmt = formats[n % len(formats)]
            seconds = random.uniform(0.1, args.seconds) if args.random_end else args.seconds
            status, folder = one_start(executable, fmt, seconds, args.cpus, args.keep, n, screen,
                                       args.nice, shared_display, args.stall)
            with lock:
                key = (fmt, describe(status))
                counts[key] = counts.get(key, 0) + 1
                if folder:
                    failures.append(folder)
                    print("start %d (%s): %s, kept in %s" % (n, fmt, describe(status), folder),
                          flush=True)

    shared_display = vx.Xvfb(*screen) if args.one_display else None
    load = Load(args.load, args.cpus)
    try:
        threads = [threading.Thread(target=worker) for _ in range(max(1, args.jobs))]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    finally:
        load.close()
        if shared_display:
            shared_display.close()
    for (fmt, what), count in sorted(counts.items()):
        print("%-5s %-20s %d" % (fmt, what, count))
    print("%d starts, %d failed" % (starts, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
