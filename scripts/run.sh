#!/usr/bin/env bash
# Builds Quelmora and starts it on the register datos/pasajero.db beside the executable,
# creating an empty register first only where none exists.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QM_BUILD_DIR:-$root/build/release}"

"$root/scripts/install-deps.sh"
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQM_BUILD_TESTS=OFF -DQM_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target quelmora quelmora-init quelmora-backup -j"$(nproc)"

"$build/bin/quelmora-init" "$build/bin/datos/pasajero.db"
exec "$build/bin/quelmora" "$@"
