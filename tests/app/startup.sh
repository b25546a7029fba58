#!/usr/bin/env bash
# Starts the real program on registers in several states and drives it as an operator would,
# on the X display this test runs in: the error box (captioned "Quelmora") must come before
# the main window and only once, and every way of closing must end the process with code 0.
# Usage: startup.sh <quelmora> <quelmora-init>
set -uo pipefail
program="$1"
init="$2"
export QT_QPA_PLATFORM=xcb

failures=0
fail() {
    echo "FAIL: $scenario: $*"
    failures=$((failures + 1))
}

work="$(mktemp -d)"
openbox >/dev/null 2>&1 &
wm=$!
cleanup() {
    [[ -n "${pid:-}" ]] && kill "$pid" 2>/dev/null
    kill "$wm" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

visible() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1; }

# Waits up to 30 s for a visible window whose name matches; prints its id.
wait_window() {
    local id
    for _ in $(seq 300); do
        id="$(visible "$1")"
        if [[ -n "$id" ]]; then
            echo "$id"
            return 0
        fi
        sleep 0.1
    done
    return 1
}

# Waits up to 30 s for the program to end; its exit code lands in $status.
wait_exit() {
    for _ in $(seq 300); do
        if ! kill -0 "$pid" 2>/dev/null; then
            wait "$pid"
            status=$?
            pid=
            return 0
        fi
        sleep 0.1
    done
    return 1
}

press() { # window key
    xdotool windowactivate --sync "$1" >/dev/null 2>&1 || xdotool windowfocus --sync "$1"
    sleep 0.2
    xdotool key --clearmodifiers "$2"
}

BOX='^Quelmora$'
MAIN='^Quelmora - Mini-ejemplo$'

# start <scenario>: copies the program into a fresh folder, prepared by the caller, and runs it.
start() {
    "$dir/quelmora" >"$dir/output.txt" 2>&1 &
    pid=$!
}

prepare() {
    scenario="$1"
    dir="$work/$scenario"
    mkdir -p "$dir"
    cp "$program" "$dir/quelmora"
}

# A register that cannot be opened: exactly one error box before the main window, then a
# usable main window that Esc closes with exit code 0.
failing_start() {
    start
    box="$(wait_window "$BOX")" || { fail "no error box"; kill "$pid"; return; }
    [[ -z "$(visible "$MAIN")" ]] || fail "main window shown before the error box"
    press "$box" Return
    main="$(wait_window "$MAIN")" || { fail "no main window after the error box"; kill "$pid"; return; }
    sleep 1
    [[ -z "$(visible "$BOX")" ]] || fail "a second error box"
    press "$main" Escape
    wait_exit || { fail "still running after Esc"; kill "$pid"; return; }
    [[ $status -eq 0 ]] || { fail "exit code $status"; cat "$dir/output.txt"; }
}

# A register that opens: no box, the main window; closed by the given key.
normal_start() { # key
    start
    main="$(wait_window "$MAIN")" || { fail "no main window"; kill "$pid"; return; }
    sleep 1
    [[ -z "$(visible "$BOX")" ]] || fail "an error box on a good register"
    press "$main" "$1"
    wait_exit || { fail "still running after $1"; kill "$pid"; return; }
    [[ $status -eq 0 ]] || { fail "exit code $status"; cat "$dir/output.txt"; }
}

prepare no-datos-folder
failing_start

prepare no-register-file
mkdir "$dir/datos"
failing_start

prepare not-a-database
mkdir "$dir/datos"
head -c 8192 /dev/urandom >"$dir/datos/pasajero.db"
before="$(sha256sum <"$dir/datos/pasajero.db")"
failing_start
[[ "$before" == "$(sha256sum <"$dir/datos/pasajero.db")" ]] || fail "the foreign file was changed"

for key in c Escape alt+c alt+F4; do
    prepare "closed-by-$key"
    "$init" "$dir/datos/pasajero.db" >/dev/null
    normal_start "$key"
done

# Qt's own switches are refused before any window, even with a display to open one on.
prepare qt-switches
"$init" "$dir/datos/pasajero.db" >/dev/null
"$dir/quelmora" -geometry 300x200+0+0 -reverse -qwindowtitle Other >"$dir/output.txt" 2>&1 &
pid=$!
if wait_exit; then
    [[ "$status" == 2 ]] || fail "exit code $status, not 2"
    grep -q -- "unknown option -geometry" "$dir/output.txt" || fail "no word of the refused switch: $(cat "$dir/output.txt")"
else
    fail "still running with Qt's switches"
    kill "$pid"
fi
[[ -z "$(visible "$MAIN")" ]] || fail "a main window was shown"

if ((failures > 0)); then
    echo "$failures failure(s)"
    exit 1
fi
echo "all start-up roads passed"
