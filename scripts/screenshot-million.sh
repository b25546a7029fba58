#!/usr/bin/env bash
# Takes docs/screenshots/main-window-million-end.png: the real program on a register of a
# million generated passengers after Ctrl+End, where the last code, 1000000, has seven digits.
# Runs on a virtual X display of its own, as scripts/screenshots.sh does.
# Usage: scripts/screenshot-million.sh [output file]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QM_BENCH_BUILD_DIR:-$root/build/bench}"
out="${1:-$root/docs/screenshots/main-window-million-end.png}"
source "$root/scripts/lib/xdisplay.sh"

"$root/scripts/install-deps.sh"
export CCACHE_BASEDIR="$root"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQM_BUILD_TESTS=OFF -DQM_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target quelmora quelmora-generate -j"$(nproc)"

begin_session

fail() {
    echo "screenshot-million: $*" >&2
    exit 1
}
alive() { kill -0 "$pid" 2>/dev/null || fail "the program ended unexpectedly"; }

start_display 1280x1024 "$work" || fail "no display"
export LANG=C.UTF-8 LC_ALL=C.UTF-8

mkdir -p "$work/million"
cp "$build/bin/quelmora" "$work/million/quelmora"
"$build/bin/quelmora-generate" "$work/million/datos/pasajero.db" 1000000 >/dev/null

(cd "$work/million" && exec ./quelmora >"$work/output.txt" 2>&1) &
pid=$!
wait_window '^Quelmora - Mini-ejemplo$'
key Tab Tab Tab # from bAgregar past bBuscar and bCerrar to the grid
key ctrl+End
sleep 0.8
mkdir -p "$(dirname "$out")"
import -window "$win" -frame "$out"
echo "$out"

key Escape
end=$((SECONDS + 20))
while kill -0 "$pid" 2>/dev/null; do
    ((SECONDS < end)) || fail "the program did not end on Esc"
    sleep 0.1
done
wait "$pid" || fail "the program ended with an error: $(cat "$work/output.txt")"
pid=
