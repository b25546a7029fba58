#!/usr/bin/env bash
# The long tests in full, which the suite of scripts/test.sh runs only a slice of to stay within
# CI's time: every function of the server variants of the grid and table tests, the whole dozen
# kills of the backup tool in each phase, each fuzzer for longer, and the previous release built
# from its commit and tried against this one on registers it made (tests/release/upgrade.sh).
# Same sanitizer build as scripts/test.sh.
# Usage: scripts/long-tests.sh [seconds per fuzzer, default 600]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QM_BUILD_DIR:-$root/build/test}"
seconds="${1:-600}"

"$root/scripts/install-deps.sh"
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DQM_SANITIZE=ON -DQM_WERROR=ON >/dev/null
cmake --build "$build" -j"$(nproc)"
trap '"$root/tests/support/pg/pg_server.sh" stop "$build/pg-server"' EXIT

status=0
(
    export QT_QPA_PLATFORM=offscreen QM_FULL=1
    cd "$build"
    ctest --output-on-failure -j"$(nproc)" -L long
) || status=$?
QM_FUZZ_BUILD_DIR="$build/fuzz" "$root/scripts/fuzz.sh" "$seconds" || status=1
exit $status
