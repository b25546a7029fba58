#!/usr/bin/env bash
# Builds the libFuzzer harnesses of fuzz/ with clang (in a build folder of their own) and runs
# each for a bounded time on its corpus. A crash leaves its input under <build>/crashes/ and
# fails the run; replay it with: <build>/<harness> <that file>
# Usage: scripts/fuzz.sh [seconds per harness, default 60] [harness ...]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QM_FUZZ_BUILD_DIR:-$root/build/fuzz}"
seconds="${1:-60}"
shift || true
harnesses=("$@")
((${#harnesses[@]})) || harnesses=(fuzz_datetext fuzz_open_table)

export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(dirname "$root")}"
cmake -S "$root/fuzz" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null

# The corpus grows from run to run in the build folder; the checked-in seeds start it.
mkdir -p "$build/crashes" "$build/seeds/fuzz_open_table"
"$build/make_seeds" "$build/seeds/fuzz_open_table"
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:symbolize=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
status=0
for harness in "${harnesses[@]}"; do
    corpus="$build/corpus/$harness"
    mkdir -p "$corpus"
    seeds=()
    [[ -d "$root/fuzz/corpus/$harness" ]] && seeds+=("$root/fuzz/corpus/$harness")
    [[ -d "$build/seeds/$harness" ]] && seeds+=("$build/seeds/$harness")
    echo "== $harness: ${seconds}s"
    if ! "$build/$harness" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 -print_final_stats=1 \
        -artifact_prefix="$build/crashes/$harness-" "$corpus" "${seeds[@]}" 2>"$build/$harness.log"; then
        tail -n 60 "$build/$harness.log"
        echo "FAIL: $harness found a fault; the input is in $build/crashes/"
        status=1
    else
        grep -E "^stat::(number_of_executed_units|new_units_added)|cov:" "$build/$harness.log" | tail -n 3
    fi
done
exit $status
