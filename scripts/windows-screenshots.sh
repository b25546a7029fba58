#!/usr/bin/env bash
# Screenshots of the Windows build under Wine, beside the Linux ones: the main window with
# passengers and the add dialog, taken from the program folder scripts/windows.sh lays out
# (build/windows-dist/Quelmora), and the installer's page that points a desk at the agency's
# server, on a virtual X display with a window manager.
# Usage: scripts/windows-screenshots.sh [output folder]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
stage="${QM_WINDOWS_OUT:-$root/build/windows-dist}/Quelmora"
out="${1:-$root/docs/screenshots}"
source "$root/scripts/lib/xdisplay.sh"

fail() {
    echo "windows-screenshots: $*" >&2
    exit 1
}
[[ -f "$stage/quelmora.exe" ]] || fail "no $stage/quelmora.exe: run scripts/windows.sh first"
mkdir -p "$out"

begin_session
alive() { kill -0 "$pid" 2>/dev/null || fail "the program ended unexpectedly"; }
start_display 1280x1024 "$work" || fail "no display"
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" QT_QPA_PLATFORM=windows
trap 'wineserver -k 2>/dev/null; end_session' EXIT
"$root/scripts/lib/wine-prefix.sh" "$WINEPREFIX"

cp -r "$stage" "$work/Quelmora"
wine "$work/Quelmora/quelmora-init.exe" "Z:${work//\//\\}\\Quelmora\\datos\\pasajero.db" >/dev/null
sqlite3 "$work/Quelmora/datos/pasajero.db" <<'SQL'
INSERT INTO pasajero (Nombre_pasajero, Ciudad_origen, Ciudad_destino, Fecha_viaje,
                      Medio_transporte, Linea_aerea, Empresa_transporte) VALUES
 ('Ana Quispe',        'Lima',     'Cusco',     '2025-05-01', 'A', 'LATAM',        NULL),
 ('Bruno Díaz',        'Arequipa', 'Puno',      '2025-06-12', 'T', NULL,           'Cruz del Sur'),
 ('Carla Méndez',      'Trujillo', 'Lima',      '2025-07-20', 'A', 'Sky Airline',  NULL),
 ('Diego Huamán',      'Cusco',    'Arequipa',  '2025-07-22', 'T', NULL,           'Oltursa'),
 ('Elena Rojas',       'Piura',    'Chiclayo',  '2025-08-03', 'T', NULL,           'Civa'),
 ('Fernando Castillo', 'Lima',     'Iquitos',   '2025-08-15', 'A', 'Star Perú',    NULL);
SQL

shot() { # window id, file name
    sleep 1
    import -window "$1" -frame "$out/$2"
    echo "$out/$2"
}

(cd "$work/Quelmora" && exec wine "$work/Quelmora/quelmora.exe" >"$work/program.log" 2>&1) &
pid=$!
wait_window '^Quelmora - Mini-ejemplo$'
shot "$win" windows-main-window.png
key alt+a
wait_window '^Agregar pasajero$'
typ "Rosa Huaman"
shot "$win" windows-add-dialog.png
key Escape
wait_gone '^Agregar pasajero$'
key Escape
wineserver -w
pid=

# The installer's page for the register, with the server chosen and its connection string typed.
installer="$(ls "${QM_WINDOWS_OUT:-$root/build/windows-dist}"/quelmora-*-instalador.exe | head -1)"
wine "$installer" >"$work/installer.log" 2>&1 &
pid=$!
wait_window 'Quelmora'
key Return # welcome
sleep 1
key Return # folder
sleep 1
key Down   # "En el servidor de la agencia"
key Tab
typ "host=registro.agencia.lan dbname=quelmora sslmode=verify-full"
shot "$(visible 'Quelmora')" windows-installer-servidor.png
key Escape
sleep 1
key Return # "leave the installer?"
wineserver -k 2>/dev/null
pid=
