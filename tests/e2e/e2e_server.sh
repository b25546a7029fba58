#!/usr/bin/env bash
# Two desks on one register on a PostgreSQL server, driven through two copies of the real program
# with keys and the mouse on a private X display: desk 1 adds a passenger and desk 2 sees it
# after a move; desk 2's correction of a passenger desk 1 changed meanwhile is refused; the
# server goes away, hangs, and loses the answer to a save while desk 1's add dialog holds what
# the operator typed. Desk 1 reaches the server through pg_proxy.py, which misbehaves on command;
# desk 2 goes straight to it. The server is read with psql after every step, the message boxes,
# dialogs and grids through the accessibility bus, as a screen reader would.
#
# Usage: e2e_server.sh <quelmora> <quelmora-init> <pg_proxy.py> <window_texts.py>
# QM_TEST_PG names the test server's conninfo file (tests/support/pg); without it the test is
# skipped. With QM_E2E_SCREENSHOTS=<folder> it also leaves there the box of a server that cannot
# be reached and desk 2's grid showing desk 1's passenger.
set -uo pipefail
program="$1"
init="$2"
proxy_script="$3"
window_texts="$4"
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/xdisplay.sh"

# The caller's PGHOST, PGPASSFILE, PGSERVICE... must steer neither psql nor the desks.
for variable in $(compgen -e); do
    [[ "$variable" == PG* ]] && unset "$variable"
done

if [[ -z "${QM_TEST_PG:-}" || ! -s "$QM_TEST_PG" ]]; then
    echo "SKIP: no test server (QM_TEST_PG); run it through CTest"
    exit 77
fi
admin="$(head -1 "$QM_TEST_PG")"
# The desks of a front desk in Peru: the program, libpq and the C library all speak Spanish
# there. Without the locale they would run in C and the test would not see what a desk shows.
desk_locale=es_PE.UTF-8
if ! locale -a 2>/dev/null | grep -qix 'es_PE\.utf-\?8'; then
    echo "FAIL: the locale $desk_locale is missing; scripts/install-deps.sh generates it" >&2
    exit 1
fi
bindir="$( (ls -d /usr/lib/postgresql/*/bin 2>/dev/null || true) | sort -V | tail -n 1)"
psql_program="$bindir/psql"
[[ -x "$psql_program" ]] || psql_program="$(command -v psql)"
python=/usr/bin/python3
[[ -x "$python" ]] || python=python3

begin_session
pid1= pid2= bus= dbname= login=
step="setting up"

fail() {
    echo "FAIL at '$step': $*" >&2
    if [[ -n "${DISPLAY:-}" ]] && import -window root "$PWD/e2e_server-failure.png" 2>/dev/null; then
        echo "screen at the failure: $PWD/e2e_server-failure.png" >&2
    fi
    local out
    for out in "$work"/desk*/output.txt; do
        [[ -s "$out" ]] && { echo "--- output of $(basename "$(dirname "$out")")"; cat "$out"; } >&2
    done
    exit 1
}
pass() { echo "ok: $step"; }

# psql as the server's superuser, on the admin database or (with a database named) on that one.
sql() { # database, statement
    "$psql_program" -X -q -A -t -F '|' -v ON_ERROR_STOP=1 -d "$admin dbname=$1 connect_timeout=10" -c "$2"
}

# Ends the programs, the proxy and the bus, drops the database and the login the test made, and
# then what begin_session set up.
cleanup() {
    local p
    for p in "$pid1" "$pid2" "${proxy_PID:-}" "$bus"; do
        [[ -z "$p" ]] || kill "$p" 2>/dev/null
    done
    if [[ -n "$dbname" ]]; then
        sql postgres "DROP DATABASE IF EXISTS $dbname WITH (FORCE)" >/dev/null || echo "could not drop $dbname" >&2
    fi
    if [[ -n "$login" ]]; then
        sql postgres "DROP ROLE IF EXISTS $login" >/dev/null || echo "could not drop the role $login" >&2
    fi
    pid=
    end_session
}
trap cleanup EXIT

