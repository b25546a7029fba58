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
source "$root/scripts/lib/bench-programs.sh"
cleanup() { [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null || true; }
trap cleanup EXIT
start_bench_display

bench_command() {
    case "$1" in
        quelmora) bench_cmd=(env QUELMORA_BENCH_EXIT="$3" "$work/$2/quelmora") ;;
        peer) bench_cmd=("$bin/quelmora-peer" "$work/$2/datos/pasajero.db" "$3") ;;
        floor) bench_cmd=("$bin/quelmora-floor") ;;
    esac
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

# The server's section (scripts/bench-server.sh) and the backup's (scripts/bench-backup.sh) are
# measured by their own scripts; keep them as they stand.
kept_sections="$(sed -n '/^## \(The register on a server\|Backup while operators work\)$/,$p' \
    "$root/docs/PERFORMANCE.md" 2>/dev/null || true)"
python3 "$root/bench/report.py" \
    --table "$results/table.json" --programs "$results/programs.txt" --generate "$results/generate.txt" \
    --small "$smallest" --large "$largest" --display "$display_server" \
    --load-before "$load_before" --load-after "$load_after" \
    --sqlite "$(dpkg-query -W -f='${Version}' libsqlite3-0 2>/dev/null || echo unknown)" \
    --qt "$(dpkg-query -W -f='${Version}' qt6-base-dev 2>/dev/null || echo unknown)" \
    >"$root/docs/PERFORMANCE.md"
if [[ -n "$kept_sections" ]]; then
    printf '\n%s\n' "$kept_sections" >>"$root/docs/PERFORMANCE.md"
fi
echo "Wrote docs/PERFORMANCE.md"
