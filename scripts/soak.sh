#!/usr/bin/env bash
# Runs random operator sessions against the model for a given time, with fresh seeds, in the
# sanitizer build of scripts/test.sh (built here first if needed).
#   scripts/soak.sh --minutes N [--jobs J] [--steps S]
# Each job is one process running seeds one after the other; a difference prints the seed, the
# steps (all of them are kept in the log folder) and a shrunk sequence for a regression test.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QM_BUILD_DIR:-$root/build/test}"
minutes=10
jobs=1
steps=2000
while (($#)); do
    case "$1" in
    --minutes) minutes="$2"; shift 2 ;;
    --jobs) jobs="$2"; shift 2 ;;
    --steps) steps="$2"; shift 2 ;;
    *) echo "usage: $0 --minutes N [--jobs J] [--steps S]" >&2; exit 2 ;;
    esac
done

export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DQM_SANITIZE=ON -DQM_WERROR=ON >/dev/null
cmake --build "$build" --target soak_operator soak_writer -j"$(nproc)"

logs="$(mktemp -d "${TMPDIR:-/tmp}/quelmora-soak.XXXXXX")"
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export QM_SOAK_MINUTES="$minutes" QM_SOAK_STEPS="$steps" QM_SOAK_LOG_DIR="$logs"
echo "soak: $jobs job(s) for $minutes minute(s), $steps steps a seed; logs in $logs"

status=0
pids=()
for ((j = 1; j <= jobs; j++)); do
    "$build/bin/soak_operator" timed >"$logs/job$j.log" 2>&1 &
    pids+=($!)
done
for ((j = 1; j <= jobs; j++)); do
    wait "${pids[j - 1]}" || status=1
    grep -h "soak:" "$logs/job$j.log" | sed "s/^[A-Z]* *: TestOperator::timed() //" || true
done
grep -h -A200 "shrunk\|FAIL" "$logs"/job*.log | grep -v "propagateSizeHints\|support raise\|grabbing" || true
exit $status
