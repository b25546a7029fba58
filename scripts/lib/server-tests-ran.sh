#!/usr/bin/env bash
# Fails when a test labelled "server" was skipped in a CTest run, or none is registered: a test
# that finds no PostgreSQL server reports itself skipped, which CTest does not count as failed.
#
# Usage: server-tests-ran.sh BUILD_DIR CTEST_OUTPUT_FILE
set -euo pipefail
build="$1"
log="$2"
server_tests="$(cd "$build" && ctest -N -L server | sed -n 's/^ *Test *#[0-9]*: //p')"
if [[ -z "$server_tests" ]]; then
    echo "no test on the PostgreSQL server is registered in $build" >&2
    exit 1
fi
status=0
while read -r test; do
    if [[ -n "$test" ]] && grep -qxF "$test" <<<"$server_tests"; then
        echo "$test was skipped: it had no PostgreSQL server" >&2
        status=1
    fi
done < <(sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (Skipped)$/\1/p' "$log")
exit $status
