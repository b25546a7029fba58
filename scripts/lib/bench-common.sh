# shellcheck shell=bash disable=SC2034 # bin is for the caller
# Sourced by the scripts that build the benchmarks' Release tree (scripts/bench-backup.sh,
# scripts/bench-backup-server.sh, scripts/screenshot-million.sh); the backup benchmarks also write
# a section of their own at the end of docs/PERFORMANCE.md with it. Sets root, build
# (QM_BENCH_BUILD_DIR or build/bench) and bin.
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${QM_BENCH_BUILD_DIR:-$root/build/bench}"
bin="$build/bin"

# The benchmarks' Release tree, with only the programs named built.
build_bench_targets() { # target...
    "$root/scripts/install-deps.sh"
    export CCACHE_BASEDIR="$root"
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQM_BUILD_TESTS=OFF -DQM_BUILD_BENCH=ON >/dev/null
    cmake --build "$build" -j"$(nproc)" --target "$@"
}

# The section's paragraph on the machine: its CPU and cores, the load averages around the run,
# and whether other work shared the machine (more than one runnable task per core before it).
machine_paragraph() { # load before, load after
    local cpu note
    cpu="$(lscpu | sed -n 's/^Model name: *//p' | head -n1)"
    if awk -v l="${1%% *}" 'BEGIN { exit !(l > 2) }'; then
        note="Other work shared the machine while this ran, which inflates the figures (the slowest
\`Post\` in particular), never shrinks them."
    else
        note="The machine was otherwise quiet; other work would inflate the figures (the slowest
\`Post\` in particular), never shrink them."
    fi
    printf 'Machine: %s, %s cores; Release build. Load average (1, 5, 15 min) before:\n%s; after: %s. %s\n' \
        "${cpu:-unknown CPU}" "$(nproc)" "$1" "$2" "$note"
}

# Puts the section (which starts with its "## " heading) into the document (docs/PERFORMANCE.md)
# in place of an earlier run's, keeping every other section where it is. A first run's section
# goes before the section named, which another script writes after it, or else at the end.
write_section() { # document, section, [heading of the section that follows it]
    local doc="$1" section="$2" later="${3:-}" heading kept following
    heading="$(head -n1 <<<"$section")"
    [[ -f "$doc" ]] || : >"$doc"
    if grep -qxF -- "$heading" "$doc"; then
        kept="$(awk -v this="$heading" '$0 == this { exit } { print }' "$doc")"
        following="$(awk -v this="$heading" '$0 == this { inside = 1; next } inside && /^## / { on = 1 } on' "$doc")"
    elif [[ -n "$later" ]] && grep -qxF -- "$later" "$doc"; then
        kept="$(awk -v later="$later" '$0 == later { exit } { print }' "$doc")"
        following="$(awk -v later="$later" '$0 == later { on = 1 } on' "$doc")"
    else
        kept="$(cat "$doc")"
        following=""
    fi
    printf '%s\n\n%s\n' "$kept" "$section" >"$doc"
    [[ -z "$following" ]] || printf '\n%s\n' "$following" >>"$doc"
    echo "Wrote the section \"${heading#\#\# }\" in ${doc#"$root"/}"
}
