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
here="$(dirname "${BASH_SOURCE[0]}")"
source "$here/../../scripts/lib/xdisplay.sh"
source "$here/../support/pg/test_server.sh"

use_test_server
# The desks of a front desk in Peru: the program, libpq and the C library all speak Spanish
# there. Without the locale they would run in C and the test would not see what a desk shows.
desk_locale=es_PE.UTF-8
if ! locale -a 2>/dev/null | grep -qix 'es_PE\.utf-\?8'; then
    echo "FAIL: the locale $desk_locale is missing; scripts/install-deps.sh generates it" >&2
    exit 1
fi
psql_program="$(pg_bindir)/psql"
[[ -x "$psql_program" ]] || psql_program="$(command -v psql)"
python=/usr/bin/python3
[[ -x "$python" ]] || python=python3

begin_session
pid1="" pid2="" bus="" dbname="" login=""
step="setting up"

fail() {
    report_failure e2e_server "$*"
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
DBUS_SESSION_BUS_ADDRESS="$(head -1 "$work/bus-address")"
export DBUS_SESSION_BUS_ADDRESS QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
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

# A passenger as the operator types it, "name;origin;destination;date (dd/mm/yyyy);medium
# letter;carrier;the date as the dialog shows it back", split into p_name ... p_shown, with the
# carrier in p_airline or p_company as the medium has it.
split_passenger() { # passenger
    IFS=';' read -r p_name p_origin p_destination p_date p_medium p_carrier p_shown <<<"$1"
    p_airline="" p_company=""
    if [[ "$p_medium" == a ]]; then p_airline="$p_carrier"; else p_company="$p_carrier"; fi
}
# The passenger as the server stores it, as register prints it.
stored_line() { # passenger
    split_passenger "$1"
    echo "$p_name|$p_origin|$p_destination|${p_date:6:4}-${p_date:3:2}-${p_date:0:2}|${p_medium^^}|$p_airline|$p_company"
}
# The add dialog's inputs holding the passenger, as the accessibility bus reads them.
edits_of() { # passenger
    split_passenger "$1"
    printf 'Pasajero=%s\nCiudad origen=%s\nCiudad destino=%s\nFecha viaje=%s\nLínea aérea=%s\nEmpresa transporte=%s' \
        "$p_name" "$p_origin" "$p_destination" "$p_shown" "$p_airline" "$p_company"
}

# Types the passenger into the open add dialog with the keyboard alone.
type_passenger() { # passenger
    split_passenger "$1"
    type_fields "$p_name" "$p_origin" "$p_destination" "$p_date" "$p_medium" "$p_carrier"
}
# Saves the add dialog's passenger; the server then holds it besides the others (given one
# more to hold).
save_added() { # [passenger the server stores now]
    key alt+g
    wait_gone "$ADD"
    wait_window "$MAIN"
    [[ -z "${1:-}" ]] || stored+=("$(stored_line "$1")")
    expect_stored
}
fill_add() { # passenger
    key alt+a
    wait_window "$ADD"
    type_passenger "$1"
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
# The passenger's destination typed anew in the search dialog, not saved yet.
retype_destination() { # name, destination
    find_passenger "$1"
    key Tab Tab Tab Tab # search button, name, origin, destination
    key ctrl+a
    typ "$2"
}

# What the server must hold, one line a passenger in code order.
stored=('Ana Quispe|Lima|Cusco|2025-05-01|A|LATAM|')
expect_stored() { expect_register "$(printf '%s\n' "${stored[@]}")"; }

step="two desks open the register on the server"
start_desk 1
start_desk 2
main2="$win"
expect_grid
pid="$pid1"
expect_grid
expect_stored
pass

step="desk 1 adds a passenger"
desk 1 "$MAIN"
fill_add "Rosa Huaman;Lima;Cusco;15/03/2025;a;LATAM"
save_added "Rosa Huaman;Lima;Cusco;15/03/2025;a;LATAM"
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
retype_destination "Rosa Huaman" "Puno"
expect_stored
pass

step="desk 1 corrects the same passenger first"
desk 1 "$MAIN"
retype_destination "Rosa Huaman" "Arequipa"
key alt+g
wait_gone "$SEARCH"
stored[1]="$(stored_line "Rosa Huaman;Lima;Arequipa;15/03/2025;a;LATAM")"
expect_stored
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
expect_stored
expect_grid
pass

# A save whose fate desk 1 cannot know: the proxy is told to spoil it, the box must come within
# the time and say each text, and after OK the add dialog still holds what the operator typed.
# Then, the proxy passing again, the same save stores the passenger once, and desk 1's grid
# shows it once.
lost_save() { # a row of lost_saves
    local fault command limit stored_early screenshot passenger texts retry text waited
    IFS='|' read -r fault command limit stored_early screenshot passenger texts retry <<<"$1"
    step="$fault"
    desk 1 "$MAIN"
    fill_add "$passenger"
    expect_texts "Agregar pasajero" edits "$(edits_of "$passenger")"
    proxy "$command"
    mark
    key alt+g
    wait_window "$BOX"
    waited="$(elapsed_ms)"
    ((waited < limit)) || fail "the box came after $waited ms, not within $limit"
    IFS=';' read -r -a texts <<<"$texts"
    for text in "${texts[@]}"; do
        expect_box "$text"
    done
    [[ "$stored_early" == no ]] || stored+=("$(stored_line "$passenger")")
    expect_stored
    [[ "$screenshot" == - ]] || shot "$win" "$screenshot"
    key Return
    wait_gone "$BOX"
    wait_window "$ADD"
    expect_texts "Agregar pasajero" edits "$(edits_of "$passenger")"
    echo "ok: $step (the box came after $waited ms)"

    step="$retry"
    proxy pass
    if [[ "$stored_early" == yes ]]; then save_added; else save_added "$passenger"; fi
    expect_grid
    pass
}

# The step | what the proxy is told | the box within (ms) | whether the server has stored the
# passenger while the box shows | the box's screenshot (- for none) | the passenger typed | what
# the box says (";" between texts) | the step that saves again.
# Away, the box comes at once; a statement gets 4 s and a fresh connection 2 s more, so nothing
# waits for ever on a silent server. A held save is delivered once the proxy passes again:
# whichever comes first stores it. A lost answer leaves the passenger stored, which the desk
# cannot know yet.
mapfile -t lost_saves <<EOF
the server goes away while desk 1's add dialog is open|down|5000|no|error-box-server-unreachable.png\
|Luis Torres;Quito;Loja;02/06/2025;t;Flota Imbabura;2/06/25\
|The register's server 127.0.0.1:$proxy_port cannot be reached\
|once the server is back the same save works
the server hangs while desk 1 saves|blackhole|8000|no|-\
|Marta Ruiz;Madrid;Sevilla;03/07/2025;a;Iberia;3/07/25\
|so it is not known whether it was stored\
|saved again once the server answers, the passenger is stored once
the answer to desk 1's save is lost|cut-reply-down pasajero_save|8000|yes|-\
|Carla Mendez;Trujillo;Lima;20/07/2025;t;Oltursa;20/07/25\
|stopped answering while the passenger was being saved;the passenger is never stored twice\
|saved again, the passenger is there once
EOF
for row in "${lost_saves[@]}"; do
    lost_save "$row"
done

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
expect_texts "Agregar pasajero" edits "$(edits_of ";;;;;;")"
key Escape # leaving needs no server
wait_gone "$ADD"
wait_window "$MAIN"
expect_stored
pass

step="the server comes back while the dialog is open: the first key starts the new passenger"
key alt+a
wait_window "$BOX"
key Return
wait_gone "$BOX"
wait_window "$ADD"
proxy pass
type_passenger "Pedro Soto;Cusco;Puno;09/08/2025;t;Civa"
save_added "Pedro Soto;Cusco;Puno;09/08/2025;t;Civa"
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
