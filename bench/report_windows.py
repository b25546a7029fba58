#!/usr/bin/env python3
"""Writes the section "## A Windows desk under Wine" of docs/PERFORMANCE.md from what
scripts/bench-windows.sh measured: the Windows program's start-up on the server against the same
program on a file, in pairs."""

import argparse
import statistics

from reporting import load_programs, pair_ratios, spread

STORES = {"file": "file", "server": "server, loopback"}


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--results", required=True)
    p.add_argument("--small", type=int, required=True)
    p.add_argument("--large", type=int, required=True)
    p.add_argument("--wine", required=True)
    p.add_argument("--server-version", required=True)
    p.add_argument("--load-before", required=True)
    p.add_argument("--load-after", required=True)
    a = p.parse_args()
    rounds, runs, builds = load_programs(f"{a.results}/programs.txt", lambda g, r: r,
                                         lambda label, size, mode: (label, size))
    out = []
    w = out.append
    w("## A Windows desk under Wine")
    w("")
    w("The Windows build's program (`quelmora-bench.exe`, the program with the hook that ends it once its "
      "grid has first painted, cross-built as `scripts/windows.sh` builds the shipped one) started under "
      f"{a.wine} on Xvfb, from a folder laid out as the installer lays it out, on a register in a file "
      f"and on a server register over loopback (PostgreSQL {a.server_version}, the tests' throwaway "
      f"server, no TLS on loopback), {a.small:,} and {a.large:,} passengers. The four programs ran "
      "interleaved, round after round, with the Wine server kept running between them as on a desk "
      "where Windows is up; wall time from start to end of the process (`bench/measure.py`). The pairs "
      "are the ratio of two runs of one round. Wine's own start (loading its DLLs, the window system's "
      "bridge to X) is in every figure alike.")
    w("")
    w(f"Load average (1, 5, 15 min) before the run: {a.load_before}; after it: {a.load_after}, on 2 cores; "
      f"other people's compilers were running as {sum(1 for b in builds if b)} of the {len(builds)} "
      "start-ups began.")
    w("")
    w("| Pair (ratio within each round) | Rounds | Wall time: median (lowest – highest) |")
    w("|---|---:|---:|")

    def pair(x, y):
        return pair_ratios(rounds, x, y)[0]

    for n in (a.small, a.large):
        walls = pair(("server", n), ("file", n))
        if walls:
            m, lo, hi = spread(walls)
            w(f"| server, loopback, against the file, {n:,} passengers | {len(walls)} | {m:.2f}× ({lo:.2f}× – {hi:.2f}×) |")
    walls = pair(("server", a.large), ("server", a.small))
    if walls:
        m, lo, hi = spread(walls)
        w(f"| server, loopback: {a.large:,} against {a.small:,} passengers | {len(walls)} | {m:.2f}× ({lo:.2f}× – {hi:.2f}×) |")
    w("")
    w("| Program | Runs | Wall time: median | Peak memory: median |")
    w("|---|---:|---:|---:|")
    for (label, n), rs in sorted(runs.items(), key=lambda kv: (kv[0][1], kv[0][0])):
        w(f"| {STORES[label]}, {n:,} passengers | {len(rs)} | {statistics.median(r[0] for r in rs):.0f} ms | "
          f"{statistics.median(r[2] for r in rs) / 1024:.1f} MB |")
    w("")
    w("Peak memory is that of the process Wine runs the program in. Reproduce: `scripts/bench-windows.sh` "
      "(after `scripts/windows.sh`; some ten minutes on two cores).")
    print("\n".join(out))


if __name__ == "__main__":
    main()
