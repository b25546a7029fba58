#!/usr/bin/env bash
# Measures what the daily backup costs the front desk on a register of a million passengers and
# writes the section "## Backup while operators work" at the end of docs/PERFORMANCE.md (before
# the server's, scripts/bench-backup-server.sh). That section is replaced when it is there; the
# rest of the file is left as it is (scripts/bench.sh rewrites the rest and keeps this section).
# Usage: scripts/bench-backup.sh [passengers] [posts]   (default 1000000 and 1000)
set -euo pipefail
export LC_ALL=C
source "$(dirname "${BASH_SOURCE[0]}")/lib/bench-common.sh"
passengers="${1:-1000000}"
posts="${2:-1000}"

build_bench_targets quelmora-generate quelmora-bench-backup
work="$build/bench-backup-run"
rm -rf "$work"
"$bin/quelmora-generate" "$work/datos/pasajero.db" "$passengers" >/dev/null
size_mb="$(awk -v b="$(stat -c %s "$work/datos/pasajero.db")" 'BEGIN { printf "%.1f", b / 1048576 }')"

load_before="$(cut -d' ' -f1-3 /proc/loadavg)"
fragment="$("$bin/quelmora-bench-backup" "$work/datos/pasajero.db" "$posts" 3)"
load_after="$(cut -d' ' -f1-3 /proc/loadavg)"
rm -rf "$work"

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

$(machine_paragraph "$load_before" "$load_after")

${fragment}

Reproduce: \`scripts/bench-backup.sh\` (a few minutes; \`scripts/bench-backup.sh 100000 200\` for a
quick look). \`ctest -R bench_backup_smoke\` runs the benchmark on 300 passengers to check it works.
TEXT
)"
# scripts/bench-backup-server.sh's section comes after this one.
write_section "$root/docs/PERFORMANCE.md" "$section" "## Backup and moves on a server register"
