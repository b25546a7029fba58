#!/usr/bin/env bash
# Runs a QTest program's test functions, or a slice of them: every third one (the first, the
# fourth...), which keeps the suite's run within its time while each function still runs in full
# from scripts/long-tests.sh (QM_FULL=1). QM_SLICE=<offset>/<count> picks another slice.
# Usage: slice.sh <test program> [QTest options...]
set -euo pipefail
program="$1"
shift
if [[ "${QM_FULL:-}" == 1 ]]; then
    exec "$program" "$@"
fi
slice="${QM_SLICE:-0/3}"
offset="${slice%/*}"
count="${slice#*/}"
mapfile -t all < <("$program" -functions | sed -n 's/()$//p')
picked=()
for i in "${!all[@]}"; do
    ((i % count == offset)) && picked+=("${all[i]}")
done
echo "slice $slice: ${picked[*]} (QM_FULL=1 runs all ${#all[@]})"
exec "$program" "$@" "${picked[@]}"
