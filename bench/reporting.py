"""What bench/report.py and bench/report_server.py read and judge alike: the runs of whole programs
that scripts/lib/bench-programs.sh records, and how a figure is spread and judged."""

import statistics
from collections import defaultdict


def load_programs(path, round_key, program_key):
    """The runs in programs.txt, one line a run: "group round label size mode wall_ms cpu_ms rss_kb
    builds". Returns the runs by round and program, every program's runs, and for each run how many
    compilers were busy as it started. round_key(group, round) and program_key(label, size, mode)
    make the keys; a run is (wall ms, CPU ms, peak KB)."""
    rounds = defaultdict(dict)
    runs = defaultdict(list)
    builds = []
    with open(path) as f:
        for line in f:
            group, rnd, label, size, mode, wall, cpu, rss, busy = line.split()
            program = program_key(label, int(size), mode)
            run = (float(wall), float(cpu), int(rss))
            rounds[round_key(group, int(rnd))][program] = run
            runs[program].append(run)
            builds.append(int(busy))
    return rounds, runs, builds


def pair_ratios(rounds, x, y):
    """Program x's wall and CPU time as ratios of program y's, one pair a round where both ran."""
    walls, cpus = [], []
    for _, programs in sorted(rounds.items()):
        if x in programs and y in programs:
            walls.append(programs[x][0] / programs[y][0])
            cpus.append(programs[x][1] / programs[y][1])
    return walls, cpus


def spread(values):
    """The median, lowest and highest of the values."""
    return statistics.median(values), min(values), max(values)


def verdict(ok):
    return "holds" if ok else "**missed**"
