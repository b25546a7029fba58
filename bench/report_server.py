#!/usr/bin/env python3
"""Turns the results of scripts/bench-server.sh into the section "## The register on a server" of
docs/PERFORMANCE.md (printed to standard output)."""

import argparse
import json
import os
import statistics

import reporting
from reporting import pair_ratios, spread, verdict

STORES = {
    "file": "file",
    "server": "server, loopback",
    "server5": "server, 5 ms further",
}
MOVES = ["CtrlEnd", "Down", "PageDown", "Locate"]
MAX_MOVE_TRIPS = 3
MAX_STARTUP_RATIO = 1.2
# A stopped desk must hold nobody up: no other save may wait as long as the server's lock timeout.
MAX_WAIT_WHILE_STOPPED_MS = 3000
# The desks' saves per second against plain inserts on the same server.
MIN_SHARE_OF_CEILING = 0.5

# What each operation sends, in the order the cursor and the grid send it.
STATEMENTS = {
    "Open": "one round trip for the register's columns, the login's rights, `LISTEN`, the session's "
            "setting that it announces its own saves, the first record, the record count and the largest "
            "code (for the width of the code column), all in one pipeline; then the grid's rows (1), read "
            "once, for the size the grid settles at; making the connection takes round trips of its own "
            "besides, which at start-up pass on a thread of their own while the windows are built",
    "CtrlEnd": "the last record (1), the grid's rows above it (1); the count, and so the last record's "
               "number, is known since the open",
    "Down": "the step and the record it reaches (1), the grid's rows around it (1); the number follows "
            "from the one before",
    "PageDown": "as Down, with a step of a screenful",
    "Locate": "the first match in code order, with its record (1), the grid's rows (1), the record's "
              "number from the kept counts (1)",
    "EditPost": "the checked change, with the row as it stands should the check refuse it, and after its "
                "commit the notification to the other desks naming the passenger (1; the row as stored "
                "comes back with it), "
                "the grid's rows (1); the record read at Edit is not counted",
    "InsertPost": "the new record with its save id, and the notification that a passenger was added (1), "
                  "the record as stored (1), "
                  "the grid's rows (1); the largest code is the new one",
    "Delete": "the neighbours the cursor lands on (1), the delete and the notification naming the "
              "passenger (1), the grid's "
              "rows (1); the largest code is read again (1) only when the last passenger went",
}


def fmt_ms(ms):
    if ms >= 100:
        return f"{ms:.0f} ms"
    if ms >= 10:
        return f"{ms:.1f} ms"
    return f"{ms:.2f} ms"


def load_programs(path):
    return reporting.load_programs(path, lambda group, rnd: rnd, lambda label, size, mode: (label, size))


def trips_text(trips):
    low, high = min(trips), max(trips)
    return f"{low}" if low == high else f"{low}–{high}"


