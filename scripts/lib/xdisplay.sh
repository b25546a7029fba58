# Sourced by the scripts that drive the real program on a display of their own: starts Xvfb
# with openbox (so windows get frames and focus as on a desk) and exports DISPLAY.
# Usage: start_display WIDTHxHEIGHT WORKDIR  — sets xvfb and wm to the two process ids;
# stop_display ends them. Xvfb picks a free display number itself, so parallel runs never collide.

start_display() {
    local size="$1" work="$2"
    Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
    xvfb=$!
    for _ in $(seq 100); do
        [[ -s "$work/display" ]] && break
        sleep 0.1
    done
    if [[ ! -s "$work/display" ]]; then
        echo "Xvfb did not start: $(cat "$work/xvfb.log")" >&2
        return 1
    fi
    export DISPLAY=":$(head -1 "$work/display")"
    openbox >/dev/null 2>&1 &
    wm=$!
    for _ in $(seq 100); do
        xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
        sleep 0.1
    done
    export QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$work/runtime"
    mkdir -p -m 700 "$work/runtime"
}

stop_display() {
    # Callers may run under set -e, also in their exit trap: a process already gone is no failure.
    [[ -z "${wm:-}" ]] || kill "$wm" 2>/dev/null || true
    [[ -z "${xvfb:-}" ]] || kill "$xvfb" 2>/dev/null || true
    wm= xvfb=
}
