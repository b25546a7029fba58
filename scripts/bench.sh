#!/usr/bin/env bash
# Measures Quelmora on registers of 10, 1,000, 100,000 and 1,000,000 passengers and writes the
# results to docs/PERFORMANCE.md:
#   - the table cursor's operations (Google Benchmark, medians of several repetitions);
#   - the whole program, started until its grid has first painted and then closed, on 10 and on
#     a million passengers, and again going on to the last record (wall and CPU time, peak
#     memory);
#   - the same on a plain QSqlTableModel/QTableView program, on the same files, and the start-up
#     of a bare Qt window with a small table (the floor of any Qt Widgets start-up);
#   - the programs run interleaved, so each round gives figures taken seconds apart, and the
#     report gives the ratio within each round besides the medians.
# Usage: scripts/bench.sh [--quick]   (--quick: 1,000 and 100,000 only, fewer runs; no report)
set -euo pipefail
export LC_ALL=C
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QM_BENCH_BUILD_DIR:-$root/build/bench}"
quick=0
[[ "${1:-}" == "--quick" ]] && quick=1

if ((quick)); then
    sizes=(10 1000 100000)
    table_sizes=(1000 100000)
    program_sizes=(10 100000)
    runs=2
    repetitions=3
else
    sizes=(10 1000 100000 1000000)
    table_sizes=(1000 100000 1000000)
    program_sizes=(10 1000000)
    runs="${QM_BENCH_RUNS:-9}"
    repetitions="${QM_BENCH_REPETITIONS:-5}"
fi
largest="${program_sizes[-1]}"
smallest="${program_sizes[0]}"

"$root/scripts/install-deps.sh"
export CCACHE_BASEDIR="$root"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQM_BUILD_TESTS=OFF -DQM_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target quelmora-bench quelmora-generate quelmora-bench-table quelmora-peer \
    quelmora-floor
bin="$build/bin"
work="$build/bench-run"
results="$work/results"
rm -rf "$work"
mkdir -p "$results"

load_before="$(cut -d' ' -f1-3 /proc/loadavg)"
elapsed_ms() { awk -v a="$1" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", (b - a) * 1000 }'; }

# Registers, each in a folder "datos" beside its own copy of the program, as installed.
: >"$results/generate.txt"
for n in "${sizes[@]}"; do
    mkdir -p "$work/$n"
    cp "$bin/quelmora-bench" "$work/$n/quelmora" # the program with the hook that ends it
    start=$EPOCHREALTIME
    "$bin/quelmora-generate" "$work/$n/datos/pasajero.db" "$n" >/dev/null
    echo "$n $(elapsed_ms "$start") $(stat -c %s "$work/$n/datos/pasajero.db")" >>"$results/generate.txt"
done

# The table cursor.
registers=()
for n in "${table_sizes[@]}"; do
    registers+=("--register=$work/$n/datos/pasajero.db")
done
"$bin/quelmora-bench-table" "${registers[@]}" \
    --benchmark_repetitions="$repetitions" --benchmark_report_aggregates_only=true \
    --benchmark_min_time=0.2 --benchmark_out="$results/table.json" --benchmark_out_format=json

# The whole programs, on a real X server when there is one to start.
xvfb_pid=""
cleanup() { [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null || true; }
trap cleanup EXIT
display_server="offscreen"
if command -v Xvfb >/dev/null; then
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$results/display.tmp" >/dev/null 2>&1 &
    xvfb_pid=$!
    for ((i = 0; i < 100; i++)); do
        [[ -s "$results/display.tmp" ]] && break
        sleep 0.1
    done
    display="$(tr -dc 0-9 <"$results/display.tmp")"
    rm -f "$results/display.tmp"
    if [[ -n "$display" ]]; then
        export DISPLAY=":$display" QT_QPA_PLATFORM=xcb
        display_server="Xvfb"
    fi
fi
[[ "$display_server" == "offscreen" ]] && export QT_QPA_PLATFORM=offscreen

# measure <group> <round> <label> <size> <mode>: one run of one program; appends
# "group round label size mode wall_ms cpu_ms rss_kb builds" to programs.txt, builds being how
# many compilers other people had running on the machine as the run started.
measure() {
    local group=$1 round=$2 label=$3 size=$4 mode=$5
    local command figures builds
    case "$label" in
        quelmora) command=(env QUELMORA_BENCH_EXIT="$mode" "$work/$size/quelmora") ;;
        peer) command=("$bin/quelmora-peer" "$work/$size/datos/pasajero.db" "$mode") ;;
        floor) command=("$bin/quelmora-floor") ;;
    esac
    builds=$(pgrep -c -x 'cc1plus|cc1|ld' 2>/dev/null || true)
    figures=$(python3 "$root/bench/measure.py" "$results/stderr.tmp" "${command[@]}") || {
        echo "failed: ${command[*]}" >&2
        cat "$results/stderr.tmp" >&2
        return 1
    }
    echo "$group $round $label $size $mode $figures ${builds:-0}" >>"$results/programs.txt"
}

