#!/usr/bin/env bash
# Measures the backup tool on a register kept by a PostgreSQL server, at a million passengers, and
# writes the section "## Backup and moves on a server register" at the end of docs/PERFORMANCE.md
# (replacing an earlier one; the rest of the file is left as it is):
#
#   - moving a file register to an empty server register (its daily copy, restored there);
#   - the daily copy from the server, and putting it back into the server after a day's work;
#   - moving the server register back into an empty file register;
#   - an operator's Post on the server (the program's own table cursor) with no copy running and
#     while copies run one after another (bench/bench_backup.cpp, given the pasajero.servidor).
#
# The server is a throwaway one (tests/support/pg/pg_server.sh) on 127.0.0.1, made durable like a
# real one (fsync, full-page writes and synchronous commits on), always stopped and removed.
# Usage: scripts/bench-backup-server.sh [passengers] [posts]   (default 1000000 and 1000)
set -euo pipefail
export LC_ALL=C
source "$(dirname "${BASH_SOURCE[0]}")/lib/bench-common.sh"
passengers="${1:-1000000}"
posts="${2:-1000}"

build_bench_targets quelmora-generate quelmora-bench-backup quelmora-backup quelmora-init
work="$build/bench-backup-server-run"
server="$build/bench-backup-server-pg"
cleanup() {
    bash "$root/tests/support/pg/pg_server.sh" stop "$server" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT
cleanup
mkdir -p "$work/file/datos" "$work/desk/datos" "$work/back/datos" "$work/copies-file" "$work/copies-server"

bash "$root/tests/support/pg/pg_server.sh" start "$server" >/dev/null
admin="$(cat "$server/conninfo")"
psql=("$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -n 1)/psql" -X -q -v ON_ERROR_STOP=1)
"${psql[@]}" -d "$admin" -c "ALTER SYSTEM SET fsync = on" -c "ALTER SYSTEM SET full_page_writes = on" \
    -c "ALTER SYSTEM SET synchronous_commit = on" -c "SELECT pg_reload_conf()" -c "CREATE DATABASE registro" >/dev/null
register="${admin/dbname=postgres/dbname=registro}"
"${psql[@]}" -d "$register" -c "SHOW fsync" -At | grep -qx on || { echo "the server is not durable" >&2; exit 1; }
"$bin/quelmora-init" --server "$register" >/dev/null
printf '%s\n' "$register" >"$work/desk/datos/pasajero.servidor"

# "seconds kilobytes": the wall time of one run of the tool, and the most memory of its own
# (RssAnon, looked at every 20 ms) it held. Its resident size would also count the pages of the
# copy it checks through a memory map, which are the file's, in the page cache.
timed() {
    local start="$EPOCHREALTIME" peak=0 pid anon
    "$bin/quelmora-backup" "$@" >"$work/tool.log" 2>&1 &
    pid=$!
    while kill -0 "$pid" 2>/dev/null; do
        anon="$(awk '/^RssAnon:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || true)"
        if [[ -n "$anon" ]] && ((anon > peak)); then
            peak="$anon"
        fi
        sleep 0.02
    done
    wait "$pid" || {
        cat "$work/tool.log" >&2
        exit 1
    }
    awk -v a="$start" -v b="$EPOCHREALTIME" -v kb="$peak" 'BEGIN { printf "%.2f %d\n", b - a, kb }'
}
# 1234567 -> 1,234,567
thousands() { sed ':a;s/\B[0-9]\{3\}\>/,&/;ta' <<<"$1"; }
row() { # what, "seconds kilobytes"
    awk -v what="$1" -v s="${2% *}" -v kb="${2#* }" 'BEGIN { printf "| %s | %.2f s | %d MB |\n", what, s, kb / 1024 }'
}

"$bin/quelmora-generate" "$work/file/datos/pasajero.db" "$passengers" >/dev/null
# Codes given and deleted at the top: the server's numbering must continue above them.
sqlite3 "$work/file/datos/pasajero.db" "DELETE FROM pasajero WHERE Codigo > (SELECT max(Codigo) - 5 FROM pasajero)"
counter="$(sqlite3 "$work/file/datos/pasajero.db" "SELECT seq FROM sqlite_sequence WHERE name = 'pasajero'")"
load_before="$(cut -d' ' -f1-3 /proc/loadavg)"

file_copy="$(timed "$work/file/datos" "$work/copies-file")"
copy="$(ls "$work"/copies-file/pasajero-*.db)"
move_in="$(timed --restore "$copy" "$work/desk/datos")"
moved="$("${psql[@]}" -At -d "$register" -c "SELECT count(*) || ' ' || (SELECT last_value FROM \"pasajero_Codigo_seq\") FROM pasajero")"
[[ "$moved" == "$((passengers - 5)) $counter" ]] || { echo "the move gave [$moved]" >&2; exit 1; }

server_copy="$(timed "$work/desk/datos" "$work/copies-server")"
server_copy_file="$(ls "$work"/copies-server/pasajero-*.db)"
# A day's work: a thousand passengers changed, a hundred deleted, a thousand added.
"${psql[@]}" -d "$register" \
    -c "UPDATE pasajero SET \"Ciudad_destino\" = 'Arequipa' WHERE \"Codigo\" % 1000 = 1" \
    -c "DELETE FROM pasajero WHERE \"Codigo\" % 10000 = 2" \
    -c "INSERT INTO pasajero (\"Nombre_pasajero\") SELECT 'Nuevo ' || g FROM generate_series(1, 1000) g" >/dev/null
restore="$(timed --restore "$server_copy_file" "$work/desk/datos")"
"$bin/quelmora-init" "$work/back/datos/pasajero.db" >/dev/null
move_out="$(timed --restore "$server_copy_file" "$work/back/datos")"
back="$(sqlite3 "$work/back/datos/pasajero.db" "SELECT count(*) FROM pasajero")"
[[ "$back" == "$((passengers - 5))" ]] || { echo "the move back gave $back passengers" >&2; exit 1; }

fragment="$("$bin/quelmora-bench-backup" "$work/desk/datos/pasajero.servidor" "$posts" 3)"
load_after="$(cut -d' ' -f1-3 /proc/loadavg)"
server_version="$("${psql[@]}" -At -d "$register" -c "SHOW server_version" | awk '{print $1}')"

count="$(thousands "$((passengers - 5))")"
section="$(
    cat <<TEXT
## Backup and moves on a server register

\`quelmora-backup\` on a register kept by PostgreSQL ${server_version} on the same machine (127.0.0.1),
made durable like a real one (\`fsync\`, full-page writes and synchronous commits on). From a
server, the copy is read in one read-only repeatable-read transaction through a cursor, 5,000
passengers per round trip, into the same checked \`pasajero-YYYY-MM-DD.db\`. A restore into the
server sends the copy with \`COPY FROM STDIN\` into a table of its own session, then, with the
desks' saves held off, keeps the undo copy, deletes, changes and adds only what differs (codes
kept), sets the numbering, rebuilds the counts and compares every field before it commits. A
move between the stores is a daily copy restored into the other store. Memory is the most the
tool held of its own (anonymous resident memory): the passengers go through in batches of a few
thousand; the rest is SQLite's page cache, which is capped (at 128 MB while a copy made
elsewhere is checked, as for a file register).

$(machine_paragraph "$load_before" "$load_after")

| ${count} passengers | time | memory |
|---|---:|---:|
$(row "daily copy of the file register (for comparison)" "$file_copy")
$(row "move to the server: that copy restored into an empty server register" "$move_in")
$(row "daily copy from the server register" "$server_copy")
$(row "restore of that copy into the server after a day's work (1,000 changed, 100 deleted, 1,000 added)" "$restore")
$(row "move back: the server's copy restored into an empty file register" "$move_out")

Every code was kept and the numbering continued above the highest code ever given (the file's
counter, five above its last passenger) in both moves.

An operator's \`Post\` on the server register through the program's own table cursor, with no copy
running and while daily copies from the server run one after another in a second thread
(\`quelmora-bench-backup\` given the desk's \`pasajero.servidor\`; at its end it restores the copy
taken first, with the desk's connection open):

${fragment}

The targets in the last table are the file register's. Here the copy, the server and the desk
share one machine's two cores and disk; at an agency the copy runs on a desk and the server on a
machine of its own.

Reproduce: \`scripts/bench-backup-server.sh\` (a few minutes; \`scripts/bench-backup-server.sh 100000 200\`
for a quick look).
TEXT
)"
write_section "$root/docs/PERFORMANCE.md" "$section"
