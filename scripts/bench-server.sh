#!/usr/bin/env bash
# Measures the register on a PostgreSQL server beside the register in a file, and writes the
# section "## The register on a server" of docs/PERFORMANCE.md:
#   - the real program started until its grid has first painted, on 10 and on 1,000,000
#     passengers, on the file, on a server over loopback and on the same server 5 ms further
#     away, interleaved as scripts/bench.sh does (wall and CPU time, peak memory);
#   - the operator's operations (Ctrl+End, Down, Page Down, Locate, the saves) on the three,
#     taking turns, with the statements each sent to the server (quelmora-bench-stores);
#   - twenty desks saving at once on the million-passenger server register
#     (quelmora-load-desks), once as they are and once with one desk stopped again and again in
#     the middle of a save, each run checked against the server;
#   - the ceiling they are measured against: as many plain connections (pgbench) inserting the
#     same rows into the same register for as long, with nothing else, right before and right
#     after the desks' first run.
# The server is a throwaway one (tests/support/pg/pg_server.sh) on this machine, made durable
# as a real one is (fsync, synchronous commits, full pages); the 5 ms go through the tests'
# proxy (pg_proxy.py, "delay 5"), as this machine's kernel has no netem to delay a network
# namespace's traffic.
# Usage: scripts/bench-server.sh [--quick]  (--quick: 1,000 passengers, 4 desks, few runs; no report)
set -euo pipefail
export LC_ALL=C
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QM_BENCH_BUILD_DIR:-$root/build/bench}"
quick=0
[[ "${1:-}" == "--quick" ]] && quick=1

small=10
delay_ms=5
if ((quick)); then
    large=1000
    runs=2
    store_rounds=3
    desks=4
    load_seconds=8
    freeze_seconds=3
    freeze_every=2
    fewer_desks=(2)
    fewer_seconds=4
else
    large=1000000
    runs="${QM_BENCH_RUNS:-9}"
    store_rounds="${QM_BENCH_STORE_ROUNDS:-15}"
    desks=20
    load_seconds="${QM_BENCH_LOAD_SECONDS:-60}"
    freeze_seconds=10
    freeze_every=5
    fewer_desks=(2 5 10)
    fewer_seconds=20
fi

