#!/usr/bin/env bash
# Takes screenshots of every window and shape of Quelmora into docs/screenshots/, driving the
# real program on a virtual X display (Xvfb with openbox, so windows get their frames), as an
# operator would: the main window with passengers and empty, the error box of a register that
# cannot be opened, the add dialog empty and with a medium chosen, the search dialog compact (empty
# and with a name typed) and full, the warning box, the error boxes of a date that does not exist
# and of a passenger another desk changed meanwhile, the delete confirmation, and the main window
# and the add dialog at a device pixel ratio of 2. docs/guia-operador.md shows most of them.
# Usage: scripts/screenshots.sh [output folder]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QM_BUILD_DIR:-$root/build/release}"
out="${1:-$root/docs/screenshots}"
source "$root/scripts/lib/screenshots.sh"

"$root/scripts/install-deps.sh"
if [[ ! -x "$build/bin/quelmora" || ! -x "$build/bin/quelmora-init" ]]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQM_BUILD_TESTS=OFF -DQM_BUILD_BENCH=OFF >/dev/null
    cmake --build "$build" --target quelmora quelmora-init -j"$(nproc)"
fi

# A display large enough for the main window at twice the size.
begin_screenshots 1920x1200
export LANG=C.UTF-8 LC_ALL=C.UTF-8
# The program runs with the regional settings of a desk in Peru, so its dates look as the
# operators' guide describes them (day/month/year); Qt reads the name, glibc need not know it.
desk_locale=es_PE.UTF-8

# A program folder as installed: the executable, datos/ and a register.
prepare() { # folder
    mkdir -p "$1"
    cp "$build/bin/quelmora" "$1/quelmora"
    "$build/bin/quelmora-init" "$1/datos/pasajero.db" >/dev/null
}
prepare "$work/empty"
prepare "$work/full"
add_sample_passengers "$work/full/datos/pasajero.db" 10

start() { # folder
    (cd "$1" && exec env LC_ALL="$desk_locale" ./quelmora >"$1/output.txt" 2>&1) &
    pid=$!
    wait_window '^Quelmora - Mini-ejemplo$'
    main="$win"
}

ADD='^Agregar pasajero$'
SEARCH='^Buscar pasajero$'

# The middle of the grid's data row n (from 1), in the main window's client coordinates: the
# button strip is 35 pixels high, the title row and each data row 16 with the 11-pixel font.
row_y() { echo $((35 + 16 * $1 + 8)); }

fill_passenger() { # medium letter, carrier
    type_fields "Rosa Huaman" "Lima" "Arequipa" "14/11/2025" "$1" "$2"
}

start "$work/empty"
shot "$main" main-window-empty.png
quit

# A program folder whose register has gone: the one error box comes before the main window.
mkdir -p "$work/Quelmora/datos"
cp "$build/bin/quelmora" "$work/Quelmora/quelmora"
(cd "$work/Quelmora" && exec env LC_ALL="$desk_locale" ./quelmora >"$work/Quelmora/output.txt" 2>&1) &
pid=$!
wait_window '^Quelmora$'
shot "$win" error-box-startup.png
key Return
wait_window '^Quelmora - Mini-ejemplo$'
main="$win"
quit

start "$work/full"
xdotool mousemove --window "$main" --sync 200 "$(row_y 3)" click 1
shot "$main" main-window.png

key ctrl+Delete
wait_window '^Confirm$'
shot "$win" delete-confirmation.png
key Escape
wait_gone '^Confirm$'

key alt+a
wait_window "$ADD"
shot "$win" add-dialog.png
fill_passenger t "Cruz del Sur"
shot "$win" add-dialog-medium.png
key Escape
wait_gone "$ADD"

key alt+a
wait_window "$ADD"
key alt+g
wait_window '^Warning$'
shot "$win" warning-box.png
key Return
wait_gone '^Warning$'
key Escape
wait_gone "$ADD"

key alt+a
wait_window "$ADD"
key Tab Tab Tab
typ "31/02/2025"
key Tab
wait_window '^Quelmora$'
shot "$win" error-box.png
key Return
wait_gone '^Quelmora$'
key Escape
wait_gone "$ADD"

key alt+b
wait_window "$SEARCH"
search="$win"
shot "$search" search-dialog-compact.png
compact="$(client_height "$search")"
typ "Ana Quispe"
shot "$search" search-dialog-name.png
key alt+b
wait_height_above "$search" $((compact + 150))
shot "$search" search-dialog-full.png

# Another desk changes the same passenger while this one corrects the destination.
key Tab Tab Tab Tab
typ "Puno"
sqlite3 "$work/full/datos/pasajero.db" "UPDATE pasajero SET Ciudad_destino = 'Tacna' WHERE Codigo = 1"
key alt+g
wait_window '^Quelmora$'
shot "$win" error-box-changed.png
key Return
wait_gone '^Quelmora$'
key Escape
wait_gone "$SEARCH"
sqlite3 "$work/full/datos/pasajero.db" "UPDATE pasajero SET Ciudad_destino = 'Cusco' WHERE Codigo = 1"
quit

# The same windows at a device pixel ratio of 2.
export QT_SCALE_FACTOR=2
start "$work/full"
xdotool mousemove --window "$main" --sync 400 "$((2 * $(row_y 3)))" click 1
shot "$main" main-window-hidpi.png
key alt+a
wait_window "$ADD"
fill_passenger a "LATAM"
shot "$win" add-dialog-hidpi.png
key Escape
wait_gone "$ADD"
key alt+b
wait_window "$SEARCH"
search="$win"
compact="$(client_height "$search")"
typ "Jorge Salazar"
key alt+b
wait_height_above "$search" $((compact + 300))
shot "$search" search-dialog-hidpi.png
key Escape
wait_gone "$SEARCH"
quit
