#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Times a command as a user meets it, whole process, for bench/compare.sh.

    time_runs.py RUNS COMMAND [ARGS...]      prints: MEDIAN_MS BEST_MS CPU_MEDIAN_MS
                                             (CPU: the process's user + system time)
    time_runs.py --inner RUNS COMMAND ...    the command prints its own milliseconds, one
                                             figure a run; prints the median and best of those

Standard output and standard error of the command go to /dev/null (in --inner, standard
output is read). A run that fails ends the script with its status.
"""
import os
import statistics
import subprocess
import sys
import time


def main():
    inner = sys.argv[1] == "--inner"
    args = sys.argv[2:] if inner else sys.argv[1:]
    runs, command = int(args[0]), args[1:]
    figures = []
    cpu = []
    for _ in range(runs):
        if inner:
            done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                  text=True)
            if done.returncode != 0:
                sys.exit(f"{command[0]} failed with status {done.returncode}")
            figures += [float(word) for word in done.stdout.split()]
            continue
        start = time.perf_counter()
        pid = os.posix_spawn(command[0], command, os.environ,
                             file_actions=[(os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0),
                                           (os.POSIX_SPAWN_OPEN, 2, os.devnull, os.O_WRONLY, 0)])
        _, status, usage = os.wait4(pid, 0)
        figures.append((time.perf_counter() - start) * 1000)
        cpu.append((usage.ru_utime + usage.ru_stime) * 1000)
        if os.waitstatus_to_exitcode(status) != 0:
            sys.exit(f"{command[0]} failed with status {os.waitstatus_to_exitcode(status)}")
    line = f"{statistics.median(figures):.2f} {min(figures):.2f}"
    print(f"{line} {statistics.median(cpu):.2f}" if cpu else line)


if __name__ == "__main__":
    main()
