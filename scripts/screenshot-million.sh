#!/usr/bin/env bash
# Takes docs/screenshots/main-window-million-end.png: the real program on a register of a
# million generated passengers after Ctrl+End, where the last code, 1000000, has seven digits.
# Runs on a virtual X display of its own, as scripts/screenshots.sh does.
# Usage: scripts/screenshot-million.sh [output file]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
picture="${1:-$root/docs/screenshots/main-window-million-end.png}"
out="$(dirname "$picture")"
source "$root/scripts/lib/screenshots.sh"
source "$root/scripts/lib/bench-common.sh"

build_bench_targets quelmora quelmora-generate
begin_screenshots 1280x1024
export LANG=C.UTF-8 LC_ALL=C.UTF-8

mkdir -p "$work/million"
cp "$build/bin/quelmora" "$work/million/quelmora"
"$build/bin/quelmora-generate" "$work/million/datos/pasajero.db" 1000000 >/dev/null

(cd "$work/million" && exec ./quelmora >"$work/million/output.txt" 2>&1) &
pid=$!
wait_window '^Quelmora - Mini-ejemplo$'
key Tab Tab Tab # from bAgregar past bBuscar and bCerrar to the grid
key ctrl+End
shot "$win" "$(basename "$picture")" 0.8
quit
