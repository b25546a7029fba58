#!/usr/bin/env python3
"""measure.py <stderr-file> <command...>: runs the command with its output discarded and its
standard error kept in <stderr-file>, and prints "wall_ms cpu_ms peak_rss_kb" of its run.

Wall time counts from just before the command is started until it has ended. CPU time is the
user and system time the process used, which a machine busy with other work inflates far less
than wall time: it is the steadier figure when the benchmarks share the machine."""

import os
import subprocess
import sys
import time


def main():
    if len(sys.argv) < 3:
        sys.exit("usage: measure.py <stderr-file> <command...>")
    with open(sys.argv[1], "w") as err:
        start = time.perf_counter()
        child = subprocess.Popen(sys.argv[2:], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err)
        # wait4 gives this one child's usage; the process-wide children's totals would also hold
        # whatever the process that became this script had waited for before.
        _, status, usage = os.wait4(child.pid, 0)
        wall = (time.perf_counter() - start) * 1000
    child.returncode = os.waitstatus_to_exitcode(status)
    print(f"{wall:.1f} {(usage.ru_utime + usage.ru_stime) * 1000:.1f} {usage.ru_maxrss}")
    sys.exit(child.returncode)


if __name__ == "__main__":
    main()
