# shellcheck shell=bash disable=SC2034,SC2154 # sourced: the caller sets build, xdisplay.sh work, and the caller reads what these set
# Helpers of the package tests (package_install.sh, package_server.sh): the test's users, running
# the installed program as one of them on the shared display, driving it with keys, reading its
# start-up box, and putting the machine back as it was. Sets root (the source tree) and here
# (this folder), and brings scripts/lib/xdisplay.sh.
here="$(dirname "${BASH_SOURCE[0]}")"
root="$(cd "$here/../.." && pwd)"
# shellcheck source=../../scripts/lib/xdisplay.sh
source "$root/scripts/lib/xdisplay.sh"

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
    report_failure "$(basename "$0" .sh)" "$*"
    local out
    for out in "$work"/*.out; do
        [[ -s "$out" ]] && { echo "--- output of $(basename "$out" .out)"; cat "$out"; } >&2
    done
    exit 1
}

pass() { echo "ok: $step"; }

# Skips the test unless it runs as root, with the commands, on a machine that has none of what
# the test adds and removes again: the package, the group quelmora, the users, the backup timer's
# traces, /var/lib/quelmora, /var/backups/quelmora and the further paths named.
require_clean_machine() { # command..., --, further path...
    [[ $(id -u) -eq 0 ]] || skip "installing a package and adding a group and users needs root; run the suite as root"
    while (($# > 0)) && [[ "$1" != -- ]]; do
        command -v "$1" >/dev/null || skip "$1 is missing (scripts/install-deps.sh installs it)"
        shift
    done
    shift
    local status path user
    status="$(dpkg-query -W -f='${Status}' quelmora 2>/dev/null)"
    [[ -z "$status" || "$status" == "unknown ok not-installed" ]] ||
        skip "this machine has the package quelmora ($status); the test would remove it"
    getent group quelmora >/dev/null && skip "this machine has a group quelmora; the test would delete it"
    for path in /var/lib/quelmora /var/backups/quelmora "$@"; do
        [[ ! -e "$path" ]] || skip "this machine has $path; the test would delete it"
    done
    for user in "${users[@]}"; do
        ! getent passwd "$user" >/dev/null || skip "this machine has a user $user; the test would delete it"
    done
    [[ -z "$(timer_traces)" ]] || skip "this machine has traces of the backup timer: $(timer_traces)"
}

# scripts/package.sh into $work/packages, sharing the build folder $build; package is the file.
build_package() { # version ("" for the project's)
    QM_PACKAGE_BUILD_DIR="$build" QM_PACKAGE_OUTPUT_DIR="$work/packages" QM_PACKAGE_VERSION="$1" \
        "$root/scripts/package.sh" >"$work/package.log" 2>&1 ||
        fail "scripts/package.sh failed: $(tail -n 40 "$work/package.log")"
    local built=("$work"/packages/quelmora_*_amd64.deb)
    [[ -z "$1" ]] || built=("$work/packages/quelmora_${1}_amd64.deb")
    [[ -f "${built[0]}" ]] || fail "no package in $work/packages"
    package="${built[0]}"
}

# apt-get install of a package in $work/packages, as an administrator installs a downloaded one.
apt_install() { # package file, apt-get options...
    local file="$1"
    shift
    (cd "$work/packages" && DEBIAN_FRONTEND=noninteractive apt-get install -y "$@" "./$(basename "$file")") \
        >"$work/install.log" 2>&1 || fail "apt-get install $* failed: $(tail -n 30 "$work/install.log")"
}

# The test's users, each with a home and a runtime folder in $work, and those named in the group
# quelmora as the README has an administrator add an operator.
add_users() { # user in the group...
    local user
    for user in "${users[@]}"; do
        mkdir -p "$work/home-$user" "$work/run-$user"
        useradd --no-create-home --home-dir "$work/home-$user" --no-user-group --shell /bin/sh "$user" ||
            fail "useradd $user"
        chown "$user" "$work/home-$user" "$work/run-$user"
        chmod 700 "$work/run-$user"
    done
    for user in "$@"; do
        adduser --quiet "$user" quelmora || fail "adduser $user quelmora"
    done
}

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

# The daily copy as its installed service runs it: no systemd runs here, so the service's own
# command, environment file, group and umask are taken from the unit. daily is the one copy made
# (in an otherwise empty /var/backups/quelmora).
run_backup_service() {
    local unit=/lib/systemd/system/quelmora-backup.service exec_start unit_group unit_umask environment command
    exec_start="$(sed -n 's/^ExecStart=//p' "$unit")"
    unit_group="$(sed -n 's/^Group=//p' "$unit")"
    unit_umask="$(sed -n 's/^UMask=//p' "$unit")"
    environment="$(sed -n 's/^EnvironmentFile=-\{0,1\}//p' "$unit")"
    read -r -a command <<<"$exec_start"
    (
        if [[ -n "$environment" && -f "$environment" ]]; then
            set -a
            # shellcheck disable=SC1090 # the file the test wrote for the service
            source "$environment"
            set +a
        fi
        cd / && umask "$unit_umask" && exec setpriv --regid="$unit_group" --clear-groups "${command[@]}"
    ) >"$work/backup.log" 2>&1 || fail "the daily copy failed: $(cat "$work/backup.log")"
    local found=(/var/backups/quelmora/pasajero-*.db)
    ((${#found[@]} == 1)) || fail "expected one daily copy, found: ${found[*]}"
    daily="${found[0]}"
    expect_mode "$daily" "640 root quelmora"
}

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
    type_fields "$1" "$2" "$3" "15 Mar 2025" a "LATAM" # by air ("Aereo") with LATAM
    key alt+g
    wait_gone "$ADD"
    wait_window "$MAIN"
}

# Each program's main window to the front, then Esc in it.
quit_programs() { # process...
    local process
    for process in "$@"; do
        xdotool windowactivate --sync "$(xdotool search --all --onlyvisible --pid "$process" --name "$MAIN" | head -1)"
        quit_program "$process"
    done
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
