#!/usr/bin/env bash
# Measures the Windows desk's start-up under Wine, on the server against on a file, and writes the
# section "## A Windows desk under Wine" of docs/PERFORMANCE.md: quelmora-bench.exe (the program
# with the hook that ends it after its first paint) on 10 and 1,000,000 passengers, in a file and
# on the tests' throwaway PostgreSQL over loopback, interleaved as scripts/bench.sh does.
# Needs Qt for Windows in the cache (scripts/windows.sh qt) and Wine, Xvfb and PostgreSQL (see
# scripts/install-deps.sh).
# Usage: scripts/bench-windows.sh [--quick]  (--quick: 1,000 passengers, 2 rounds; no report)
set -euo pipefail
export LC_ALL=C
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
small=10
large=1000000
runs="${QM_BENCH_RUNS:-7}"
quick=0
if [[ "${1:-}" == "--quick" ]]; then
    quick=1
    large=1000
    runs=2
fi

# The Linux tools that make the registers, and the Windows program with its hook.
linux_build="${QM_BENCH_BUILD_DIR:-$root/build/bench}"
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
cmake -S "$root" -B "$linux_build" -DCMAKE_BUILD_TYPE=Release -DQM_BUILD_TESTS=OFF -DQM_BUILD_BENCH=ON >/dev/null
cmake --build "$linux_build" -j"$(nproc)" --target quelmora-generate quelmora-load-desks
bin="$linux_build/bin"
QM_WINDOWS_BUILD_DIR="$root/build/windows-bench" "$root/scripts/windows.sh" bench
win_bench="$root/build/windows-bench/bin/quelmora-bench.exe"
stage="${QM_WINDOWS_OUT:-$root/build/windows-dist}/Quelmora"
[[ -f "$win_bench" && -f "$stage/quelmora.exe" ]] || { echo "no Windows build: run scripts/windows.sh" >&2; exit 1; }

work="$root/build/bench-windows-run"
results="$work/results"
rm -rf "$work"
mkdir -p "$results"
load_before="$(cut -d' ' -f1-3 /proc/loadavg)"
source "$root/scripts/lib/bench-programs.sh"
pg="$work/pg"
xvfb_pid=""
cleanup() {
    wineserver -k 2>/dev/null || true
    [[ -z "$xvfb_pid" ]] || kill "$xvfb_pid" 2>/dev/null || true
    bash "$root/tests/support/pg/pg_server.sh" stop "$pg" >/dev/null 2>&1 || true
}
trap cleanup EXIT

bash "$root/tests/support/pg/pg_server.sh" start "$pg" >"$results/server.txt"
conninfo="$(cat "$pg/conninfo")"
server_version="$(psql -X -At -d "$conninfo" -c "SHOW server_version")"

# Each register in "datos" beside its own copy of the installed program folder.
for n in "$small" "$large"; do
    for store in file server; do
        cp -r "$stage" "$work/$store-$n"
        cp "$win_bench" "$work/$store-$n/quelmora-bench.exe"
        mkdir -p "$work/$store-$n/datos"
    done
    "$bin/quelmora-generate" "$work/file-$n/datos/pasajero.db" "$n" >/dev/null
    "$bin/quelmora-load-desks" prepare "$conninfo" "quelmora_$n" "$n" "$work/server-$n" >/dev/null
done

start_bench_display
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" QT_QPA_PLATFORM=windows
"$root/scripts/lib/wine-prefix.sh" "$WINEPREFIX"
wineserver -p # kept running, as Windows is on a desk
wine_version="$(wine --version)"
bench_command() { bench_cmd=(env QUELMORA_BENCH_EXIT="$3" wine "$work/$1-$2/quelmora-bench.exe"); }
: >"$results/programs.txt"
for n in "$small" "$large"; do
    for store in file server; do
        QUELMORA_BENCH_EXIT=paint wine "$work/$store-$n/quelmora-bench.exe" >/dev/null 2>&1 || true # warm caches
    done
done
interleave startup "$runs" "file $small paint" "server $small paint" "file $large paint" "server $large paint"
rm -f "$results/stderr.tmp"
load_after="$(cut -d' ' -f1-3 /proc/loadavg)"

section="$(python3 "$root/bench/report_windows.py" --results "$results" --small "$small" --large "$large" \
    --wine "${wine_version/wine-/Wine }" --server-version "$server_version" \
    --load-before "$load_before" --load-after "$load_after")"
if ((quick)); then
    echo "$section"
    echo "Quick run done; results in $results (docs/PERFORMANCE.md left as it is)."
    exit 0
fi
source "$root/scripts/lib/bench-common.sh"
write_section "$root/docs/PERFORMANCE.md" "$section"
