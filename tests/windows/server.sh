#!/usr/bin/env bash
# A Windows desk on the agency's server, under Wine on a private X display, against the tests'
# throwaway PostgreSQL made to speak TLS with a throwaway CA whose server certificate names
# "localhost", the host the desk uses. The installer runs silently with the server's connection
# string; the installed program starts on the server register with the operator's password in
# %APPDATA%\postgresql\pgpass.conf and the CA in root.crt, shows the passenger a Debian desk
# added and adds one that the Debian desk then reads, and the Windows backup tool's verified copy
# from the server holds both. The Debian desk is the Linux build's worker (the program's own data
# module and table cursor, QM_LINUX_DESK, which scripts/test.sh gives), on the same register over
# TLS; without it psql stands in for it. A password in pasajero.servidor, and a server
# certificate the desk's CA did not sign, are refused at the start with their messages (read from
# the box with Ctrl+C, which copies a Windows message box's text).
#
# Usage: server.sh <installer.exe>
# QM_TEST_PG names the test server's conninfo file (tests/support/pg); without it the test is
# skipped. With QM_WINDOWS_SHOTS=<folder> it leaves there the installer's server page and the
# desk on the server.
set -uo pipefail
installer="$(realpath "$1")"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
source "$root/scripts/lib/xdisplay.sh"
source "$root/tests/support/pg/test_server.sh"
source "$(dirname "${BASH_SOURCE[0]}")/wine_desk.sh"

use_test_server
cluster="$(cat "$(dirname "$QM_TEST_PG")/cluster")"
bindir="$(pg_bindir)"
port="$(sed -n 's/.*port=\([0-9]*\).*/\1/p' <<<"$admin")"

begin_session
step="setting up"
dbname= login= tls=
fail() {
    report_failure windows_server "$*"
    [[ -s "$work/wine.log" ]] && { echo "--- Wine's output"; tail -20 "$work/wine.log"; } >&2
    exit 1
}
pass() { echo "ok: $step"; }
sql() { # database, statement
    "$bindir/psql" -X -q -A -t -F '|' -v ON_ERROR_STOP=1 -d "$admin dbname=$1 connect_timeout=10" -c "$2"
}
# The server is shared by the run's other tests: it goes back to plain TCP, and the database and
# the login go.
proxy_pid=
cleanup() {
    wineserver -k 2>/dev/null
    [[ -z "$proxy_pid" ]] || kill "$proxy_pid" 2>/dev/null
    if [[ -n "$tls" ]]; then
        sql postgres "ALTER SYSTEM RESET ssl" >/dev/null &&
            sql postgres "ALTER SYSTEM RESET ssl_cert_file" >/dev/null &&
            sql postgres "ALTER SYSTEM RESET ssl_key_file" >/dev/null &&
            sql postgres "SELECT pg_reload_conf()" >/dev/null || echo "could not turn TLS off again" >&2
        rm -f "$cluster/qm-server.crt" "$cluster/qm-server.key"
    fi
    [[ -z "$dbname" ]] || sql postgres "DROP DATABASE IF EXISTS $dbname WITH (FORCE)" >/dev/null
    [[ -z "$login" ]] || sql postgres "DROP ROLE IF EXISTS $login" >/dev/null
    end_session
}
trap cleanup EXIT

# A CA of the agency and a server certificate for "localhost" signed by it; a second CA that
# signed nothing the server shows.
ca() { # name
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Agencia $1" \
        -keyout "$work/$1.key" -out "$work/$1.crt" >/dev/null 2>&1
}
ca agencia && ca otra || fail "openssl could not make the CAs"
openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" -keyout "$work/server.key" -out "$work/server.csr" \
    >/dev/null 2>&1 &&
    printf 'subjectAltName=DNS:localhost\n' >"$work/san.ext" &&
    openssl x509 -req -in "$work/server.csr" -CA "$work/agencia.crt" -CAkey "$work/agencia.key" \
        -CAcreateserial -days 2 -extfile "$work/san.ext" -out "$work/server.crt" >/dev/null 2>&1 ||
    fail "openssl could not make the server's certificate"
owner="$(stat -c %u:%g "$cluster")"
install -m 600 -o "${owner%:*}" -g "${owner#*:}" "$work/server.crt" "$cluster/qm-server.crt" &&
    install -m 600 -o "${owner%:*}" -g "${owner#*:}" "$work/server.key" "$cluster/qm-server.key" ||
    fail "could not hand the certificate to the server"
tls=yes
sql postgres "ALTER SYSTEM SET ssl_cert_file = '$cluster/qm-server.crt'" >/dev/null &&
    sql postgres "ALTER SYSTEM SET ssl_key_file = '$cluster/qm-server.key'" >/dev/null &&
    sql postgres "ALTER SYSTEM SET ssl = on" >/dev/null &&
    sql postgres "SELECT pg_reload_conf()" >/dev/null || fail "could not turn TLS on"
for _ in $(seq 50); do
    [[ "$(sql postgres "SHOW ssl")" == on ]] && break
    sleep 0.1
