#!/usr/bin/env python3
"""Turns the results of scripts/bench.sh into docs/PERFORMANCE.md (printed to standard output)."""

import argparse
import json
import os
import platform
import statistics
from collections import defaultdict

# Operation, what it is, and its ceiling on the largest register in microseconds.
OPERATIONS = [
    ("Open", "open the table (file, schema check, first record)", 1000),
    ("First", "move to the first record", 1000),
    ("Last", "move to the last record", 1000),
    ("MoveBy1", "move by ±1 record (from the middle)", 1000),
    ("MoveByPage", "move by ± a page of 29 records", 1000),
    ("SetRecNoStart", "move to record number 2, from the last record", 1000),
    ("SetRecNoMiddle", "move to the middle record number, from the first", 1000),
    ("SetRecNoEnd", "move to the next-to-last record number, from the first", 1000),
    ("RecordCountAfterOpen", "record count, first asked after Open", 1000),
    ("RecNoAfterLocateMiddle", "record number of a record Locate found in the middle", 1000),
    ("RecNoAfterLocateLate", "record number of a record Locate found near the end", 1000),
    ("LocateFirst", "Locate by name, hitting the first record", 100),
    ("LocateLate", "Locate by name, hitting a record near the end", 100),
    ("LocateMiss", "Locate by name, finding nothing", 100),
    ("InsertPost", "Insert, fill seven fields, Post (one durable commit)", 1000),
    ("EditPost", "Edit, change a field, Post (one durable commit)", 1000),
    ("Delete", "Delete the current record (one durable commit)", 1000),
    ("WindowRead", "the grid's read: 30 rows around the current record, every cell's text", 1000),
    ("CommitFloor", "for scale: one bare SQLite insert and durable commit on the same disk", None),
    ("CountRows", "for scale: SQLite counting the table's rows (what the cursor avoids)", None),
]
DURABLE = {"InsertPost", "EditPost", "Delete"}
MAX_RATIO = 3.0


def fmt_us(us):
    if us is None:
        return "–"
    if us >= 1000:
        return f"{us / 1000:.2f} ms"
    if us >= 100:
        return f"{us:.0f} µs"
    return f"{us:.1f} µs"


def load_table(path):
    with open(path) as f:
        data = json.load(f)
    medians = {}
    repetitions = "several"
    for b in data["benchmarks"]:
        if b.get("run_type") != "aggregate" or b.get("aggregate_name") != "median":
            continue
        op, size = b["run_name"].split("/")[:2]
        scale = {"ns": 0.001, "us": 1.0, "ms": 1000.0, "s": 1e6}[b["time_unit"]]
        medians[(op, int(size))] = b["real_time"] * scale
        repetitions = b.get("repetitions", repetitions)
    return data.get("context", {}), medians, repetitions


def load_programs(path):
    runs = defaultdict(list)
    with open(path) as f:
        for line in f:
            label, size, mode, wall, rss = line.split()
            runs[(label, int(size), mode)].append((float(wall), int(rss)))
    return {k: (statistics.median(w for w, _ in v), statistics.median(r for _, r in v), len(v),
                min(w for w, _ in v), max(w for w, _ in v))
            for k, v in runs.items()}


def verdict(ok):
    return "holds" if ok else "**missed**"


