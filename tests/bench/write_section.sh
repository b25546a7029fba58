#!/usr/bin/env bash
# write_section (scripts/lib/bench-common.sh), with which the backup benchmarks put their sections
# into docs/PERFORMANCE.md: an earlier run's section is replaced, its own subsections with it, and
# every other section is kept where it is, once; a first run's section goes before the section
# another script writes after it.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/bench-common.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

section=$'## Backup\n\nnew figures'
# The case | the document before | the heading of the section that follows (- for none) | the
# document after; "\n" stands for a line break.
cases=(
    "an empty document|-|-|\n\n## Backup\n\nnew figures\n"
    "the first run|# Performance\n\ntext\n|-|# Performance\n\ntext\n\n## Backup\n\nnew figures\n"
    "an earlier run's section, last|# Performance\n\n## Backup\n\nold figures\n|-|# Performance\n\n## Backup\n\nnew figures\n"
    "an earlier run's section before the one that follows|# Performance\n\n## Backup\n\nold\n\n## Server\n\nits figures\n|## Server|# Performance\n\n## Backup\n\nnew figures\n\n## Server\n\nits figures\n"
    "only the section that follows|# Performance\n\n## Server\n\nits figures\n|## Server|# Performance\n\n## Backup\n\nnew figures\n\n## Server\n\nits figures\n"
    "the section that follows not written yet|# Performance\n\n## Backup\n\nold\n|## Server|# Performance\n\n## Backup\n\nnew figures\n"
    "a section added by hand after it|# Performance\n\n## Backup\n\nold\n### Detail\n\nmore\n\n## By hand\n\nnotes\n|-|# Performance\n\n## Backup\n\nnew figures\n\n## By hand\n\nnotes\n"
)
failures=0
for row in "${cases[@]}"; do
    IFS='|' read -r name before later after <<<"$row"
    doc="$work/PERFORMANCE.md"
    rm -f "$doc"
    [[ "$before" == - ]] || printf '%b' "$before" >"$doc"
    printf '%b' "$after" >"$work/expected.md"
    if [[ "$later" == - ]]; then
        write_section "$doc" "$section" >/dev/null
    else
        write_section "$doc" "$section" "$later" >/dev/null
    fi
    if cmp -s "$doc" "$work/expected.md"; then
        echo "ok: $name"
    else
        echo "FAIL: $name: the document became:" >&2
        cat "$doc" >&2
        failures=$((failures + 1))
    fi
done
((failures == 0))
