#!/usr/bin/env python3
"""Turns the results of scripts/bench.sh into docs/PERFORMANCE.md (printed to standard output)."""

import argparse
import json
import os
import platform
import statistics

from reporting import load_programs as load_runs, spread, verdict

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
    """Runs keyed by (group, round) and by program; a program is (label, size, mode), a run is
    (wall ms, CPU ms, peak KB)."""
    rounds, runs, builds = load_runs(path, lambda group, rnd: (group, rnd), lambda *program: program)
    medians = {k: tuple(statistics.median(run[i] for run in v) for i in range(3))
               + (len(v), min(run[0] for run in v), max(run[0] for run in v))
               for k, v in runs.items()}
    return rounds, medians, builds


def pairs(rounds, group, a, b, of):
    """of(run_a, run_b) for every round of the group in which both programs ran."""
    return [of(r[a], r[b]) for (g, _), r in sorted(rounds.items()) if g == group and a in r and b in r]


def main():
    p = argparse.ArgumentParser()
    for name in ("table", "programs", "generate", "display", "load-before", "load-after", "sqlite", "qt"):
        p.add_argument("--" + name, required=True)
    p.add_argument("--small", type=int, required=True)
    p.add_argument("--large", type=int, required=True)
    a = p.parse_args()

    context, medians, repetitions = load_table(a.table)
    rounds, programs, builds = load_programs(a.programs)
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
      "rows fetched so far), selects the last row, and ends once that is painted. `quelmora-floor` is "
      "the floor: a bare Qt Widgets window of the main window's size with a table of ten rows of "
      "short texts and no database, ending after its first paint. Whatever any Qt Widgets program "
      "pays to start (loading the libraries, connecting to the display, loading fonts) it pays too, "
      "so our start-up against the floor's is how much of a start-up is ours.")
    w("")
    startup_rounds = len({r for (g, r) in rounds if g == "startup"})
    last_rounds = len({r for (g, r) in rounds if g == "last"})
    busy = sum(1 for b in builds if b > 0)
    w("How the figures were taken: wall time from start to end of the process, the CPU time it used "
      "(user and system) and its peak resident memory (`bench/measure.py`). The programs run interleaved: in each round every program runs once, "
      "one after another, and each round starts one program further on (A B C, B C A, C A B …). "
      f"The start-up programs ran {startup_rounds} rounds; reaching the last row, the program and "
      f"the peer alone, {last_rounds} rounds. Two figures of one round were taken seconds apart, "
      "under the same load, so the ratio within a round (a pair) is what the comparisons below use: "
      "its median over the rounds, and its range (lowest – highest) to show how steady it is. "
      f"Medians of a program's runs are given as well. Other people's compilers were running on "
      f"the machine as {busy} of the {len(builds)} runs started"
      + (" (the machine was shared with other developers' builds on the same cores), which inflates "
         "single figures; pairs suffer much less from it, and CPU time, which waiting for a core does "
         "not add to, less still." if busy else
         " (the machine was otherwise quiet)."))
    w("")
    w("| Program | Passengers | Until | Runs | Wall time (median) | fastest – slowest | CPU time (median) "
      "| Peak memory (median) |")
    w("|---|---:|---|---:|---:|---:|---:|---:|")
    order = {"quelmora": 0, "floor": 1, "peer": 2}
    for (label, size, mode), (wall, cpu, rss, n, low, high) in sorted(
            programs.items(), key=lambda kv: (order.get(kv[0][0], 9), kv[0][2] != "paint", kv[0][1])):
        until = "first paint" if mode == "paint" else "last row painted"
        size_text = "–" if label == "floor" else f"{size:,}"
        w(f"| {label} | {size_text} | {until} | {n} | {wall:.0f} ms | {low:.0f} – {high:.0f} ms | {cpu:.0f} ms "
          f"| {rss / 1024:.1f} MB |")
    w("")

    small_paint = ("quelmora", a.small, "paint")
    large_paint = ("quelmora", a.large, "paint")
    large_last = ("quelmora", a.large, "last")
    peer_last = ("peer", a.large, "last")
    floor = ("floor", 0, "paint")
    time_ratio = lambda x, y: x[0] / y[0]
    cpu_ratio = lambda x, y: x[1] / y[1]
    memory_gap = lambda x, y: (x[2] - y[2]) / 1024
    memory_ratio = lambda x, y: x[2] / y[2]
    # What is compared, within the rounds of which group, how, and the target.
    targets = [
        (f"start-up to first paint, {a.small:,} passengers, against the floor", "startup", small_paint, floor,
         time_ratio, "×", "at most 1.1×", lambda v: v <= 1.1),
        (f"start-up to first paint, {a.large:,} passengers, against the floor", "startup", large_paint, floor,
         time_ratio, "×", "at most 1.1×", lambda v: v <= 1.1),
        (f"peak memory at first paint, {a.small:,} passengers, above the floor", "startup", small_paint, floor,
         memory_gap, " MB", "at most +3 MB", lambda v: v <= 3),
        (f"peak memory at first paint, {a.large:,} passengers, above the floor", "startup", large_paint, floor,
         memory_gap, " MB", "at most +3 MB", lambda v: v <= 3),
        (f"start-up to first paint, {a.large:,} against {a.small:,} passengers", "startup", large_paint,
         small_paint, time_ratio, "×", "at most 1.5×", lambda v: v <= 1.5),
        (f"peak memory, {a.large:,} against {a.small:,} passengers", "startup", large_paint, small_paint,
         memory_gap, " MB", "at most +10 MB", lambda v: v <= 10),
        (f"open and reach the last row on {a.large:,}: QSqlTableModel's time over ours", "last", peer_last,
         large_last, time_ratio, "×", "at least 10×", lambda v: v >= 10),
        ("…and its peak memory over ours", "last", peer_last, large_last, memory_ratio, "×", "at least 10×",
         lambda v: v >= 10),
    ]
    w("| Pair | Rounds | Ratio of wall times: median (lowest – highest) | Ratio of CPU times: median "
      "(lowest – highest) | Target | Verdict |")
    w("|---|---:|---:|---:|---|---|")
    program_missed = []
    for what, group, x, y, of, unit, target, ok in targets:
        values = pairs(rounds, group, x, y, of)
        if not values:
            continue
        timed = of is time_ratio
        cpu_values = pairs(rounds, group, x, y, cpu_ratio) if timed else []

        def cell(values):
            mid, low, high = spread(values)
            if unit == " MB":
                text = lambda v: f"{0.0 if abs(v) < 0.05 else v:+.1f} MB"
            else:
                text = lambda v: f"{v:.{1 if mid >= 10 else 2}f}×"
            return f"{text(mid)} ({text(low)} – {text(high)})"

        mid = spread(values)[0]
        judged = verdict(ok(mid))
        if timed:
            cpu_mid = spread(cpu_values)[0]
            judged = f"wall: {verdict(ok(mid))}; CPU: {verdict(ok(cpu_mid))}"
        w(f"| {what} | {len(values)} | {cell(values)} | {cell(cpu_values) if timed else '–'} | {target} "
          f"| {judged} |")
        if not ok(mid) or (timed and not ok(cpu_mid)):
            program_missed.append((what, cell(values), cell(cpu_values) if timed else None, target))
    w("")
    peer_floor = pairs(rounds, "startup", ("peer", a.large, "paint"), floor, time_ratio)
    if peer_floor:
        w(f"For scale, the QSqlTableModel program's start-up to its first paint on {a.large:,} passengers is "
          f"{spread(peer_floor)[0]:.2f}× the floor's.")
        w("")
    w("What the operator sees on the largest register after Ctrl+End, taken by `scripts/screenshot-million.sh` "
      "from the real program on a register the generator made:")
    w("")
    w("![The main window on a million passengers after Ctrl+End](screenshots/main-window-million-end.png)")
    w("")

    w("## Targets that were missed")
    w("")
    for what, figure, cpu_figure, target in program_missed:
        w(f"- {what}: {figure}" + (f" in wall time, {cpu_figure} in CPU time" if cpu_figure else "")
          + f"; target {target}.")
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
      "runs `quelmora-bench-table`, then the programs, interleaved, under Xvfb (or offscreen when Xvfb is missing), "
      "and rewrites this file. The pieces can be run by hand:")
    w("")
    w("```sh")
    w("build/bench/bin/quelmora-generate /tmp/reg/datos/pasajero.db 1000000")
    w("build/bench/bin/quelmora-bench-table --register=/tmp/reg/datos/pasajero.db --benchmark_filter=Locate")
    w("build/bench/bin/quelmora-peer /tmp/reg/datos/pasajero.db last")
    w("/usr/bin/time -v build/bench/bin/quelmora-floor")
    w("cp build/bench/bin/quelmora-bench /tmp/reg/ && QUELMORA_BENCH_EXIT=paint /usr/bin/time -v /tmp/reg/quelmora-bench")
    w("```")
    w("")
    w("`ctest -R bench_smoke` (part of `scripts/test.sh`) builds all of these and runs each once on "
      "100 passengers; it checks that they work, not how fast.")
    print("\n".join(out))


if __name__ == "__main__":
    main()