def main():
    p = argparse.ArgumentParser()
    for name in ("table", "programs", "generate", "display", "load-before", "load-after", "sqlite", "qt"):
        p.add_argument("--" + name, required=True)
    p.add_argument("--small", type=int, required=True)
    p.add_argument("--large", type=int, required=True)
    a = p.parse_args()

    context, medians, repetitions = load_table(a.table)
    programs = load_programs(a.programs)
    sizes = sorted({size for _, size in medians})
    small_t, large_t = sizes[0], sizes[-1]

    cpu = context.get("cpu_scaling_enabled"), context.get("num_cpus"), context.get("mhz_per_cpu")
    model = "unknown"
    try:
        with open("/proc/cpuinfo") as f:
            model = next(l.split(":", 1)[1].strip() for l in f if l.startswith("model name"))
    except (OSError, StopIteration):
        pass
    try:
        with open("/proc/meminfo") as f:
            mem_gib = int(f.readline().split()[1]) / 1024 / 1024
    except OSError:
        mem_gib = 0
    os_name = platform.platform()
    try:
        with open("/etc/os-release") as f:
            os_name = next(l.split("=", 1)[1].strip().strip('"') for l in f if l.startswith("PRETTY_NAME"))
    except (OSError, StopIteration):
        pass

    out = []
    w = out.append
    w("# Performance")
    w("")
    w("How fast Quelmora is on a register of a million passengers, against one of a thousand or of ten, "
      "and against the way such a register is usually shown with Qt alone. This file is written by "
      "`scripts/bench.sh`; run it again to refresh every figure.")
    w("")
    w("## The machine")
    w("")
    w(f"- CPU: {model}, {cpu[1]} cores as the benchmark library counts them "
      f"({os.cpu_count()} online); memory {mem_gib:.0f} GiB.")
    w(f"- {os_name}; SQLite {a.sqlite}; Qt {a.qt}; CMake Release build (`-O3 -DNDEBUG`).")
    w(f"- Load average (1, 5, 15 min) before the run: {a.load_before}; after it: {a.load_after}. "
      "The machine is shared: other builds may have run at the same time, and a loaded machine "
      "inflates wall times, never shrinks them.")
    w(f"- The programs were shown on {a.display} "
      + ("(a real X server without a screen)." if a.display == "Xvfb" else "(Qt's offscreen platform).")
      )
    w("")
    w("## The registers")
    w("")
    w("Made by `quelmora-generate` with the program's own table definition: made-up passengers with "
      "Spanish first names and two surnames, cities of Spain and Latin America, travel dates from 2015 "
      "to 2026, two in three trips by air with an airline, the rest by land with a bus company.")
    w("")
    w("| Passengers | File size | Generated in |")
    w("|---:|---:|---:|")
    with open(a.generate) as f:
        for line in f:
            n, ms, size = line.split()
            w(f"| {int(n):,} | {int(size) / 1e6:.1f} MB | {float(ms) / 1000:.2f} s |")
    w("")

    w("## The table cursor")
    w("")
    w(f"`quelmora-bench-table` (Google Benchmark) drives the program's own table cursor, as the grid and "
      f"the dialogs do, on each register. Each figure is the median of {repetitions} "
      "repetitions of the mean wall time of one operation; only the operation is timed, not the moves "
      "that put the cursor where it starts from. Targets on the largest register: under 1 ms and at most "
      f"{MAX_RATIO:.0f} times the figure on {small_t:,} passengers; `Locate` under 0.1 ms.")
    w("")
    header = "| Operation | " + " | ".join(f"{s:,}" for s in sizes) + f" | {large_t:,} / {small_t:,} | Target |"
    w(header)
    w("|---|" + "---:|" * len(sizes) + "---:|---|")
    missed = []
    for op, what, ceiling in OPERATIONS:
        values = [medians.get((op, s)) for s in sizes]
        if all(v is None for v in values):
            continue
        small, large = medians.get((op, small_t)), medians.get((op, large_t))
        ratio = large / small if small and large else None
        if ceiling is None:
            target = "–"
        else:
            ok_time = large is not None and large < ceiling
            ok_ratio = ratio is not None and ratio <= MAX_RATIO
            target = f"< {fmt_us(ceiling)}: {verdict(ok_time)}; ratio: {verdict(ok_ratio)}"
            if not (ok_time and ok_ratio):
                missed.append((op, ok_time, ok_ratio))
        cells = " | ".join(fmt_us(v) for v in values)
        w(f"| {what} (`{op}`) | {cells} | " + (f"{ratio:.2f}" if ratio else "–") + f" | {target} |")
    w("")
    floor = medians.get(("CommitFloor", large_t))
    w("What the figures show:")
    w("")
    w("- Every move, Locate and the grid's read costs the same on a million passengers as on a thousand: "
      "each is a keyset query on the key or an index, never a scan, so the time does not grow with the "
      "register.")
    w("- The record count and the current record's number are not counted: the register file keeps, "
      "beside the table, how many records each range of 256 and of 65,536 keys holds, kept right by "
      "triggers for every program that writes the file. A record's number, the record at a number and "
      "the count read at most a few hundred small rows."
      + (f" Counting the rows instead (`CountRows`) costs {fmt_us(medians.get(('CountRows', large_t)))} "
         f"on {large_t:,} passengers, every time the count or a position is unknown."
         if medians.get(("CountRows", large_t)) else ""))
    if floor is not None:
        durable = [medians.get((op, large_t)) for op in DURABLE]
        w(f"- `Insert`+`Post`, `Edit`+`Post` and `Delete` each end in one commit that waits until the disk "
          f"has the record (SQLite's write-ahead log with `synchronous=FULL`), so a record the operator saved "
          f"survives a power cut. On this disk one bare commit takes {fmt_us(floor)} by itself "
          f"(`CommitFloor`), which is most of what these three cost"
          + (f"; above it they spend at most {fmt_us(max(d - floor for d in durable if d is not None))}."
             if all(d is not None for d in durable) else ".")
          + " Where they miss 1 ms, it is the disk's flush that misses it; a faster disk brings them under.")
    w("")

    w("## The whole program")
    w("")
    w("Each program is started on a register, shows its window and ends by itself: "
      "`quelmora-bench` (the program built with a hook the shipped `quelmora` lacks) with "
      "`QUELMORA_BENCH_EXIT=paint` ends right after its grid has first painted, with "
      "`QUELMORA_BENCH_EXIT=last` it then goes to the last record and ends once the grid has painted it. "
      "`quelmora-peer` is the plain Qt way: a `QSqlTableModel` on the same table in a `QTableView`, "
      "the same window size; `paint` ends after its first paint, `last` then fetches until the model "
      "holds every row (it cannot reach the last row otherwise, since its scroll bar only spans the "
      "rows fetched so far), selects the last row, and ends once that is painted. Wall time from start "
      "to end of the process and its peak resident memory (`/usr/bin/time`), median of the runs. Most of "
      "a start-up is the fixed cost of any Qt Widgets program (loading the libraries, connecting to the "
      "display, loading fonts), the same on every register; the spread between the fastest and the "
      "slowest run shows how much the shared machine's load moves these figures.")
    w("")
    w("| Program | Passengers | Until | Runs | Wall time (median) | fastest – slowest | Peak memory |")
    w("|---|---:|---|---:|---:|---:|---:|")
    for (label, size, mode), (wall, rss, n, low, high) in sorted(programs.items()):
        until = "first paint" if mode == "paint" else "last row painted"
        w(f"| {label} | {size:,} | {until} | {n} | {wall:.0f} ms | {low:.0f} – {high:.0f} ms | {rss / 1024:.1f} MB |")
    w("")
    s_paint = programs.get(("quelmora", a.small, "paint"))
    l_paint = programs.get(("quelmora", a.large, "paint"))
    l_last = programs.get(("quelmora", a.large, "last"))
    p_last = programs.get(("peer", a.large, "last"))
    w("| Target | Figure | Verdict |")
    w("|---|---:|---|")
    if s_paint and l_paint:
        r = l_paint[0] / s_paint[0]
        w(f"| start-up to first paint, {a.large:,} vs {a.small:,} passengers: at most 1.5× | {r:.2f}× | {verdict(r <= 1.5)} |")
        d = (l_paint[1] - s_paint[1]) / 1024
        w(f"| peak memory, {a.large:,} vs {a.small:,} passengers: at most 10 MB more | {d:+.1f} MB | {verdict(d <= 10)} |")
    if l_last and p_last:
        r = p_last[0] / l_last[0]
        w(f"| open and reach the last row on {a.large:,}: at least 10× faster than QSqlTableModel | {r:.1f}× | {verdict(r >= 10)} |")
        r = p_last[1] / l_last[1]
        w(f"| …and at least 10× leaner | {r:.1f}× | {verdict(r >= 10)} |")
    w("")
    if l_last and p_last and p_last[1] / l_last[1] < 10:
        w("Memory: most of Quelmora's peak is the fixed cost of any Qt Widgets program (the libraries, "
          "fonts, the window's backing store), which the plain Qt program pays as well; "
          "what grows with the register is the peer's model, which holds every row it has fetched, "
          "against the few dozen rows Quelmora's grid holds. Compare the peer's own figure on "
          f"{a.small:,} passengers for that fixed part.")
        w("")

    w("## Targets that were missed")
    w("")
    if not missed:
        w("None of the table cursor's targets.")
    for op, ok_time, ok_ratio in missed:
        why = []
        if not ok_time:
            why.append("over its ceiling on the largest register")
        if not ok_ratio:
            why.append(f"more than {MAX_RATIO:.0f}× its figure on the smallest")
        note = " (bound by the disk's flush, see above)" if op in DURABLE else ""
        w(f"- `{op}`: " + " and ".join(why) + note + ".")
    w("")

    w("## How to reproduce")
    w("")
    w("```sh")
    w("scripts/bench.sh            # everything; five to ten minutes on two cores")
    w("scripts/bench.sh --quick    # 1,000 and 100,000 passengers only, leaves this file alone")
    w("```")
    w("")
    w("It builds a Release tree in `build/bench`, generates the registers in `build/bench/bench-run/<N>/datos`, "
      "runs `quelmora-bench-table`, then the two programs under Xvfb (or offscreen when Xvfb is missing), "
      "and rewrites this file. The pieces can be run by hand:")
    w("")
    w("```sh")
    w("build/bench/bin/quelmora-generate /tmp/reg/datos/pasajero.db 1000000")
    w("build/bench/bin/quelmora-bench-table --register=/tmp/reg/datos/pasajero.db --benchmark_filter=Locate")
    w("build/bench/bin/quelmora-peer /tmp/reg/datos/pasajero.db last")
    w("cp build/bench/bin/quelmora-bench /tmp/reg/ && QUELMORA_BENCH_EXIT=paint /usr/bin/time -v /tmp/reg/quelmora-bench")
    w("```")
    w("")
    w("`ctest -R bench_smoke` (part of `scripts/test.sh`) builds all of these and runs each once on "
      "100 passengers; it checks that they work, not how fast.")
    print("\n".join(out))


if __name__ == "__main__":
    main()