# The register on the server: a database of the test's own made into a register with
# quelmora-init --server, one passenger in it, and an operator's login for the desks. Names are
# the test's own, so runs on one server never meet.
suffix="$(od -An -N4 -tx4 /dev/urandom | tr -d ' ')"
dbname="qm_e2e_$suffix"
login="qm_e2e_desk_$suffix"
sql postgres "CREATE DATABASE $dbname" >/dev/null || fail "could not make the database"
# A member of qm_trusted needs no password on the test server.
sql postgres "CREATE ROLE $login LOGIN IN ROLE qm_trusted" >/dev/null || fail "could not make the login"
"$init" --server "$admin dbname=$dbname" >"$work/init.txt" 2>&1 || fail "quelmora-init --server: $(cat "$work/init.txt")"
grep -q quelmora_operadores "$work/init.txt" || fail "quelmora-init did not name the operators' group: $(cat "$work/init.txt")"
sql postgres "GRANT quelmora_operadores TO $login" >/dev/null || fail "could not make the login an operator"
# The server keeps the fields' names as the program spells them: quoted.
fields='"Nombre_pasajero", "Ciudad_origen", "Ciudad_destino", "Fecha_viaje", "Medio_transporte", "Linea_aerea",
        "Empresa_transporte"'
sql "$dbname" "INSERT INTO pasajero ($fields) VALUES ('Ana Quispe', 'Lima', 'Cusco', '2025-05-01', 'A', 'LATAM', NULL)" \
    >/dev/null || fail "could not add the first passenger"
server_port="$(sed -n 's/.*port=\([0-9]*\).*/\1/p' <<<"$admin")"

