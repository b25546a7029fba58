# Helpers of the package tests (package_install.sh, package_server.sh): the test's users, running
# the installed program as one of them on the shared display, driving it with keys, reading its
# start-up box, and putting the machine back as it was.

ana=qmtest-ana   # operator in the group
beto=qmtest-beto # operator in the group
otro=qmtest-otro # a user outside the group
users=("$ana" "$beto" "$otro")
db=/var/lib/quelmora/pasajero.db
MAIN='^Quelmora - Mini-ejemplo$'
ADD='^Agregar pasajero$'
step="checking the machine"
pid=
bus_pid=
user_env=

skip() {
    echo "SKIP: $*"
    exit 77
}

fail() {
    echo "FAIL at '$step': $*" >&2
    local shot
    shot="$PWD/$(basename "$0" .sh)-failure.png"
    if [[ -n "${DISPLAY:-}" ]] && import -window root "$shot" 2>/dev/null; then
        echo "screen at the failure: $shot" >&2
    fi
    local out
    for out in "$work"/*.out; do
        [[ -s "$out" ]] && { echo "--- output of $(basename "$out" .out)"; cat "$out"; } >&2
    done
    exit 1
}

pass() { echo "ok: $step"; }

# The package makes the agency's locale where it is missing, and gives it to a desk that has no
# language of its own; the test puts the machine's locale files back (a trailing x keeps the last
# newline through $(...)).
saved_locale_files=()
for file in /etc/default/locale /etc/locale.gen; do
    if [[ -f "$file" ]]; then
        saved_locale_files+=("$file" "$(cat "$file"; echo x)")
    else
        saved_locale_files+=("$file" "")
    fi
done

restore_locale_files() {
    local i file content regenerate=false
    for ((i = 0; i < ${#saved_locale_files[@]}; i += 2)); do
        file="${saved_locale_files[i]}"
        content="${saved_locale_files[i + 1]}"
        if [[ -z "$content" ]]; then
            [[ ! -e "$file" ]] || { rm -f "$file"; [[ "$file" != */locale.gen ]] || regenerate=true; }
        elif [[ "$(cat "$file" 2>/dev/null; echo x)" != "$content" ]]; then
            printf '%s' "${content%x}" >"$file"
            [[ "$file" != */locale.gen ]] || regenerate=true
        fi
    done
    if $regenerate && command -v locale-gen >/dev/null; then
        locale-gen >/dev/null 2>&1 || echo "could not generate the locales of /etc/locale.gen again" >&2
    fi
}

# Undoes everything the test added; the checks before it made sure none of it was there before.
clean_machine() {
    local user process
    for user in "${users[@]}"; do
        if getent passwd "$user" >/dev/null; then
            for process in $(pgrep -u "$user"); do
                kill "$process" 2>/dev/null
            done
        fi
    done
    [[ -z "$bus_pid" ]] || kill "$bus_pid" 2>/dev/null
    sleep 0.5
    if dpkg-query -W -f='${Status}' quelmora 2>/dev/null | grep -qv not-installed; then
        DEBIAN_FRONTEND=noninteractive dpkg --purge quelmora >/dev/null 2>&1 || echo "could not purge quelmora" >&2
    fi
    for user in "${users[@]}"; do
        if getent passwd "$user" >/dev/null; then
            userdel "$user" || echo "could not delete the user $user" >&2
        fi
    done
    if getent group quelmora >/dev/null; then
        groupdel quelmora || echo "could not delete the group quelmora" >&2
    fi
    rm -rf /var/lib/quelmora /var/backups/quelmora
    restore_locale_files
    end_session
}

# What enabling the backup timer leaves in systemd's folders, and purging removes.
timer_traces() { find /etc/systemd /var/lib/systemd -name 'quelmora-backup*' 2>/dev/null; }

expect_mode() { # path, "mode owner group"
    local actual
    actual="$(stat -c '%a %U %G' "$1" 2>&1)"
    [[ "$actual" == "$2" ]] || fail "$1 is '$actual', expected '$2'"
}

# Every stored passenger, one line each, fields separated by "|".
expect_register() { # expected content ("" for an empty register)
    local actual
    actual="$(sqlite3 -cmd '.timeout 5000' -separator '|' "$db" \
        "SELECT Nombre_pasajero, Ciudad_origen, Ciudad_destino, Fecha_viaje, Medio_transporte,
                Linea_aerea, Empresa_transporte FROM pasajero ORDER BY Codigo")" ||
        fail "sqlite3 could not read the register"
    [[ "$actual" == "$1" ]] || fail "register holds [$actual], expected [$1]"
}

running() { [[ -e "/proc/$1" && "$(cut -d' ' -f3 "/proc/$1/stat" 2>/dev/null)" != Z ]]; }
alive() { running "$pid" || fail "the program has ended unexpectedly"; }

# The waiting helpers of xdisplay.sh see only the windows of the program in $pid: several
# programs with the same window titles are on the display at once.
visible() { xdotool search --all --onlyvisible --pid "$pid" --name "$1" 2>/dev/null | head -1 || true; }