"$root/scripts/install-deps.sh"
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQM_BUILD_TESTS=OFF -DQM_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target quelmora-bench quelmora-generate quelmora-bench-stores quelmora-load-desks
bin="$build/bin"
work="$build/bench-server-run"
results="$work/results"
rm -rf "$work"
mkdir -p "$results"
load_before="$(cut -d' ' -f1-3 /proc/loadavg)"
elapsed_ms() { awk -v a="$1" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", (b - a) * 1000 }'; }

source "$root/scripts/lib/bench-programs.sh"
pg="$work/pg"
proxy_pid=""
xvfb_pid=""
cleanup() {
    [[ -z "$xvfb_pid" ]] || kill "$xvfb_pid" 2>/dev/null || true
    [[ -z "$proxy_pid" ]] || kill "$proxy_pid" 2>/dev/null || true
    bash "$root/tests/support/pg/pg_server.sh" stop "$pg" >/dev/null 2>&1 || true
}
trap cleanup EXIT

# The server, committing as durably as the file does.
bash "$root/tests/support/pg/pg_server.sh" start "$pg" >"$results/server.txt"
conninfo="$(cat "$pg/conninfo")"
port="$(sed -n 's/.*port=\([0-9]*\).*/\1/p' <<<"$conninfo")"
psql -X -q -v ON_ERROR_STOP=1 -d "$conninfo" -c "ALTER SYSTEM SET fsync = on" \
    -c "ALTER SYSTEM SET synchronous_commit = on" -c "ALTER SYSTEM SET full_page_writes = on" \
    -c "SELECT pg_reload_conf()" >/dev/null
server_version="$(psql -X -At -d "$conninfo" -c "SHOW server_version")"

# The 5 ms: every round trip through the proxy waits that much longer.
coproc proxy { exec /usr/bin/python3 "$root/tests/support/pg/pg_proxy.py" "$port"; }
proxy_pid=$proxy_PID
read -r _ proxy_port <&"${proxy[0]}"
echo "delay $delay_ms" >&"${proxy[1]}"
read -r answer <&"${proxy[0]}"
[[ "$answer" == "ok" ]] || { echo "the proxy refused the delay: $answer" >&2; exit 1; }

# Registers, each in a folder "datos" beside its own copy of the program, as installed: the
# file made by quelmora-generate, the server's by quelmora-load-desks (as the administrator,
# then an operator's login in datos/pasajero.servidor).
: >"$results/generate.txt"
for n in "$small" "$large"; do
    for store in file server server5; do
        mkdir -p "$work/$store-$n/datos"
        cp "$bin/quelmora-bench" "$work/$store-$n/quelmora"
    done
    start=$EPOCHREALTIME
    "$bin/quelmora-generate" "$work/file-$n/datos/pasajero.db" "$n" >/dev/null
    echo "file $n $(elapsed_ms "$start")" >>"$results/generate.txt"
    start=$EPOCHREALTIME
    "$bin/quelmora-load-desks" prepare "$conninfo" "quelmora_$n" "$n" "$work/server-$n" >/dev/null
    echo "server $n $(elapsed_ms "$start")" >>"$results/generate.txt"
    sed "s/port=$port/port=$proxy_port/" "$work/server-$n/datos/pasajero.servidor" \
        >"$work/server5-$n/datos/pasajero.servidor"
done

# Start-up, interleaved.
start_bench_display
bench_command() { bench_cmd=(env QUELMORA_BENCH_EXIT="$3" "$work/$1-$2/quelmora"); }
: >"$results/programs.txt"
for n in "$small" "$large"; do
    for store in file server server5; do
        QUELMORA_BENCH_EXIT=paint "$work/$store-$n/quelmora" >/dev/null 2>&1 || true # warm caches
    done
done
interleave startup "$runs" "file $small paint" "file $large paint" "server $small paint" "server $large paint" \
    "server5 $small paint" "server5 $large paint"
rm -f "$results/stderr.tmp"

# The operator's operations, the three stores taking turns.
QT_QPA_PLATFORM=offscreen "$bin/quelmora-bench-stores" --rounds="$store_rounds" --json="$results/stores.json" \
    file="$work/file-$large" server="$work/server-$large" server5="$work/server5-$large" | tee "$results/stores.txt"

# The ceiling: pgbench's connections insert what the desks' new passengers hold, one INSERT a
# transaction, prepared once as the desks' statements are. They connect as the throwaway
# cluster's superuser with the register's triggers off for their own sessions
# (session_replication_role = replica): no counts kept, no notification, nothing but the row.
# The counts are rebuilt afterwards, so the desks find them exact.
pgbench_bin="$( (ls -d /usr/lib/postgresql/*/bin 2>/dev/null || true) | sort -V | tail -n 1)/pgbench"
register="$conninfo dbname=quelmora_$large"
cat >"$work/insert.sql" <<'SQL'
\set n random(1, 1000000)
INSERT INTO public.pasajero ("Nombre_pasajero", "Ciudad_origen", "Ciudad_destino", "Fecha_viaje", "Medio_transporte", "Linea_aerea") VALUES ('Techo c' || :client_id::text || ' n' || :n::text, 'Madrid', 'Lima', DATE '2026-03-01' + :n::integer % 28, 'A', 'Iberia');
SQL
# The server's CPU time so far, in seconds: the postmaster, its processes running now, and those
# it has reaped (the backend of every connection that closed).
server_cpu() {
    local pid ticks child
    pid="$(sed -n 1p "$(cat "$pg/cluster")/data/postmaster.pid")"
    ticks="$(awk '{ print $14 + $15 + $16 + $17 }' "/proc/$pid/stat")"
    for child in $(ps -o pid= --ppid "$pid"); do
        ticks=$((ticks + $(awk '{ print $14 + $15 }' "/proc/$child/stat" 2>/dev/null || echo 0)))
    done
    awk -v t="$ticks" -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.2f", t / hz }'
}
# measure_server NAME COMMAND...: runs it, and adds the server's CPU time meanwhile to server-cpu.txt.
measure_server() {
    local name="$1" before status=0
    shift
    before="$(server_cpu)"
    "$@" || status=$?
    echo "$name $(awk -v a="$before" -v b="$(server_cpu)" 'BEGIN { printf "%.2f", b - a }')" >>"$results/server-cpu.txt"
    return "$status"
}
# ceiling NAME SECONDS SETTING: the results go to ceiling-NAME.txt.
ceiling() {
    measure_server "ceiling-$1" "$pgbench_bin" -n -M prepared -c "$desks" -j 2 -T "$2" -f "$work/insert.sql" \
        "$register options='-c $3'" >"$results/ceiling-$1.txt" 2>&1 ||
        { cat "$results/ceiling-$1.txt" >&2; exit 1; }
    echo "plain inserts ($1): $(grep '^tps' "$results/ceiling-$1.txt")"
    psql -X -q -v ON_ERROR_STOP=1 -d "$register" -c "SELECT public.pasajero_counts_rebuild()" >/dev/null
}
plain_seconds="${load_seconds%.*}"

# Twenty desks between two runs of the ceiling, then the desks again with desk 0 stopped in the
# middle of a save every so often.
ceiling before "$plain_seconds" session_replication_role=replica
measure_server load-plain "$bin/quelmora-load-desks" run "$work/server-$large" --desks="$desks" \
    --seconds="$load_seconds" --logs="$results/load-plain" --json="$results/load-plain.json" |
    tee "$results/load-plain.txt"
ceiling after "$plain_seconds" session_replication_role=replica
# Where a save's time goes, in part: the same inserts through the register's triggers (the
# counts), the desks' way, and with the triggers also announcing each insert from inside its
# transaction, as every change was announced before the desks announced their own.
ceiling triggers $((plain_seconds / 3 + 1)) quelmora.announces_saves=on
ceiling notify $((plain_seconds / 3 + 1)) quelmora.announces_saves=off
# What the announcements cost: the same load with fewer desks, the server's CPU time a save each.
for n in "${fewer_desks[@]}"; do
    measure_server "load-$n" "$bin/quelmora-load-desks" run "$work/server-$large" --desks="$n" \
        --seconds="$fewer_seconds" --logs="$results/load-$n" --json="$results/load-$n.json" >"$results/load-$n.txt"
    echo "$n desks: $(grep -o '[0-9.]* saves/s' "$results/load-$n.txt")"
done
"$bin/quelmora-load-desks" run "$work/server-$large" --desks="$desks" --seconds="$load_seconds" \
    --freeze-seconds="$freeze_seconds" --freeze-every="$freeze_every" \
    --logs="$results/load-frozen" --json="$results/load-frozen.json" | tee "$results/load-frozen.txt"

load_after="$(cut -d' ' -f1-3 /proc/loadavg)"
if ((quick)); then
    echo "Quick run done; results in $results (docs/PERFORMANCE.md left as it is)."
    exit 0
fi

section="$(python3 "$root/bench/report_server.py" --results "$results" --small "$small" --large "$large" \
    --delay "$delay_ms" --display "$display_server" --server-version "$server_version" \
    --load-before "$load_before" --load-after "$load_after")"
# The section goes before the backup's, replacing the one there; the rest stays as it is.
doc="$root/docs/PERFORMANCE.md"
{
    awk '/^## (The register on a server|Backup while operators work)$/ { exit } { print }' "$doc"
    printf '%s\n\n' "$section"
    sed -n '/^## Backup while operators work$/,$p' "$doc"
} >"$doc.new"
mv "$doc.new" "$doc"
echo "Wrote the section \"The register on a server\" in docs/PERFORMANCE.md"