done
[[ "$(sql postgres "SHOW ssl")" == on ]] || fail "the server did not take TLS: $(tail -5 "$cluster/server.log")"

# The register and the operator: a password login, so the desk needs its pgpass.conf.
suffix="$(od -An -N4 -tx4 /dev/urandom | tr -d ' ')"
dbname="qm_win_$suffix"
login="qm_win_desk_$suffix"
sql postgres "CREATE DATABASE $dbname" >/dev/null || fail "could not make the database"
sql postgres "CREATE ROLE $login LOGIN PASSWORD 'clave-$suffix'" >/dev/null || fail "could not make the login"
fields='"Nombre_pasajero", "Ciudad_origen", "Ciudad_destino", "Medio_transporte", "Linea_aerea", "Empresa_transporte"'
register() { sql "$dbname" "SELECT $fields FROM pasajero ORDER BY \"Codigo\""; }

begin_wine_desk
appdata="$(winepath -u "$(wine cmd /c 'echo %APPDATA%' 2>/dev/null | tr -d '\r')")"
[[ -d "$appdata" ]] || fail "no %APPDATA% in the prefix ($appdata)"
mkdir -p "$appdata/postgresql"
cp "$work/agencia.crt" "$appdata/postgresql/root.crt"
printf 'localhost:%s:%s:%s:clave-%s\r\n' "$port" "$dbname" "$login" "$suffix" >"$appdata/postgresql/pgpass.conf"

c="$WINEPREFIX/drive_c"
program="$c/Program Files/Quelmora"
server="host=localhost port=$port dbname=$dbname user=$login sslmode=verify-full"

linux_desk=
if [[ -x "${QM_LINUX_DESK:-}" ]]; then
    linux_desk="$QM_LINUX_DESK"
    mkdir -p "$work/debian/datos"
    printf '%s sslrootcert=%s\n' "$server" "$work/agencia.crt" >"$work/debian/datos/pasajero.servidor"
    printf 'localhost:%s:%s:%s:clave-%s\n' "$port" "$dbname" "$login" "$suffix" >"$work/debian/pgpass"
    chmod 600 "$work/debian/pgpass"
else
    echo "no QM_LINUX_DESK: psql stands in for the Debian desk"
fi
debian_desk() { # mode, arguments...
    local mode="$1"
    shift
    ASAN_OPTIONS=detect_leaks=0 PGPASSFILE="$work/debian/pgpass" "$linux_desk" "$mode" "$work/debian/datos" "$@"
}

step="quelmora-init.exe --server makes the register over TLS"
run_and_settle "$installer" /S || fail "a plain install failed"
run_and_settle "$program/quelmora-init.exe" --server "host=localhost port=$port dbname=$dbname \
user=qm_admin sslmode=verify-full" || fail "quelmora-init --server failed: $(cat "$work/wine.log")"
sql postgres "GRANT quelmora_operadores TO $login" >/dev/null || fail "could not make the login an operator"
run_and_settle "$program/desinstalar.exe" /S || fail "the uninstaller failed"
rm -rf "$program"
pass

step="a password in the installer's parameter is refused"
run_and_settle "$installer" /S "/SERVIDOR=$server password=secreto" && fail "the installer took a password"
[[ ! -e "$program/datos" ]] || fail "the refused install left $(ls "$program/datos")"
pass

step="silent install with the server's connection string"
run_and_settle "$installer" /S "/SERVIDOR=$server" || fail "the installer failed: $(cat "$work/wine.log")"
[[ "$(ls -A "$program/datos")" == pasajero.servidor ]] ||
    fail "datos holds [$(ls -A "$program/datos")], expected pasajero.servidor alone"
grep -qxF "$server"$'\r' "$program/datos/pasajero.servidor" ||
    fail "pasajero.servidor holds [$(cat "$program/datos/pasajero.servidor")]"
[[ ! -e "$c/windows/system32/tasks/Quelmora/Copia diaria" ]] || fail "a desk on a server got the file's daily copy"
pass

start_installed() { start_program "$program" "C:\\Program Files\\Quelmora\\quelmora.exe"; }
expect_box() { # text...
    local text
    text="$(box_text)"
    local want
    for want in "$@"; do
        [[ "$text" == *"$want"* ]] || fail "the box says [$text], expected [$want] in it"
    done
}
# A start that must be refused: the box with those texts, then the program goes.
expect_refused_start() { # texts...
    start_installed
    wait_window "$BOX"
    expect_box "$@"
    key Return
    sleep 2
    kill "$pid" 2>/dev/null
    wineserver -k 2>/dev/null
    wineserver -w
    pid=
}

step="the installed program starts on the server and adds a passenger"
if [[ -n "$linux_desk" ]]; then
    said="$(echo go | debian_desk insert 1 7 2>&1)"
    [[ "$said" == *"P I 1 7"* ]] || fail "the Debian desk could not add its passenger: $said"
else
    sql "$dbname" "INSERT INTO pasajero ($fields) VALUES ('Ana Quispe', 'Puno', 'Arequipa', 'T', NULL, 'Cruz del Sur')" \
        >/dev/null || fail "the other desk could not add its passenger"
