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
source "$root/scripts/lib/screenshots.sh"

[[ -f "$stage/quelmora.exe" ]] || fail "no $stage/quelmora.exe: run scripts/windows.sh first"
begin_screenshots 1280x1024
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" QT_QPA_PLATFORM=windows
trap 'wineserver -k 2>/dev/null; end_session' EXIT
"$root/scripts/lib/wine-prefix.sh" "$WINEPREFIX"

cp -r "$stage" "$work/Quelmora"
wine "$work/Quelmora/quelmora-init.exe" "Z:${work//\//\\}\\Quelmora\\datos\\pasajero.db" >/dev/null
add_sample_passengers "$work/Quelmora/datos/pasajero.db" 6

(cd "$work/Quelmora" && exec wine "$work/Quelmora/quelmora.exe" >"$work/program.log" 2>&1) &
pid=$!
wait_window '^Quelmora - Mini-ejemplo$'
shot "$win" windows-main-window.png 1
key alt+a
wait_window '^Agregar pasajero$'
typ "Rosa Huaman"
shot "$win" windows-add-dialog.png 1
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
shot "$(visible 'Quelmora')" windows-installer-servidor.png 1
key Escape
sleep 1
key Return # "leave the installer?"
wineserver -k 2>/dev/null
pid=
