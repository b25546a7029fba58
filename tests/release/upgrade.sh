#!/usr/bin/env bash
# The previous release, built from the commit packaging/releases records, against this one, on
# registers the previous release made and filled: a file and a register on the throwaway server.
# Every row, code and the numbering are kept through the upgrade; the previous release's desk
# goes on with a file this version upgraded, and stops on a server register quelmora-init
# upgraded (as CHANGELOG.md says); a register of a layout newer than a program knows is refused
# by it and keeps every byte.
#
#   upgrade.sh NEW_INIT NEW_WORKER      (QM_TEST_PG: the throwaway server's conninfo file)
#
# Building the previous release takes minutes: the suite skips it; scripts/long-tests.sh
# (QM_FULL=1) runs it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
new_init="$1"
new_worker="$2"
if [[ "${QM_FULL:-}" != 1 ]]; then
    echo "SKIP: builds the previous release from its commit; scripts/long-tests.sh runs it"
    exit 77
fi
previous="$(awk '/^[0-9]/ { v = $1 } END { print v }' "$root/packaging/releases")"
work="$(mktemp -d)"
database="qm_upgrade_$$"
role="qm_upgrade_op_$$"
conninfo="$(cat "${QM_TEST_PG:?names no conninfo file of the test server}")"
psql_admin() { psql -X -q -v ON_ERROR_STOP=1 -d "$conninfo" "$@"; }
cleanup() {
    psql_admin -c "DROP DATABASE IF EXISTS $database WITH (FORCE)" -c "DROP ROLE IF EXISTS $role" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

echo "building release $previous"
"$root/scripts/release-source.sh" "$previous" "$work/src"
export CCACHE_BASEDIR="$work/src" CCACHE_NOHASHDIR=1
cmake -S "$work/src" -B "$work/build" -DCMAKE_BUILD_TYPE=Debug -DQM_SANITIZE=ON >"$work/configure.log" 2>&1 ||
    { tail -20 "$work/configure.log"; fail "the previous release does not configure"; }
cmake --build "$work/build" -j"$(nproc)" --target quelmora-init reliability_worker >"$work/build.log" 2>&1 ||
    { tail -30 "$work/build.log"; fail "the previous release does not build"; }
old_init="$work/build/bin/quelmora-init"
old_worker="$work/build/bin/reliability_worker"
export ASAN_OPTIONS=detect_leaks=0 QT_QPA_PLATFORM=offscreen

# worker BINARY MODE FOLDER ARGS...: its lines; fails the test on a failure line.
worker() {
    local out
    out="$(echo go | "$@" 2>&1)" || fail "$(basename "$(dirname "$(dirname "$1")")") worker $2: $out"
    printf '%s\n' "$out"
}
listing() { worker "$1" list "$2" | grep '^L '; }
rows_file() {
    python3 - "$1" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
for row in db.execute("SELECT * FROM pasajero ORDER BY Codigo"):
    print("|".join("" if v is None else str(v) for v in row))
print("seq", db.execute("SELECT seq FROM sqlite_sequence WHERE name = 'pasajero'").fetchone()[0])
PY
}
user_version() { python3 -c "import sqlite3,sys; print(sqlite3.connect(sys.argv[1]).execute('PRAGMA user_version').fetchone()[0])" "$1"; }

# --- A register file -----------------------------------------------------------------------
file="$work/file/datos"
"$old_init" "$file/pasajero.db" >/dev/null
worker "$old_worker" insert "$file" 6 1 >/dev/null
worker "$old_worker" edit "$file" 2 100 >/dev/null
worker "$old_worker" delete "$file" 6 >/dev/null
before="$(rows_file "$file/pasajero.db")"
[[ "$(user_version "$file/pasajero.db")" == 0 ]] || fail "the previous release's file already says a layout"

[[ "$(listing "$new_worker" "$file")" == "$(listing "$old_worker" "$file")" ]] || fail "the file reads differently"
[[ "$(rows_file "$file/pasajero.db")" == "$before" ]] || fail "opening the file changed its rows"
[[ "$(user_version "$file/pasajero.db")" == 1 ]] || fail "the file was not brought to layout 1"
worker "$old_worker" insert "$file" 1 7 | grep -q '^P I 7 ' || fail "the previous desk cannot add to the upgraded file"
worker "$new_worker" insert "$file" 1 8 | grep -q '^P I 8 ' || fail "codes repeat on the upgraded file"
worker "$new_worker" edit "$file" 7 101 >/dev/null
[[ "$(listing "$old_worker" "$file")" == "$(listing "$new_worker" "$file")" ]] || fail "the desks see the file differently"
[[ "$(listing "$new_worker" "$file" | wc -l)" == 7 ]] || fail "passengers lost or stored twice in the file"

python3 -c "import sqlite3,sys; c=sqlite3.connect(sys.argv[1]); c.execute('PRAGMA user_version = 2'); c.commit()" "$file/pasajero.db"
sum="$(sha256sum <"$file/pasajero.db")"
out="$(echo | "$new_worker" list "$file" 2>&1 || true)"
grep -q "newer version of Quelmora (layout 2;" <<<"$out" || fail "a newer file was not refused: $out"
[[ "$(sha256sum <"$file/pasajero.db")" == "$sum" ]] || fail "the refused newer file changed"
echo "file: upgraded, shared with the previous desk, a newer one refused"

# --- A register on the server --------------------------------------------------------------
psql_admin -c "CREATE DATABASE $database ENCODING 'UTF8' TEMPLATE template0" >/dev/null
server="$conninfo dbname=$database"
"$old_init" --server "$server" >/dev/null
psql_admin -c "CREATE ROLE $role LOGIN IN ROLE qm_trusted, quelmora_operadores" >/dev/null
desk="$work/server/datos"
mkdir -p "$desk"
echo "${conninfo/dbname=postgres/} dbname=$database user=$role" | sed 's/user=qm_admin//' >"$desk/pasajero.servidor"
worker "$old_worker" insert "$desk" 6 1 >/dev/null
worker "$old_worker" edit "$desk" 2 100 >/dev/null
worker "$old_worker" delete "$desk" 6 >/dev/null
rows_server() {
    psql_admin -d "$server" -At -c "SELECT * FROM pasajero ORDER BY 1" \
        -c "SELECT last_value FROM \"pasajero_Codigo_seq\""
}
before="$(rows_server)"
old_list="$(listing "$old_worker" "$desk")"

out="$(echo | "$new_worker" list "$desk" 2>&1 || true)"
grep -q "it has the layout of an earlier version of Quelmora (layout 1;" <<<"$out" || fail "an earlier server register was opened: $out"
[[ "$(rows_server)" == "$before" ]] || fail "a desk changed the earlier server register"
"$new_init" --server "$server" | grep -q "upgraded the register from layout 1 to layout 2" || fail "quelmora-init did not say it upgraded"
[[ "$(rows_server)" == "$before" ]] || fail "the upgrade changed the rows or the numbering"
[[ "$(listing "$new_worker" "$desk")" == "$old_list" ]] || fail "the upgraded server register reads differently"
worker "$new_worker" insert "$desk" 1 7 | grep -q '^P I 7 ' || fail "codes repeat on the upgraded server register"
worker "$new_worker" edit "$desk" 7 101 >/dev/null
out="$(echo | "$old_worker" list "$desk" 2>&1 || true)"
grep -q "may not read and change passengers there" <<<"$out" || fail "the previous desk on the upgraded server: $out"

psql_admin -d "$server" -c "COMMENT ON TABLE pasajero IS 'Quelmora register, layout 3'" >/dev/null
before="$(rows_server)"
out="$(echo | "$new_worker" list "$desk" 2>&1 || true)"
grep -q "newer version of Quelmora (layout 3;" <<<"$out" || fail "a newer server register was opened: $out"
out="$("$new_init" --server "$server" 2>&1 || true)"
grep -q "newer version of Quelmora (layout 3;" <<<"$out" || fail "quelmora-init took a newer register: $out"
[[ "$(rows_server)" == "$before" ]] || fail "a refused newer server register changed"
echo "server: upgraded by quelmora-init, the previous desk stopped, a newer one refused"
