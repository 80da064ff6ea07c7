# SPDX-License-Identifier: GPL-2.0-or-later
"""What the processor-time measurements of bench/ share: a process's time on a processor,
thread by thread, and the end of a measured process."""

import glob
import subprocess


def thread_cpu_ns(pid):
    """{thread id: nanoseconds on a processor so far} for every thread of the process."""
    times = {}
    for path in glob.glob(f"/proc/{pid}/task/*/schedstat"):
        try:
            with open(path) as schedstat:
                times[path.split("/")[4]] = int(schedstat.read().split()[0])
        except (FileNotFoundError, ProcessLookupError):
            pass  # the thread ended meanwhile
    return times


def cpu_ns_between(before, after):
    """The time on a processor between two thread_cpu_ns readings: a thread that ended
    meanwhile adds nothing, one that started adds all it has."""
    return sum(t - before.get(tid, 0) for tid, t in after.items())


def stop(process):
    """Ends a measured process: SIGTERM, then SIGKILL after 5 s."""
    process.terminate()
    try:
        process.wait(5)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