# Runs a command as the user in the folder, as from a login on the desk: the user's groups, a
# clean environment and a strict umask (the register's files must not depend on it).
# $user_env adds variables. It replaces the calling shell: run it in a subshell or in the
# background, where it becomes the command's own process.
as_user() { # user, folder, command...
    local user="$1" folder="$2"
    shift 2
    cd "$folder" || exit 1
    # shellcheck disable=SC2086 # user_env holds whole NAME=value words
    exec setpriv --reuid="$user" --regid="$(id -g "$user")" --init-groups \
        env -i HOME="$work/home-$user" USER="$user" LOGNAME="$user" PATH=/usr/local/bin:/usr/bin:/bin \
        DISPLAY="$DISPLAY" XDG_RUNTIME_DIR="$work/run-$user" LANG=C.UTF-8 LC_ALL=C.UTF-8 ${user_env:-} \
        sh -c 'umask 077; exec "$@"' sh "$@"
}

# Starts the program through the command and sets pid to the program's process (the desktop
# launcher hands it on and ends).
launch_as() { # user, folder, command...
    local user="$1" launcher process end=$((SECONDS + 20))
    local known=" $(pgrep -d ' ' -u "$user" -x quelmora) "
    as_user "$@" >>"$work/$user.out" 2>&1 &
    launcher=$!
    pid=
    while ((SECONDS < end)); do
        for process in $(pgrep -u "$user" -x quelmora); do
            [[ "$known" == *" $process "* ]] || pid="$process"
        done
        [[ -n "$pid" ]] && break
        sleep 0.1
    done
    [[ -n "$pid" ]] || fail "the program did not start for $user"
    [[ "$launcher" == "$pid" ]] || wait "$launcher" || fail "the launcher failed for $user"
}

start_as() { # user, folder, command...
    launch_as "$@"
    wait_window "$MAIN"
}

add_passenger() { # name, origin, destination
    key alt+a
    wait_window "$ADD"
    typ "$1"
    key Tab
    typ "$2"
    key Tab
    typ "$3"
    key Tab
    typ "15 Mar 2025"
    key Tab
    typ "a" # "Aereo", which opens the airline input next in tab order
    key Tab
    typ "LATAM"
    key alt+g
    wait_gone "$ADD"
    wait_window "$MAIN"
}

quit_program() { # process
    pid="$1"
    wait_window "$MAIN"
    key Escape
    local end=$((SECONDS + 15))
    while running "$1"; do
        ((SECONDS < end)) || fail "the program $1 is still running after Esc"
        sleep 0.1
    done
    # A program started directly is this shell's child, and must have ended well.
    if wait "$1" 2>/dev/null; then
        return 0
    elif (($? != 127)); then
        fail "the program $1 ended with an error"
    fi
}

# A session bus of the user's own with accessibility on: the programs the user starts while it
# runs can be read as a screen reader reads them. Sets user_env for as_user.
start_bus() { # user
    cp "$here/../support/window_texts.py" "$work/window_texts.py"
    chmod 755 "$work/window_texts.py"
    (as_user "$1" / dbus-daemon --session --fork --print-address=5 --print-pid=6) \
        5>"$work/bus-address" 6>"$work/bus-pid" || fail "no session bus for $1"
    bus_pid="$(cat "$work/bus-pid")"
    user_env="DBUS_SESSION_BUS_ADDRESS=$(head -1 "$work/bus-address") QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"
}

stop_bus() {
    kill "$bus_pid" 2>/dev/null
    bus_pid=
    user_env=
}

# What a screen reader finds in the user's window of that title (window_texts.py).
window_texts() { # user, title, [labels|edits|rows]
    as_user "$1" / /usr/bin/python3 "$work/window_texts.py" "${@:2}" 2>&1
}

# The user starts the program, which must show the start-up error box with the expected text.
# After OK the main window comes up and Esc ends the program.
startup_box() { # user, expected text
    local user="$1" expected="$2"
    start_bus "$user"
    launch_as "$user" "$work/home-$user" quelmora
    local program="$pid"
    wait_window '^Quelmora$'
    local texts
    texts="$(window_texts "$user" Quelmora)" || fail "could not read the box: $texts"
    grep -qxF "$expected" <<<"$texts" || fail "the box says [$texts], expected [$expected]"
    key Return
    wait_gone '^Quelmora$'
    quit_program "$program"
    stop_bus
}

# A user outside the group is denied the register, and leaves nothing in its folder.
denied_box() { # user
    # The folder the administrator finds, not the link beside the program; no file, since the
    # user cannot tell whether it holds pasajero.db or pasajero.servidor.
    local expected="tPasajero: Cannot open the register in the folder '/var/lib/quelmora': access to it was"
    expected+=" denied. Ask the administrator to give you access to the register."
    startup_box "$1" "$expected"
    [[ "$(ls -A /var/lib/quelmora)" == pasajero.db ]] || fail "the register's folder holds $(ls -A /var/lib/quelmora)"
}