def main():
    p = argparse.ArgumentParser()
    for name in ("results", "display", "server-version", "load-before", "load-after"):
        p.add_argument("--" + name, required=True)
    for name in ("small", "large", "delay"):
        p.add_argument("--" + name, type=int, required=True)
    a = p.parse_args()
    r = a.results
    small, large = a.small, a.large
    out = []
    w = out.append

    generated = {}
    with open(os.path.join(r, "generate.txt")) as f:
        for line in f:
            store, n, ms = line.split()
            generated[(store, int(n))] = float(ms)
    rounds, runs, builds = load_programs(os.path.join(r, "programs.txt"))
    with open(os.path.join(r, "stores.json")) as f:
        stores = json.load(f)
    loads = {}
    for name in ("plain", "frozen"):
        with open(os.path.join(r, f"load-{name}.json")) as f:
            loads[name] = json.load(f)
    busy = sum(1 for b in builds if b > 0)

    w("## The register on a server")
    w("")
    w("The same program with its register on a PostgreSQL server (a desk's `datos/pasajero.servidor` in "
      "place of `datos/pasajero.db`), side by side with the file, all taken in one run of "
      "`scripts/bench-server.sh`.")
    w("")
    w(f"- The server: PostgreSQL {a.server_version}, a throwaway cluster on this same machine "
      "(`tests/support/pg/pg_server.sh`) with its data on the same disk as the files, committing as "
      "durably as the file does (`fsync`, `synchronous_commit` and `full_page_writes` on): a save waits "
      "for the disk on both. The desks reach it over TCP on 127.0.0.1 with an operator's login, a member "
      "of `quelmora_operadores` as the administrator's guide sets one up.")
    w(f"- {a.delay} ms further: the same server through the tests' proxy (`tests/support/pg/pg_proxy.py` "
      f"told `delay {a.delay}`), which holds every chunk of bytes {a.delay / 2:g} ms on its way there and "
      f"{a.delay / 2:g} ms on its way back, so every round trip takes {a.delay} ms more. This machine's "
      "kernel has no netem, so a network namespace could not be slowed down instead. The proxy is a "
      "Python process that forwards every byte, so it adds a little of its own besides the delay.")
    w(f"- The registers: the files made by `quelmora-generate` ({small:,} passengers, and {large:,} in "
      f"{generated[('file', large)] / 1000:.1f} s); the server's by `quelmora-load-desks prepare` "
      f"(`INSERT … SELECT` over `generate_series` with the same kinds of names, cities, dates and "
      f"carriers, then the counts rebuilt and the table analysed: {large:,} in "
      f"{generated[('server', large)] / 1000:.1f} s).")
    w(f"- Load average (1, 5, 15 min) before the run: {a.load_before}; after it: {a.load_after}, on 2 "
      f"cores. The machine was shared: other people's compilers were running as {busy} of the "
      f"{len(builds)} start-ups began, and the server, the desks and the proxy shared the same two cores "
      "too. A loaded machine inflates wall times, never shrinks them; the pairs below are what to read.")
    w(f"- The programs were shown on {a.display}.")
    w("")

    w("### Start-up")
    w("")
    w("`quelmora-bench` (the program with the hook that ends it, see above) started on each register "
      "until its grid has first painted, the six programs interleaved round after round as for the file "
      "alone. On a server, start-up also connects, checks the register's columns and the login's "
      "rights, and starts listening for the other desks' changes.")
    w("")
    w("| Store | Passengers | Runs | Wall time (median) | fastest – slowest | CPU time (median) | Peak memory (median) |")
    w("|---|---:|---:|---:|---:|---:|---:|")
    for store in STORES:
        for n in (small, large):
            rs = runs.get((store, n), [])
            if not rs:
                continue
            wall = [x[0] for x in rs]
            w(f"| {STORES[store]} | {n:,} | {len(rs)} | {statistics.median(wall):.0f} ms | "
              f"{min(wall):.0f} – {max(wall):.0f} ms | {statistics.median(x[1] for x in rs):.0f} ms | "
              f"{statistics.median(x[2] for x in rs) / 1024:.1f} MB |")
    w("")

    def pair(store_a, n_a, store_b, n_b):
        return pair_ratios(rounds, (store_a, n_a), (store_b, n_b))

    targets = []
    w("| Pair (ratio within each round) | Rounds | Wall time: median (lowest – highest) | CPU time: median (lowest – highest) | Target | Verdict |")
    w("|---|---:|---:|---:|---|---|")
    for store, n, target in (("server", small, True), ("server", large, True), ("server5", small, False),
                             ("server5", large, False)):
        walls, cpus = pair(store, n, "file", n)
        if not walls:
            continue
        mw, lw, hw = spread(walls)
        mc, lc, hc = spread(cpus)
        label = f"{STORES[store]} against the file, {n:,} passengers"
        if target:
            ok = mw <= MAX_STARTUP_RATIO
            targets.append((f"start-up on the server at most {MAX_STARTUP_RATIO}× the file's, {n:,} passengers",
                            f"{mw:.2f}× (wall, median of {len(walls)} pairs)", ok))
            w(f"| {label} | {len(walls)} | {mw:.2f}× ({lw:.2f}× – {hw:.2f}×) | {mc:.2f}× ({lc:.2f}× – {hc:.2f}×) | "
              f"at most {MAX_STARTUP_RATIO}× | wall: {verdict(ok)}; CPU: {verdict(mc <= MAX_STARTUP_RATIO)} |")
        else:
            w(f"| {label} | {len(walls)} | {mw:.2f}× ({lw:.2f}× – {hw:.2f}×) | {mc:.2f}× ({lc:.2f}× – {hc:.2f}×) | – | – |")
    w("")
    w("Where the time goes: the program's own work is the same on both stores (the CPU times' ratios), so "
      "what the server adds is waiting. A server start-up connects (PostgreSQL starts a process for each "
      "connection, and the new process loads its catalogs as its first statements come) and then sends "
      "two round trips (see `Open` below). The connection is started as soon as the program runs, on a "
      "thread of its own, and made while the main window is being built; the open then takes it, so "
      "what is left to wait for is mostly the two round trips. Each answer also waits for the machine to "
      "run the server and then the program again, which on a loaded machine takes milliseconds instead "
      "of microseconds. The pairs' wide ranges come from there.")
    w("")
    walls, _ = pair("server", large, "server", small)
    if walls:
        mw, lw, hw = spread(walls)
        w("| Pair (ratio within each round) | Rounds | Wall time: median (lowest – highest) |")
        w("|---|---:|---:|")
        w(f"| server, loopback: {large:,} against {small:,} passengers | {len(walls)} | {mw:.2f}× ({lw:.2f}× – {hw:.2f}×) |")
    w("")

    w("### The operator's operations")
    w("")
    any_store = next(iter(stores.values()))
    rounds_run = len(any_store["Open"]["ms"])
    w(f"`quelmora-bench-stores` opens the program's data module with its passenger grid (offscreen, the "
      f"main window's size) on the {large:,}-passenger registers and drives them as the operator does: keys "
      f"on the grid, the search dialog's Locate, the saves. The three stores take turns in each of "
      f"{rounds_run} rounds; each figure is the median wall time of the operation, the grid's own reads "
      f"included, and the round trips are the statements the store sent to the server for it (every one "
      f"waits for its answer; none are sent on a file).")
    w("")
    w(f"| Operation | File | Server, loopback | Round trips | Server, {a.delay} ms further | Round trips | Target: a move at most {MAX_MOVE_TRIPS} round trips |")
    w("|---|---:|---:|---:|---:|---:|---|")
    worst_move = 0
    for op, figures in any_store.items():
        cells = []
        for store in ("file", "server", "server5"):
            f = stores.get(store, {}).get(op)
            if not f:
                cells.append("–")
                if store != "file":
                    cells.append("–")
                continue
            cells.append(fmt_ms(statistics.median(f["ms"])))
            if store != "file":
                cells.append(trips_text(f["trips"]))
        target = "–"
        if op in MOVES:
            trips = max(max(stores[s][op]["trips"]) for s in ("server", "server5") if s in stores)
            worst_move = max(worst_move, trips)
            target = verdict(trips <= MAX_MOVE_TRIPS)
        w(f"| {figures['what']} (`{op}`) | " + " | ".join(cells) + f" | {target} |")
    targets.append((f"every move at most {MAX_MOVE_TRIPS} round trips (Ctrl+End, Down, Page Down, Locate)",
                    f"{worst_move} at most", worst_move <= MAX_MOVE_TRIPS))
    w("")
    w("What each operation sends to the server:")
    w("")
    for op in any_store:
        if op in STATEMENTS:
            w(f"- `{op}`: {STATEMENTS[op]}.")
    w("- Before any of them, whether another desk changed the register costs no round trip: the server's "
      "notifications are read from the connection as they came. Each says what the other desk's save "
      "touched: a passenger corrected or deleted, by code, or a passenger added. The cursor reads the "
      "current record again (1) only when one names it; after an addition or a deletion it reads, as "
      "the grid asks, the count (1) and the record's number (1); after corrections of other passengers "
      "it keeps both. Anything it cannot read that way (an administrator's statement, announced by the "
      "register's triggers without saying what it touched; a text it does not understand; a connection "
      "made again) makes it read all three again, as the grid reads its rows after any change.")
    w("- The grid reads its rows once when the table opens and once after a save: a change of the "
      "table's state alone (Edit, back to browsing) only repaints the mark and the row in hand, and the "
      "scroll bars follow the count before the rows are read, so the rows are read for the size the grid "
      "ends up with. The table keeps the count and the largest code it was given at open, and after its "
      "own saves, until another desk's change is announced.")
    w("")

    plain, frozen = loads["plain"], loads["frozen"]
    w("### Many desks at once")
    w("")
    w(f"`quelmora-load-desks` starts {plain['desks']} desk processes, each with the program's own data "
      f"module and table cursor on the {large:,}-passenger server register, all saving from the same "
      "moment as fast as they can: new passengers (30 %), deletions (10 %) and corrections, half of "
      "these on a hot set of 32 passengers every desk works on (another 32 every 5 seconds), with up to "
      "5 ms of typing between Edit and Post. A save the server refuses as busy or out of reach is tried "
      "again, up to 5 times, as an operator would. Afterwards every desk's log is checked against the "
      "server: each new passenger stored once under the code its desk was told, each deletion gone, each "
      "correction the desk was told was stored still in the chain of values that passenger went through, "
      "no two corrections stored over the same value (one overwriting the other), and each "
      "\"Record changed by another user\" or \"Record deleted by another user\" explained by another "
      "desk's save of that passenger in between, the server holding something else right after.")
    w("")
    w(f"The second run is the same with desk 0 stopped (`SIGSTOP`) for {frozen['freezeSeconds']:g} s "
      "at a time, every few seconds, while it waited for the server's answer to a statement of one of "
      "its saves; the other desks' figures show whether that held them up. The slowest save is the "
      "longest single Post or Delete an operator waited for.")
    w("")
    ceilings = [read_tps(os.path.join(r, f"ceiling-{when}.txt")) for when in ("before", "after")]
    ceiling = statistics.mean(ceilings)
    w(f"The ceiling they are measured against: what the same server does with {plain['desks']} plain "
      f"connections inserting the same rows for as long, with nothing else, right before and right after the "
      f"first run: `pgbench -M prepared -c {plain['desks']} -j 2 -T {plain['seconds']:g}` with a script of "
      "one `INSERT` into the passenger table (the columns and values a desk's new passenger has), one "
      "transaction each, committed as durably as the desks' saves. pgbench connects as the throwaway "
      "cluster's superuser, to the same register, with the register's triggers off for its own sessions "
      "(`session_replication_role = replica`): no counts kept, no notification, no save id, only the row "
      "and its indexes; the counts are rebuilt after it. It made "
      f"{ceilings[0]:,.0f} inserts per second before the desks and {ceilings[1]:,.0f} after them "
      f"(mean {ceiling:,.0f}); each run's share below is of that mean.")
    w("")
    w("| Run | Desks | Seconds | Saves | Stored | Refused: changed / deleted | Given up | Saves per second | Share of the ceiling | Median save | p99 | Slowest save | Slowest while desk 0 stood stopped | Check |")
    w("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|")
    for name, figures in (("as they are", plain),
                          (f"desk 0 stopped {figures_freezes(frozen)} in the middle of a save", frozen)):
        check = ("every save stored once or refused rightly" if not figures["failures"]
                 else f"**{len(figures['failures'])} failures**")
        while_frozen = fmt_ms(figures["othersSlowestWhileFrozenMs"]) if figures["freezes"] else "–"
        w(f"| {name} | {figures['desks']} | {figures['seconds']:g} | {figures['saves']:,} | {figures['stored']:,} | "
          f"{figures['refusedChanged']} / {figures['refusedDeleted']} | {figures['givenUp']} | "
          f"{figures['savesPerSecond']:.0f} | {figures['savesPerSecond'] / ceiling:.2f} | "
          f"{fmt_ms(figures['othersMedianMs'])} | {fmt_ms(figures['othersP99Ms'])} | "
          f"{fmt_ms(figures['othersSlowestMs'])} | {while_frozen} | {check} |")
    w("")
    w("The saves' figures are of the desks other than desk 0, in both runs alike.")
    w("")
    server_cpu = {}
    with open(os.path.join(r, "server-cpu.txt")) as f:
        for line in f:
            name, seconds = line.split()
            server_cpu[name] = float(seconds)
    runs = {name: read_pgbench(os.path.join(r, f"ceiling-{name}.txt"))
            for name in ("before", "after", "triggers", "notify")}
    w_save_time(w, plain, ceiling, runs, server_cpu, r)
    share = plain["savesPerSecond"] / ceiling
    targets.append((f"the desks' saves per second at least {MIN_SHARE_OF_CEILING:g} of the plain-insert "
                    "ceiling", f"{share:.2f}", share >= MIN_SHARE_OF_CEILING))
    held = frozen["othersSlowestWhileFrozenMs"]
    targets.append(("a desk stopped in the middle of a save holds the others up for at most a few seconds "
                    f"(no save waits as long as the server's lock timeout, {MAX_WAIT_WHILE_STOPPED_MS / 1000:g} s)",
                    fmt_ms(held), held < MAX_WAIT_WHILE_STOPPED_MS and frozen["frozenMidSave"] > 0))
    targets.append(("every save stored once or refused with the right message, none lost, no false refusal",
                    f"{len(plain['failures']) + len(frozen['failures'])} failures",
                    not plain["failures"] and not frozen["failures"]))

    w("### Targets on the server")
    w("")
    w("| Target | Figure | Verdict |")
    w("|---|---:|---|")
    for what, figure, ok in targets:
        w(f"| {what} | {figure} | {verdict(ok)} |")
    w("")
    if not all(ok for what, figure, ok in targets if what.startswith("start-up")):
        w("A start-up missed is time spent waiting for the server, not the program's own work (its CPU time is "
          "no higher than on the file): see \"Where the time goes\" under Start-up.")
        w("")
    w("Reproduce: `scripts/bench-server.sh` (some fifteen minutes on two cores; `--quick` for a look on "
      "1,000 passengers and four desks, leaving this file alone). `ctest -R bench_load_desks_slice` runs "
      "four desks for nine seconds on a register of 3,000 passengers on the tests' server, one stopped in "
      "the middle of a save, and fails on any lost, doubled or wrongly refused save.")
    print("\n".join(out))