fi
theirs="$(register)"
start_installed
wait_window "$MAIN"
sleep 2
[[ -z "$(visible "$BOX")" ]] || fail "a box came up at the start: $(box_text)"
[[ -n "${QM_WINDOWS_SHOTS:-}" ]] &&
    import -window "$(visible "$MAIN")" -frame "$QM_WINDOWS_SHOTS/windows-desk-servidor.png"
add_rosa
[[ "$(register)" == "$theirs"$'\nRosa Huaman|Lima|Cusco|A|LATAM|' ]] || fail "the server holds [$(register)]"
if [[ -n "$linux_desk" ]]; then
    said="$(debian_desk list 2>&1)"
    [[ "$said" == *$'\nL 2 Rosa Huaman'* ]] || fail "the Debian desk reads [$said]"
fi
[[ "$(sql postgres "SELECT count(*) FROM pg_stat_ssl JOIN pg_stat_activity USING (pid)
                     WHERE ssl AND usename = '$login'")" -ge 1 ]] || fail "the desk is not on TLS"
stop_program
pass

step="quelmora-backup.exe takes a verified copy from the server"
mkdir -p "$c/copias"
run_and_settle "$program/quelmora-backup.exe" "C:\\Program Files\\Quelmora\\datos" "C:\\copias" ||
    fail "the copy failed: $(cat "$work/wine.log")"
copy="$(ls "$c/copias"/pasajero-*.db 2>/dev/null | head -1)"
[[ -n "$copy" ]] || fail "no copy: $(cat "$work/wine.log")"
[[ "$(sqlite3 -separator '|' "$copy" "SELECT $fields FROM pasajero ORDER BY Codigo")" == \
    "$theirs"$'\nRosa Huaman|Lima|Cusco|A|LATAM|' ]] ||
    fail "the copy holds [$(sqlite3 "$copy" "SELECT * FROM pasajero")]"
pass

step="a reinstall keeps the desk on the server"
run_and_settle "$installer" /S || fail "the reinstall failed"
[[ "$(ls -A "$program/datos")" == pasajero.servidor ]] || fail "datos holds [$(ls -A "$program/datos")]"
grep -qxF "$server"$'\r' "$program/datos/pasajero.servidor" || fail "the reinstall changed pasajero.servidor"
pass

step="a server certificate the desk's CA did not sign is refused"
cp "$work/otra.crt" "$appdata/postgresql/root.crt"
expect_refused_start "a secure connection could not be made" "certificate"
cp "$work/agencia.crt" "$appdata/postgresql/root.crt"
pass

step="a password in pasajero.servidor is refused"
cp "$program/datos/pasajero.servidor" "$work/servidor.bak"
printf '%s password=clave-%s\r\n' "$server" "$suffix" >"$program/datos/pasajero.servidor"
expect_refused_start "it holds a password" "pgpass.conf"
cp "$work/servidor.bak" "$program/datos/pasajero.servidor"
pass

# The server goes away while the add dialog is open, through the tests' proxy in front of it (the
# certificate still names localhost): the usual box, and the same Guardar stores the passenger as
# typed, once, when the server is back.
step="the server goes away while the add dialog is open; the same save works once it is back"
coproc proxy { exec /usr/bin/python3 "$root/tests/support/pg/pg_proxy.py" "$port"; }
proxy_pid=$proxy_PID
read -r -t 20 _ proxy_port <&"${proxy[0]}" || fail "the proxy did not start"
proxy() { # command
    local answer=""
    echo "$1" >&"${proxy[1]}"
    read -r -t 20 answer <&"${proxy[0]}" || true
    [[ "$answer" == ok ]] || fail "the proxy answered '$answer' to '$1'"
}
printf '%s\r\n' "${server/port=$port/port=$proxy_port}" >"$program/datos/pasajero.servidor"
printf 'localhost:%s:%s:%s:clave-%s\r\n' "$proxy_port" "$dbname" "$login" "$suffix" >>"$appdata/postgresql/pgpass.conf"
before="$(register)"
start_installed
wait_window "$MAIN"
key alt+a
wait_window "$ADD"
type_fields "Luis Torres" "Quito" "Loja" "${QM_WINE_DATE:-3/15/2025}" t "Flota Imbabura"
proxy down
key alt+g
wait_window "$BOX"
expect_box "cannot be reached"
key Return
wait_gone "$BOX"
wait_window "$ADD"
[[ "$(register)" == "$before" ]] || fail "the server holds [$(register)] while it was away"
proxy pass
key alt+g
wait_gone "$ADD"
wait_window "$MAIN"
[[ "$(register)" == "$before"$'\nLuis Torres|Quito|Loja|T||Flota Imbabura' ]] ||
    fail "the server holds [$(register)] after the save again"
stop_program
cp "$work/servidor.bak" "$program/datos/pasajero.servidor"
kill "$proxy_pid" 2>/dev/null
proxy_pid=
pass

echo "the Windows desk on the server passed"
