#!/usr/bin/env bash
# One working session at the front desk, driven through the real program with keys and the
# mouse only, on a private X display with a window manager: add a passenger with the keyboard
# alone, find it, correct its destination, reopen it from the grid, delete it, and leave with
# Esc. After every step the register file is read with sqlite3 and the windows that should have
# come or gone are checked.
# Usage: e2e_operator.sh <quelmora> <quelmora-init>
set -uo pipefail
program="$1"
init="$2"
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/xdisplay.sh"

begin_session

step="setting up"
fail() {
    report_failure e2e_operator "$*"
    if [[ -s "$work/app/output.txt" ]]; then
        echo "--- program output" >&2
        cat "$work/app/output.txt" >&2
    fi
    exit 1
}
pass() { echo "ok: $step"; }

start_display 1280x1024 "$work" || fail "no display"

# The program's own folder, as installed: the executable with datos/ and an empty register.
mkdir -p "$work/app"
cp "$program" "$work/app/quelmora"
"$init" "$work/app/datos/pasajero.db" >/dev/null || fail "could not create the register"
db="$work/app/datos/pasajero.db"

# Every stored passenger, one line each, fields separated by "|".
register() {
    sqlite3 -cmd '.timeout 5000' -separator '|' "$db" \
        "SELECT Nombre_pasajero, Ciudad_origen, Ciudad_destino, Fecha_viaje, Medio_transporte,
                Linea_aerea, Empresa_transporte FROM pasajero ORDER BY Codigo"
}
# The program writes after the window that asked for it has gone (the confirmation box, the
# dialog), so the register is read again for a few seconds before it counts as wrong.
expect_register() { # expected content ("" for an empty register)
    local actual tries=50
    while :; do
        actual="$(register)" || fail "sqlite3 could not read the register"
        [[ "$actual" == "$1" ]] && return 0
        ((--tries > 0)) || fail "register holds [$actual], expected [$1]"
        sleep 0.1
    done
}

alive() { kill -0 "$pid" 2>/dev/null || fail "the program has ended unexpectedly"; }

# Only the main window may be on the screen between the steps.
only_main_window() {
    local title
    for title in '^Agregar pasajero$' '^Buscar pasajero$' '^Warning$' '^Confirm$' '^Quelmora$'; do
        [[ -z "$(visible "$title")" ]] || fail "a window titled $title is still open"
    done
}

MAIN='^Quelmora - Mini-ejemplo$'
ADD='^Agregar pasajero$'
SEARCH='^Buscar pasajero$'


step="start on an empty register"
export LANG=C.UTF-8 LC_ALL=C.UTF-8 # dates typed and shown as "d MMM yyyy"
(cd "$work" && exec "$work/app/quelmora" >"$work/app/output.txt" 2>&1) &
pid=$!
wait_window "$MAIN"
main="$win"
sleep 0.5
only_main_window
expect_register ""
pass

step="add a passenger with the keyboard alone"
key alt+a
wait_window "$ADD"
expect_register "" # the new record waits in the dialog, nothing is stored yet
type_fields "Rosa Huaman" "Lima" "Cusco" "15 Mar 2025" a "LATAM" # by air ("Aereo") with LATAM
key alt+g
wait_gone "$ADD"
wait_window "$MAIN"
[[ "$win" == "$main" ]] || fail "another main window came up"
only_main_window
expect_register "Rosa Huaman|Lima|Cusco|2025-03-15|A|LATAM|"
pass

step="find the passenger with Alt+B"
key alt+b
wait_window "$SEARCH"
search="$win"
compact="$(client_height "$search")"
typ "Rosa Huaman"
key alt+b
wait_height_above "$search" $((compact + 150)) # the record's group is shown
expect_register "Rosa Huaman|Lima|Cusco|2025-03-15|A|LATAM|"
pass

step="correct the destination and save"
key Tab Tab Tab Tab # search button, name, origin, destination
key ctrl+a
typ "Arequipa"
key alt+g
wait_gone "$SEARCH"
only_main_window
expect_register "Rosa Huaman|Lima|Arequipa|2025-03-15|A|LATAM|"
pass

step="double-click the passenger's row"
# The first data row lies below the button strip (35) and the title row.
xdotool mousemove --window "$main" --sync 120 62 click --repeat 2 --delay 120 1
wait_window "$SEARCH"
search="$win"
(($(client_height "$search") > compact + 150)) || fail "the dialog opened from the grid is not in its full shape"
expect_register "Rosa Huaman|Lima|Arequipa|2025-03-15|A|LATAM|"
pass

step="close the reopened passenger"
key Escape
wait_gone "$SEARCH"
only_main_window
expect_register "Rosa Huaman|Lima|Arequipa|2025-03-15|A|LATAM|"
pass

step="delete it with Ctrl+Delete and Enter"
key ctrl+Delete
wait_window '^Confirm$'
key Return
wait_gone '^Confirm$'
only_main_window
expect_register ""
pass

step="leave with Esc"
key Escape
end=$((SECONDS + 15))
while ((SECONDS < end)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
kill -0 "$pid" 2>/dev/null && fail "still running after Esc"
wait "$pid"
status=$?
pid=
[[ $status -eq 0 ]] || fail "exit code $status"
expect_register ""
pass
echo "the operator's session passed"