# Every stored passenger, one line each, fields separated by "|".
register() {
    sql "$dbname" "SELECT $fields FROM pasajero ORDER BY \"Codigo\""
}
# The register as the grid must show it: with Codigo, and the date in the desks' short format.
grid_of_register() {
    sql "$dbname" "SELECT \"Codigo\", \"Nombre_pasajero\", \"Ciudad_origen\", \"Ciudad_destino\",
                          to_char(\"Fecha_viaje\", 'FMDD/MM/YY'), \"Medio_transporte\", \"Linea_aerea\",
                          \"Empresa_transporte\" FROM pasajero ORDER BY \"Codigo\""
}
expect_register() { # expected content, one line a passenger
    local actual
    actual="$(register)" || fail "psql could not read the register"
    [[ "$actual" == "$1" ]] || fail "the server holds [$actual], expected [$1]"
}

# The proxy in front of the server for desk 1; proxy COMMAND returns once it has taken effect.
coproc proxy { exec "$python" "$proxy_script" "$server_port"; }
read -r -t 20 _ proxy_port <&"${proxy[0]}" || fail "the proxy did not start"
proxy() {
    local answer
    echo "$1" >&"${proxy[1]}"
    read -r -t 20 answer <&"${proxy[0]}" || fail "the proxy did not answer '$1'"
    [[ "$answer" == ok ]] || fail "the proxy answered '$answer' to '$1'"
}

start_display 1280x1024 "$work" || fail "no display"
# A session bus of the test's own carries the accessibility bus the texts are read from.
dbus-daemon --session --fork --print-address=5 --print-pid=6 5>"$work/bus-address" 6>"$work/bus-pid" ||
    fail "no session bus"
bus="$(cat "$work/bus-pid")"
export DBUS_SESSION_BUS_ADDRESS="$(head -1 "$work/bus-address")" QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
export LANG=C.UTF-8
# No ~/.pgpass or service file of whoever runs the test.
export HOME="$work/home"
mkdir -p "$HOME"

# Each desk is the program's own folder, as installed, with datos/pasajero.servidor in it.
make_desk() { # number, port
    mkdir -p "$work/desk$1/datos"
    cp "$program" "$work/desk$1/quelmora"
    printf '# the agency'\''s register\nhost=127.0.0.1 port=%s dbname=%s user=%s\n' "$2" "$dbname" "$login" \
        >"$work/desk$1/datos/pasajero.servidor"
}
make_desk 1 "$proxy_port"
make_desk 2 "$server_port"

# The waiting helpers of xdisplay.sh see only the windows of the desk in $pid: both programs
# show the same titles.
visible() { xdotool search --all --onlyvisible --pid "$pid" --name "$1" 2>/dev/null | head -1 || true; }
alive() { kill -0 "$pid" 2>/dev/null || fail "desk $desk has ended unexpectedly"; }

MAIN='^Quelmora - Mini-ejemplo$'
ADD='^Agregar pasajero$'
SEARCH='^Buscar pasajero$'
BOX='^Quelmora$'

# Turns to a desk: its window with that title comes to the front and takes the keys.
desk() { # number, title
    desk="$1"
    if (($1 == 1)); then pid="$pid1"; else pid="$pid2"; fi
    local id
    id="$(visible "$2")"
    [[ -n "$id" ]] || fail "desk $1 shows no window titled $2"
    xdotool windowactivate --sync "$id" 2>/dev/null || true
    wait_window "$2"
}

# What the accessibility bus shows in the current desk's window with that title (exact).
texts() { # title, labels|edits|rows
    local out
    out="$("$python" "$window_texts" --pid "$pid" "$1" "$2" 2>&1)" || fail "could not read the window $1: $out"
    echo "$out"
}
# Waits up to 10 s for the window to show exactly that, the move it follows being under way.
expect_texts() { # title, labels|edits|rows, expected
    local actual end=$((SECONDS + 10))
    while :; do
        actual="$(texts "$1" "$2")"
        [[ "$actual" == "$3" ]] && return 0
        ((SECONDS < end)) || fail "the window $1 shows [$actual], expected [$3]"
        sleep 0.3
    done
}
# The current desk's grid shows every passenger the server holds.
expect_grid() { expect_texts "Quelmora - Mini-ejemplo" rows "$(grid_of_register)"; }
# The message box's text holds that text.
expect_box() { # text
    local actual
    actual="$(texts Quelmora labels)"
    [[ "$actual" == *"$1"* ]] || fail "the box says [$actual], expected [$1] in it"
}

shot() { # window id, file name
    [[ -n "${QM_E2E_SCREENSHOTS:-}" ]] || return 0
    mkdir -p "$QM_E2E_SCREENSHOTS"
    sleep 0.6 # settled: no caret or fade half-way
    import -window "$1" -frame "$QM_E2E_SCREENSHOTS/$2" || fail "could not take $2"
}

# The time since mark, in milliseconds.
mark() { started="${EPOCHREALTIME/./}"; }
elapsed_ms() { echo $(((${EPOCHREALTIME/./} - started) / 1000)); }

start_desk() { # number
    # The desk's regional settings of a front desk in Peru: dates as day/month/year.
    (cd "$work/desk$1" && exec env LC_ALL="$desk_locale" ./quelmora >"$work/desk$1/output.txt" 2>&1) &
    if (($1 == 1)); then pid1=$!; else pid2=$!; fi
    desk="$1"
    pid=$!
    wait_window "$MAIN"
}

# The add dialog of the current desk, filled in with the keyboard alone.
fill_add() { # name, origin, destination, date, medium letter, carrier
    key alt+a
    wait_window "$ADD"
    typ "$1"
    key Tab
    typ "$2"
    key Tab
    typ "$3"
    key Tab
    typ "$4"
    key Tab
    typ "$5" # the medium list picks it and opens the carrier's input, next in tab order
    key Tab
    typ "$6"
}

# The search dialog of the current desk, showing the passenger found by name.
find_passenger() { # name
    key alt+b
    wait_window "$SEARCH"
    local search="$win" compact
    compact="$(client_height "$search")"
    typ "$1"
    key alt+b
    wait_height_above "$search" $((compact + 150)) # the record's group is shown
}

ana='Ana Quispe|Lima|Cusco|2025-05-01|A|LATAM|'
rosa='Rosa Huaman|Lima|Cusco|2025-03-15|A|LATAM|'

step="two desks open the register on the server"
start_desk 1
main1="$win"
start_desk 2
main2="$win"
expect_grid
pid="$pid1"
expect_grid
expect_register "$ana"
pass

step="desk 1 adds a passenger"
desk 1 "$MAIN"
fill_add "Rosa Huaman" "Lima" "Cusco" "15/03/2025" a "LATAM"
key alt+g
wait_gone "$ADD"
wait_window "$MAIN"
expect_register "$ana
$rosa"
pass

step="desk 2 sees it after a move"
desk 2 "$MAIN"
# A click on the first data row, below the button strip (35) and the title row, puts the focus
# in the grid; End goes to the last passenger.
xdotool mousemove --window "$main2" --sync 120 62 click 1
key End
expect_grid
shot "$main2" server-second-desk.png
pass

step="desk 2 starts correcting the passenger desk 1 added"
find_passenger "Rosa Huaman"
key Tab Tab Tab Tab # search button, name, origin, destination
key ctrl+a
typ "Puno"
expect_register "$ana
$rosa"
pass

step="desk 1 corrects the same passenger first"
desk 1 "$MAIN"
find_passenger "Rosa Huaman"
key Tab Tab Tab Tab
key ctrl+a
typ "Arequipa"
key alt+g
wait_gone "$SEARCH"
rosa='Rosa Huaman|Lima|Arequipa|2025-03-15|A|LATAM|'
expect_register "$ana
$rosa"
pass

step="desk 2's correction is refused"
desk 2 "$SEARCH"
key alt+g
wait_window "$BOX"
expect_box "tPasajero: Record changed by another user. Cancel, then make the change again on the stored values."
key Return
wait_gone "$BOX"
wait_window "$SEARCH"
key Escape
wait_gone "$SEARCH"
wait_window "$MAIN"
expect_register "$ana
$rosa"
expect_grid
pass

luis='Luis Torres|Quito|Loja|2025-06-02|T||Flota Imbabura'
luis_typed="Pasajero=Luis Torres
Ciudad origen=Quito
Ciudad destino=Loja
Fecha viaje=2/06/25
Línea aérea=
Empresa transporte=Flota Imbabura"

step="the server goes away while desk 1's add dialog is open"
desk 1 "$MAIN"
fill_add "Luis Torres" "Quito" "Loja" "02/06/2025" t "Flota Imbabura"
expect_texts "Agregar pasajero" edits "$luis_typed"
proxy down
mark
key alt+g
wait_window "$BOX"
waited="$(elapsed_ms)"
((waited < 5000)) || fail "the box took $waited ms"
expect_box "The register's server 127.0.0.1:$proxy_port cannot be reached"
shot "$win" error-box-server-unreachable.png
key Return
wait_gone "$BOX"
wait_window "$ADD"
expect_texts "Agregar pasajero" edits "$luis_typed"
expect_register "$ana
$rosa"
echo "ok: $step (the box came after $waited ms)"

step="once the server is back the same save works"
proxy pass
key alt+g
wait_gone "$ADD"
wait_window "$MAIN"
expect_register "$ana
$rosa
$luis"
pass

marta='Marta Ruiz|Madrid|Sevilla|2025-07-03|A|Iberia|'
marta_typed="Pasajero=Marta Ruiz
Ciudad origen=Madrid
Ciudad destino=Sevilla
Fecha viaje=3/07/25
Línea aérea=Iberia
Empresa transporte="

step="the server hangs while desk 1 saves"
fill_add "Marta Ruiz" "Madrid" "Sevilla" "03/07/2025" a "Iberia"
proxy blackhole
mark
key alt+g
wait_window "$BOX"
waited="$(elapsed_ms)"
# A statement gets 4 s, a fresh connection 2 s more: nothing waits for ever on a silent server.
((waited < 8000)) || fail "the window froze for $waited ms"
expect_box "so it is not known whether it was stored"
key Return
wait_gone "$BOX"
wait_window "$ADD"
expect_texts "Agregar pasajero" edits "$marta_typed"
echo "ok: $step (the box came after $waited ms)"

step="saved again once the server answers, the passenger is stored once"
# The proxy now delivers the held save as well: whichever comes first stores it.
proxy pass
key alt+g
wait_gone "$ADD"
wait_window "$MAIN"
expect_register "$ana
$rosa
$luis
$marta"
pass

carla='Carla Mendez|Trujillo|Lima|2025-07-20|T||Oltursa'
carla_typed="Pasajero=Carla Mendez
Ciudad origen=Trujillo
Ciudad destino=Lima
Fecha viaje=20/07/25
Línea aérea=
Empresa transporte=Oltursa"

step="the answer to desk 1's save is lost"
fill_add "Carla Mendez" "Trujillo" "Lima" "20/07/2025" t "Oltursa"
proxy "cut-reply-down pasajero_save"
mark
key alt+g
wait_window "$BOX"
waited="$(elapsed_ms)"
((waited < 8000)) || fail "the window froze for $waited ms"
expect_box "stopped answering while the passenger was being saved"
expect_box "the passenger is never stored twice"
# The server did store it; the desk cannot know yet.
expect_register "$ana
$rosa
$luis
$marta
$carla"
key Return
wait_gone "$BOX"
wait_window "$ADD"
expect_texts "Agregar pasajero" edits "$carla_typed"
echo "ok: $step (the box came after $waited ms)"

step="saved again, the passenger is there once"
proxy pass
key alt+g
wait_gone "$ADD"
wait_window "$MAIN"
expect_register "$ana
$rosa
$luis
$marta
$carla"
expect_grid # one row for it on desk 1 as well
pass

nobody_typed="Pasajero=
Ciudad origen=
Ciudad destino=
Fecha viaje=
Línea aérea=
Empresa transporte="
pedro='Pedro Soto|Cusco|Puno|2025-08-09|T||Civa'
all_five="$ana
$rosa
$luis
$marta
$carla"

# The add dialog opened while the server is away could start no new passenger: it shows none,
# and the passenger current behind it (Carla) is never what the keys reach.
step="the server is away when desk 1 asks to add a passenger"
desk 1 "$MAIN"
proxy down
key alt+a
wait_window "$BOX"
expect_box "cannot be reached"
key Return
wait_gone "$BOX"
wait_window "$ADD"
expect_texts "Agregar pasajero" edits "$nobody_typed"
key Escape # leaving needs no server
wait_gone "$ADD"
wait_window "$MAIN"
expect_register "$all_five"
pass

step="the server comes back while the dialog is open: the first key starts the new passenger"
key alt+a
wait_window "$BOX"
key Return
wait_gone "$BOX"
wait_window "$ADD"
proxy pass
typ "Pedro Soto"
key Tab
typ "Cusco"
key Tab
typ "Puno"
key Tab
typ "09/08/2025"
key Tab
typ t
key Tab
typ "Civa"
key alt+g
wait_gone "$ADD"
wait_window "$MAIN"
expect_register "$all_five
$pedro"
pass

step="desk 2 sees every passenger after a move"
desk 2 "$MAIN"
key Home # the grid has kept the focus
expect_grid
pass

step="both desks leave with Esc"
for d in 1 2; do
    desk "$d" "$MAIN"
    key Escape
    end=$((SECONDS + 15))
    while kill -0 "$pid" 2>/dev/null && ((SECONDS < end)); do
        sleep 0.1
    done
    kill -0 "$pid" 2>/dev/null && fail "desk $d is still running after Esc"
    wait "$pid"
    status=$?
    [[ $status -eq 0 ]] || fail "desk $d ended with exit code $status"
    if ((d == 1)); then pid1=; else pid2=; fi
done
pid=
pass
echo "the two desks' session on the server passed"
