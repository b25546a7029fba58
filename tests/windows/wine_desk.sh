# shellcheck shell=bash disable=SC2154 # root comes from the caller, work, pid and win from xdisplay.sh
# Sourced by desk.sh and server.sh after scripts/lib/xdisplay.sh: a fresh Wine prefix of the
# test's own on a display of its own, and the installed program driven as an operator drives it.
# The caller defines fail.

MAIN='^Quelmora - Mini-ejemplo$'
ADD='^Agregar pasajero$'
BOX='^Quelmora$'

# The display, the prefix in $work and Qt's Windows platform for what runs in it.
begin_wine_desk() {
    start_display 1280x1024 "$work" || fail "no display"
    export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" QT_QPA_PLATFORM=windows
    "$root/scripts/lib/wine-prefix.sh" "$WINEPREFIX" || fail "no Wine prefix"
}

# Runs a Windows program and waits until every program of the prefix has ended (an installer or
# uninstaller hands over to a copy of itself and returns at once).
run_and_settle() {
    wine "$@" >"$work/wine.log" 2>&1
    local status=$?
    wineserver -w
    return $status
}

# Starts the program from its folder, as its shortcut does; pid is Wine's process for it.
start_program() { # folder, the program's Windows path
    (cd "$1" && exec wine "$2" >"$work/program.log" 2>&1) &
    pid=$!
}
alive() { kill -0 "$pid" 2>/dev/null || fail "the program has ended unexpectedly"; }

# Esc in the main window: the program must end within 20 s.
stop_program() {
    key Escape
    local end=$((SECONDS + 20))
    while ((SECONDS < end)) && kill -0 "$pid" 2>/dev/null; do sleep 0.2; done
    kill -0 "$pid" 2>/dev/null && fail "the program is still running after Esc"
    pid=""
    wineserver -w
}

# The operator adds Rosa Huaman, Lima to Cusco by air with LATAM, with the keyboard alone; the
# date as Wine's locale writes it (QM_WINE_DATE where that is not month/day/year).
add_rosa() {
    key alt+a
    wait_window "$ADD"
    type_fields "Rosa Huaman" "Lima" "Cusco" "${QM_WINE_DATE:-3/15/2025}" a "LATAM"
    key alt+g
    wait_gone "$ADD"
    wait_window "$MAIN" # the main window has the focus back
}

# The text of the message box on screen: Ctrl+C in it puts the text on the clipboard.
box_text() {
    local id
    id="$(visible "$BOX")"
    [[ -n "$id" ]] || fail "no message box"
    xdotool windowactivate --sync "$id" 2>/dev/null || true
    printf '' | xclip -selection clipboard -i
    key ctrl+c
    sleep 0.5
    xclip -selection clipboard -o 2>/dev/null | tr -d '\r'
}
