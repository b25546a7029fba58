# Sourced by scripts/bench.sh and scripts/bench-server.sh: whole programs started, shown and
# ended, interleaved, with the wall time, CPU time and peak memory of every run
# (bench/measure.py). The caller sets root and results and defines bench_command LABEL SIZE MODE,
# which sets the array bench_cmd to that program's command line.

# Xvfb when there is one (display_server=Xvfb, its process in xvfb_pid), else Qt's offscreen
# platform (display_server=offscreen). The caller stops xvfb_pid.
start_bench_display() {
    xvfb_pid=""
    display_server="offscreen"
    if command -v Xvfb >/dev/null; then
        Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$results/display.tmp" >/dev/null 2>&1 &
        xvfb_pid=$!
        for ((i = 0; i < 100; i++)); do
            [[ -s "$results/display.tmp" ]] && break
            sleep 0.1
        done
        local display
        display="$(tr -dc 0-9 <"$results/display.tmp")"
        rm -f "$results/display.tmp"
        if [[ -n "$display" ]]; then
            export DISPLAY=":$display" QT_QPA_PLATFORM=xcb
            display_server="Xvfb"
        fi
    fi
    [[ "$display_server" == "offscreen" ]] && export QT_QPA_PLATFORM=offscreen
    return 0
}

# measure <group> <round> <label> <size> <mode>: one run of one program; appends
# "group round label size mode wall_ms cpu_ms rss_kb builds" to programs.txt, builds being how
# many compilers other people had running on the machine as the run started.
measure() {
    local group=$1 round=$2 label=$3 size=$4 mode=$5
    local figures builds
    bench_command "$label" "$size" "$mode"
    builds=$(pgrep -c -x 'cc1plus|cc1|ld' 2>/dev/null || true)
    figures=$(python3 "$root/bench/measure.py" "$results/stderr.tmp" "${bench_cmd[@]}") || {
        echo "failed: ${bench_cmd[*]}" >&2
        cat "$results/stderr.tmp" >&2
        return 1
    }
    echo "$group $round $label $size $mode $figures ${builds:-0}" >>"$results/programs.txt"
}

# interleave <group> <rounds> "<label> <size> <mode>"...: runs the programs one after another,
# round after round, each round starting one program further on (A B C, B C A, C A B, ...). Two
# programs of one round ran seconds apart on the same machine, so the ratio of their times moves
# far less with the machine's load than either time; the rotation keeps any program from always
# following the same one.
interleave() {
    local group=$1 rounds=$2
    shift 2
    local programs=("$@") count=$#
    for ((r = 0; r < rounds; r++)); do
        for ((i = 0; i < count; i++)); do
            # shellcheck disable=SC2086 # each entry is three words on purpose
            measure "$group" "$r" ${programs[$(((r + i) % count))]}
        done
    done
}
