# shellcheck shell=bash disable=SC2034,SC2154 # win is for the caller, step is the caller's
# Sourced by the scripts that drive the real program on a display of their own, as an operator
# would. start_display WIDTHxHEIGHT WORKDIR starts Xvfb with openbox (so windows get frames and
# focus as on a desk), exports DISPLAY and sets xvfb and wm to the two process ids; stop_display
# ends them. Xvfb picks a free display number itself, so parallel runs never collide.
# The waiting helpers expect the caller to define fail MESSAGE (ends the script) and alive
# (fails when the program has gone).

# A scratch folder in $work, and an exit trap that ends the program ($pid) and the display and
# removes the folder, however the script ends.
begin_session() {
    work="$(mktemp -d)"
    pid= xvfb= wm=
    trap end_session EXIT
}

end_session() {
    [[ -z "${pid:-}" ]] || kill "$pid" 2>/dev/null || true
    stop_display
    rm -rf "$work"
}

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

# What a test's fail says first: the step that failed and why, and the screen as it was, left in
# the current folder as NAME-failure.png.
report_failure() { # name, message
    echo "FAIL at '$step': $2" >&2
    if [[ -n "${DISPLAY:-}" ]] && import -window root "$PWD/$1-failure.png" 2>/dev/null; then
        echo "screen at the failure: $PWD/$1-failure.png" >&2
    fi
}

visible() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1 || true; }

# Waits for a visible, active window whose title matches; its id lands in $win.
wait_window() { # title
    local id end=$((SECONDS + 20))
    while ((SECONDS < end)); do
        alive
        id="$(visible "$1")"
        if [[ -n "$id" && "$(xdotool getactivewindow 2>/dev/null)" == "$id" ]]; then
            win="$id"
            return 0
        fi
        sleep 0.1
    done
    fail "no active window titled $1"
}

wait_gone() { # title
    local end=$((SECONDS + 20))
    while ((SECONDS < end)); do
        alive
        [[ -z "$(visible "$1")" ]] && return 0
        sleep 0.1
    done
    fail "the window titled $1 is still there"
}

client_height() { # window id
    xdotool getwindowgeometry --shell "$1" | sed -n 's/^HEIGHT=//p'
}

wait_height_above() { # window id, height
    local end=$((SECONDS + 20))
    while ((SECONDS < end)); do
        alive
        (($(client_height "$1") > $2)) && return 0
        sleep 0.1
    done
    fail "window $1 stayed $(client_height "$1") pixels high"
}

key() { xdotool key --clearmodifiers --delay 80 "$@"; }
typ() { xdotool type --clearmodifiers --delay 40 "$1"; }

# Types the texts into a dialog's inputs one after another, Tab between them. In the passenger's
# dialogs the medium's letter picks it from the list and opens the carrier's input, next in tab
# order.
type_fields() { # text...
    typ "$1"
    shift
    local text
    for text in "$@"; do
        key Tab
        typ "$text"
    done
}