# interleave <group> <rounds> "<label> <size> <mode>"...: runs the programs one after another,
# round after round, each round starting one program further on (A B C, B C A, C A B, ...). Two
# programs of one round ran seconds apart on the same machine, so the ratio of their times moves
# far less with the machine's load than either time; the rotation keeps any program from always
# following the same one.
interleave() {
    local group=$1 rounds=$2
    shift 2
    local programs=("$@") count=$#
    for ((r = 0; r < rounds; r++)); do
        for ((i = 0; i < count; i++)); do
            # shellcheck disable=SC2086 # each entry is three words on purpose
            measure "$group" "$r" ${programs[$(((r + i) % count))]}
        done
    done
}

: >"$results/programs.txt"
for n in "${program_sizes[@]}"; do
    # One untimed run first, so every timed run finds the files in the page cache.
    QUELMORA_BENCH_EXIT=paint "$work/$n/quelmora" >/dev/null 2>&1 || true
done
"$bin/quelmora-floor" >/dev/null 2>&1 || true
# Start-up: both registers, the peer and the floor, shown and ended.
interleave startup "$runs" \
    "quelmora $smallest paint" "quelmora $largest paint" "floor 0 paint" \
    "quelmora $smallest last" "quelmora $largest last" "peer $smallest paint" "peer $largest paint" \
    "peer $smallest last"
# Reaching the last row of the largest register. The peer loads every row, which takes seconds:
# fewer rounds.
last_runs=$((runs < 5 ? runs : 5))
interleave last "$last_runs" "quelmora $largest last" "peer $largest last"
rm -f "$results/stderr.tmp"

load_after="$(cut -d' ' -f1-3 /proc/loadavg)"

if ((quick)); then
    echo "Quick run done; results in $results (docs/PERFORMANCE.md left as it is)."
    exit 0
fi

# The backup's section is measured by scripts/bench-backup.sh; keep it as it stands.
backup_section="$(sed -n '/^## Backup while operators work$/,$p' "$root/docs/PERFORMANCE.md" 2>/dev/null || true)"
python3 "$root/bench/report.py" \
    --table "$results/table.json" --programs "$results/programs.txt" --generate "$results/generate.txt" \
    --small "$smallest" --large "$largest" --display "$display_server" \
    --load-before "$load_before" --load-after "$load_after" \
    --sqlite "$(dpkg-query -W -f='${Version}' libsqlite3-0 2>/dev/null || echo unknown)" \
    --qt "$(dpkg-query -W -f='${Version}' qt6-base-dev 2>/dev/null || echo unknown)" \
    >"$root/docs/PERFORMANCE.md"
if [[ -n "$backup_section" ]]; then
    printf '\n%s\n' "$backup_section" >>"$root/docs/PERFORMANCE.md"
fi
echo "Wrote docs/PERFORMANCE.md"
