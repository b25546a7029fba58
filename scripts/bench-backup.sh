#!/usr/bin/env bash
# Measures what the daily backup costs the front desk on a register of a million passengers and
# writes the section "## Backup while operators work" at the end of docs/PERFORMANCE.md (before
# the server's, scripts/bench-backup-server.sh). That section is replaced when it is there; the
# rest of the file is left as it is (scripts/bench.sh rewrites the rest and keeps this section).
# Usage: scripts/bench-backup.sh [passengers] [posts]   (default 1000000 and 1000)
set -euo pipefail
export LC_ALL=C
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QM_BENCH_BUILD_DIR:-$root/build/bench}"
passengers="${1:-1000000}"
posts="${2:-1000}"

"$root/scripts/install-deps.sh"
export CCACHE_BASEDIR="$root"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQM_BUILD_TESTS=OFF -DQM_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target quelmora-generate quelmora-bench-backup
bin="$build/bin"
work="$build/bench-backup-run"
rm -rf "$work"
"$bin/quelmora-generate" "$work/datos/pasajero.db" "$passengers" >/dev/null
size_mb="$(awk -v b="$(stat -c %s "$work/datos/pasajero.db")" 'BEGIN { printf "%.1f", b / 1048576 }')"

load_before="$(cut -d' ' -f1-3 /proc/loadavg)"
fragment="$("$bin/quelmora-bench-backup" "$work/datos/pasajero.db" "$posts" 3)"
load_after="$(cut -d' ' -f1-3 /proc/loadavg)"
rm -rf "$work"

# More than one runnable task per core before the run means other work shared the machine.
if awk -v l="${load_before%% *}" 'BEGIN { exit !(l > 2) }'; then
    load_note="Other work shared the machine while this ran, which inflates the figures (the slowest
\`Post\` in particular), never shrinks them."
else
    load_note="The machine was otherwise quiet; other work would inflate the figures (the slowest
\`Post\` in particular), never shrink them."
fi
cpu="$(lscpu | sed -n 's/^Model name: *//p' | head -n1)"
section="$(
    cat <<TEXT
## Backup while operators work

\`quelmora-backup\` copies the register with SQLite's online backup API while programs keep
posting: it holds one read transaction for the whole copy (with write-ahead logging that blocks
no writer and fixes the snapshot), copies 1,024 pages at a time with a 1 ms pause between steps,
then checks the copy (\`PRAGMA integrity_check\`, the eight columns, the passenger count of the
snapshot) before it is renamed into place and the old daily copies are rotated.
\`quelmora-bench-backup\` (built with the benchmarks) times that on a register of
$(printf "%'d" "$passengers" 2>/dev/null || echo "$passengers") passengers (${size_mb} MB) made by \`quelmora-generate\`, and an operator's \`Post\`
through the program's own table cursor (every other one a new passenger, the others a
correction of a random one; \`synchronous=FULL\`, so each waits for the disk) first with no backup
running, then while backups run one after another in a second thread with connections of their
own. Only the \`Post\` itself is timed.

Machine: ${cpu:-unknown CPU}, $(nproc) cores; Release build. Load average (1, 5, 15 min) before:
${load_before}; after: ${load_after}. ${load_note}

${fragment}

Reproduce: \`scripts/bench-backup.sh\` (a few minutes; \`scripts/bench-backup.sh 100000 200\` for a
quick look). \`ctest -R bench_backup_smoke\` runs the benchmark on 300 passengers to check it works.
TEXT
)"

doc="$root/docs/PERFORMANCE.md"
[[ -f "$doc" ]] || : >"$doc"
# Keep everything before an earlier run's section, which always comes last.
kept="$(awk '/^## Backup while operators work$/ { exit } { print }' "$doc")"
# scripts/bench-backup-server.sh's section comes after this one and is kept as it is.
server_section="$(sed -n '/^## Backup and moves on a server register$/,$p' "$doc")"
printf '%s\n\n%s\n' "$kept" "$section" >"$doc"
[[ -z "$server_section" ]] || printf '\n%s\n' "$server_section" >>"$doc"
echo "Wrote the section \"Backup while operators work\" in docs/PERFORMANCE.md"