def read_tps(path):
    return read_pgbench(path)[0]


def read_pgbench(path):
    """pgbench's transactions per second and the number of transactions."""
    tps = done = None
    with open(path) as f:
        for line in f:
            if line.startswith("tps = "):
                tps = float(line.split()[2])
            elif line.startswith("number of transactions actually processed:"):
                done = int(line.split(":")[1].split("/")[0])
    if tps is None or done is None:
        raise SystemExit(f"{path}: pgbench gave no figure")
    return tps, done


def w_save_time(w, plain, ceiling, runs, server_cpu, results):
    saves = plain["saves"]
    triggers, notify = runs["triggers"][0], runs["notify"][0]
    cpu_ms = {name: server_cpu[f"ceiling-{name}"] / runs[name][1] * 1000 for name in runs}
    w("#### Where a save's time goes")
    w("")
    trips = " · ".join(f"{what} {plain['trips_' + op]:.1f}" for op, what in
                       (("insert", "a new passenger"), ("edit", "a correction"), ("delete", "a deletion"))
                       if "trips_" + op in plain)
    w(f"- Round trips per save, counted by the store (`roundTrips()`), saves stored at the first attempt: {trips}. "
      "A correction and a deletion include the Locate that finds the passenger; a correction, the "
      "re-read at Edit; a new passenger, the record read back after Post (a correction's comes back with "
      "its save's answer); a deletion, the neighbours the cursor lands on. With other desks saving all "
      "the time, nearly every operation first finds changes announced; the cursor reads again what it "
      "shows only when one of them names the passenger in hand (a correction's re-read at Edit is made "
      "once either way). The save itself is one round trip, its notification to the other desks, saying "
      "what it changed, going in the same pipeline.")
    if "desksCpuSeconds" in plain:
        busy = plain["machineBusySeconds"]
        desks_cpu = plain["desksCpuSeconds"]
        w(f"- CPU: the {plain['desks']} desk processes used {desks_cpu:.1f} s of CPU in the "
          f"{plain['seconds']:g} s run ({desks_cpu / saves * 1000:.2f} ms a save), of the "
          f"{busy:.1f} s the machine's cores were busy ({busy / plain['seconds']:.2f} of its cores on "
          "average, of 2); the rest is the server (and anything else running on the machine). With "
          f"two cores for {plain['desks']} desks and the server, the desks' own work is a share of the limit: "
          "a round trip less is CPU time less on both sides.")
    per_insert = ((server_cpu["ceiling-before"] + server_cpu["ceiling-after"]) /
                  (runs["before"][1] + runs["after"][1]) * 1000)
    per_save = server_cpu["load-plain"] / saves * 1000
    w(f"- The server's own CPU time (its processes', read from `/proc`): {per_save:.2f} ms a desk's save "
      f"against {per_insert:.2f} ms a plain insert of the ceiling, {per_save / per_insert:.1f} times as much. "
      "A save is several statements (above), the counts' triggers, a save id, and a notification "
      f"that wakes each of the other {plain['desks'] - 1} desks' server processes to pass it on; with both "
      "cores busy, that work, more than any wait, is what bounds the saves per second. What would take it "
      "further: fewer statements a save (a new passenger's record coming back with its save's answer) "
      "and fewer wake-ups for the announcements (each save wakes every other desk's server process).")
    fewer = []  # (desks, saves per second, server's CPU ms a save, seconds) of the runs with fewer desks
    for name, cpu_seconds in server_cpu.items():
        kind, _, n = name.partition("-")
        if kind == "load" and n.isdigit():
            with open(os.path.join(results, f"load-{n}.json")) as f:
                figures = json.load(f)
            fewer.append((int(n), figures["savesPerSecond"], cpu_seconds / figures["saves"] * 1000,
                          figures["seconds"]))
    fewer.sort()
    if fewer:
        seconds = fewer[0][3]
        fewer.append((plain["desks"], plain["savesPerSecond"], per_save, plain["seconds"]))
        low = min(fewer, key=lambda run: run[2])
        w(f"- The announcements: the same load with fewer desks ({seconds:g} s each, on the same register "
          f"right after the ceiling), against the {plain['desks']} above. Every save's announcement wakes "
          "each other desk's server process, which takes it from the server's queue and passes it on to "
          f"its desk. The server's CPU a save is lowest at {low[0]} desks, {low[2]:.2f} ms, and "
          f"{per_save:.2f} ms at {plain['desks']}: the {max(per_save - low[2], 0):.2f} ms more is mostly that "
          "fan-out, which grows with every desk added (with fewer desks still, the server's own background "
          f"work weighs on fewer saves). The {low[2]:.2f} ms is the save's statements, the counts' triggers "
          f"and the save id, against {per_insert:.2f} ms a plain insert: the larger part. Desks that asked "
          "whether anything changed within each operation's first round trip, instead of listening, would "
          "not pay the fan-out (not done).")
        w("")
        w("  | Desks | Saves per second | Server's CPU a save |")
        w("  |---:|---:|---:|")
        for n, rate, cpu, _ in fewer:
            w(f"  | {n} | {rate:,.0f} | {cpu:.2f} ms |")
        w("")
    w(f"- The triggers that keep the counts: the same pgbench inserts through them (the session saying "
      f"it announces its own saves, as a desk's does) made {triggers:,.0f} inserts per second, "
      f"{triggers / ceiling:.2f} of the ceiling, with {cpu_ms['triggers']:.2f} ms of the server's CPU an "
      f"insert against {per_insert:.2f} ms: that difference is the counts' log and its folding.")
    w(f"- The check for other desks: the same again with the triggers announcing each insert from inside "
      f"its transaction, as every save was announced before, made {notify:,.0f} inserts per second "
      f"({notify / ceiling:.2f} of the ceiling). A notifying commit takes the server's one lock for "
      "notifying commits and holds it while the commit is written to disk, so every save on the register "
      "waited for the one before it: one disk flush at a time, whatever the number of desks. The desks now "
      "announce their own saves right after the commit, in the same round trip, and the triggers "
      "announce only other sessions' changes; reading the notifications costs a desk no round trip.")
    w("")


def figures_freezes(figures):
    n = figures["freezes"]
    return f"{n} time{'s' if n != 1 else ''} for {figures['freezeSeconds']:g} s"


if __name__ == "__main__":
    main()
