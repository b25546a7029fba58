#!/usr/bin/env bash
# Builds Quelmora with AddressSanitizer and UndefinedBehaviorSanitizer, warnings as errors,
# and runs every test headless through CTest.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QM_BUILD_DIR:-$root/build/test}"

"$root/scripts/install-deps.sh"
# Let ccache reuse objects between clones of the tree (paths relative to the root).
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DQM_SANITIZE=ON -DQM_WERROR=ON >/dev/null
cmake --build "$build" -j"$(nproc)"

# CTest stops the tests' PostgreSQL server itself; this covers a run cut short (Ctrl+C, a kill).
trap '"$root/tests/support/pg/pg_server.sh" stop "$build/pg-server"' EXIT

# The Windows build and its tests under Wine run after these, where Qt for Windows is already in
# the cache (building it takes about an hour: scripts/windows.sh qt); otherwise this says why not.
windows=false
if [[ -z "${QM_SKIP_WINDOWS:-}" && $# -eq 0 ]] && "$root/scripts/windows.sh" cached; then
    windows=true
fi

status=0
log="$build/ctest-output.log"
(
    export QT_QPA_PLATFORM=offscreen
    cd "$build"
    # The previous release built and tried against this one takes its own minutes: it runs with
    # the long tests (scripts/long-tests.sh).
    ctest --output-on-failure -j"$(nproc)" -LE release "$@"
) 2>&1 | tee "$log" || status=$?

# A test that finds no PostgreSQL server reports itself skipped, which CTest does not count as
# a failure. Where the server tests must run (CI sets QM_REQUIRE_SERVER_TESTS=1), a skipped or
# missing one fails the run.
if [[ "${QM_REQUIRE_SERVER_TESTS:-}" == 1 ]]; then
    "$root/scripts/lib/server-tests-ran.sh" "$build" "$log" || status=1
fi

if $windows; then
    # The Linux build's worker is the Debian desk beside the Windows desk on one server register.
    QM_LINUX_DESK="$build/bin/reliability_worker" "$root/scripts/windows.sh" test || status=1
fi
exit $status
