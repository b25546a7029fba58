#!/usr/bin/env bash
# The Debian package, built by scripts/package.sh and installed as an administrator installs it
# (apt-get install ./quelmora_*.deb), then used by the desk's operators on one virtual display:
# two users of the group quelmora each start the real program (from the menu's desktop entry,
# and as the command from a terminal) and add a passenger with the keyboard; both passengers end
# up in the one register, whose log and index get the group's rights whoever opened it first. A
# user outside the group gets the start-up error box saying access was denied, read through the
# accessibility bus as a screen reader reads it. A newer build installed over it, removing and
# purging all keep the register.
#
# Everything the test adds to the machine (package, group, users, /var/lib/quelmora,
# /var/backups/quelmora) is removed again however it ends; where the machine already has any of
# them, the test is skipped rather than touch them.
# Usage: package_install.sh <build folder for the package>
set -uo pipefail
build="$1"
source "$(dirname "${BASH_SOURCE[0]}")/package_lib.sh"

require_clean_machine apt-get dpkg-deb lintian appstreamcli desktop-file-validate gio dbus-daemon sqlite3 setpriv \
    useradd adduser Xvfb openbox xdotool --

begin_session
trap clean_machine EXIT
chmod 711 "$work" # the operators' home folders are inside

step="build the package"
build_package ""
first="$package"
version="$(dpkg-deb -f "$first" Version)"
project_version="$(tr -d '[:space:]' <"$root/VERSION")"
[[ "$version" == "$project_version" ]] || fail "package version $version, the file VERSION says $project_version"
pass

step="the package needs what a desk runs, not what builds it"
depends="$(dpkg-deb -f "$first" Depends)"
for needed in locales qt6-qpa-plugins libpq5 adduser; do
    grep -qE "(^|, )$needed( |,|$)" <<<"$depends" || fail "Depends lacks $needed: $depends"
done
# Whole package names: the C++ runtime libgcc-s1 is what the program needs, gcc is not.
! grep -qE '(^|, )([a-z0-9.+-]*-dev|cmake|gcc(-[0-9]+)?|g\+\+(-[0-9]+)?|clang(-[0-9]+)?|build-essential|postgresql(-[0-9]+)?)( |,|$)' <<<"$depends" ||
    fail "Depends names a build tool or a server: $depends"
pass

step="lintian and appstreamcli accept the package"
lintian --fail-on error,warning "$first" >"$work/lintian.txt" 2>&1 || fail "lintian: $(cat "$work/lintian.txt")"
dpkg-deb -x "$first" "$work/contents"
appstreamcli validate --no-net "$work"/contents/usr/share/metainfo/*.metainfo.xml >"$work/appstream.txt" 2>&1 ||
    fail "appstreamcli: $(cat "$work/appstream.txt")"
desktop-file-validate "$work/contents/usr/share/applications/quelmora.desktop" ||
    fail "the desktop entry is not valid"
pass

step="install it as an administrator"
apt_install "$first"
[[ "$(readlink /usr/bin/quelmora)" == ../lib/quelmora/quelmora ]] || fail "/usr/bin/quelmora is not the link"
[[ "$(readlink /usr/lib/quelmora/datos)" == /var/lib/quelmora ]] || fail "datos does not lead to /var/lib/quelmora"
expect_mode /var/lib/quelmora "2770 root quelmora"
expect_mode "$db" "660 root quelmora"
expect_register ""
# As an administrator asks a desk over SSH, with no display.
for program in quelmora quelmora-backup quelmora-init; do
    answer="$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" --version 2>&1)" ||
        fail "$program --version failed: $answer"
    [[ "$answer" == "$program $version" ]] || fail "$program --version says [$answer], not $program $version"
done
locale -a | grep -qix 'es_ES\.utf-\?8' || fail "the package did not make the locale es_ES.UTF-8"
grep -qE '^LANG=' /etc/default/locale || fail "the desk has no language after the install"
# Read from the package: minimal images leave manual pages out when installing.
[[ -f "$work/contents/usr/share/man/man1/quelmora.1.gz" ]] || fail "no manual page for quelmora"
[[ -f "$work/contents/usr/share/man/man1/quelmora-backup.1.gz" ]] || fail "no manual page for quelmora-backup"
[[ "$(readlink /usr/bin/quelmora-backup)" == ../lib/quelmora/quelmora-backup ]] ||
    fail "/usr/bin/quelmora-backup is not the link"
expect_mode /var/backups/quelmora "750 root quelmora"
[[ -L /etc/systemd/system/timers.target.wants/quelmora-backup.timer ]] || fail "the backup timer is not enabled"
pass

step="add two operators to the group and one user outside it"
add_users "$ana" "$beto"
start_display 1280x1024 "$work" || fail "no display"
pass

step="the first operator starts it from the menu, from /, and adds a passenger"
start_as "$ana" / gio launch /usr/share/applications/quelmora.desktop
ana_pid="$pid"
expect_mode "$db-wal" "660 $ana quelmora"
expect_mode "$db-shm" "660 $ana quelmora"
add_passenger "Rosa Huaman" "Lima" "Cusco"
expect_register "Rosa Huaman|Lima|Cusco|2025-03-15|A|LATAM|"
pass

step="the second operator starts it meanwhile from a terminal at home and adds a passenger"
start_as "$beto" "$work/home-$beto" quelmora
beto_pid="$pid"
add_passenger "Luis Quispe" "Arequipa" "Puno"
expect_register "Rosa Huaman|Lima|Cusco|2025-03-15|A|LATAM|
Luis Quispe|Arequipa|Puno|2025-03-15|A|LATAM|"
pass

step="both leave with Esc"
quit_programs "$beto_pid" "$ana_pid"
[[ ! -e "$db-wal" ]] || fail "the log is left behind"
expect_mode "$db" "660 root quelmora"
pass

step="the daily copy, run as its service runs it, holds both passengers"
run_backup_service
in_copy="$(sqlite3 "$daily" 'SELECT Nombre_pasajero FROM pasajero ORDER BY Codigo')"
[[ "$in_copy" == $'Rosa Huaman\nLuis Quispe' ]] || fail "the copy holds [$in_copy], not both passengers"
expect_mode "$db" "660 root quelmora"
[[ ! -e "$db-wal" ]] || expect_mode "$db-wal" "660 root quelmora"
pass

step="a user outside the group gets the denied-access box, and the program runs on"
denied_box "$otro"
pass

step="install a newer build over it"
before="$(sha256sum <"$db")"
build_package "$version+test2"
apt_install "$package"
[[ "$(dpkg-query -W -f='${Version}' quelmora)" == "$version+test2" ]] || fail "the newer build is not installed"
[[ "$(sha256sum <"$db")" == "$before" ]] || fail "the upgrade changed the register"
expect_mode /var/lib/quelmora "2770 root quelmora"
expect_mode "$db" "660 root quelmora"
pass

step="the second operator starts first now, the first one joins and adds a passenger"
start_as "$beto" "$work/home-$beto" quelmora
beto_pid="$pid"
expect_mode "$db-wal" "660 $beto quelmora"
expect_mode "$db-shm" "660 $beto quelmora"
start_as "$ana" "$work/home-$ana" quelmora
ana_pid="$pid"
add_passenger "Carla Mendez" "Trujillo" "Lima"
quit_programs "$ana_pid" "$beto_pid"
expect_register "Rosa Huaman|Lima|Cusco|2025-03-15|A|LATAM|
Luis Quispe|Arequipa|Puno|2025-03-15|A|LATAM|
Carla Mendez|Trujillo|Lima|2025-03-15|A|LATAM|"
pass

step="removing keeps the register and says where it stays"
before="$(sha256sum <"$db")"
DEBIAN_FRONTEND=noninteractive apt-get remove -y quelmora >"$work/remove.log" 2>&1 ||
    fail "apt-get remove failed: $(tail -n 30 "$work/remove.log")"
grep -q "stays in /var/lib/quelmora" "$work/remove.log" || fail "remove did not say where the register stays"
[[ ! -e /usr/bin/quelmora && ! -e /usr/lib/quelmora ]] || fail "the program is still installed"
[[ "$(sha256sum <"$db")" == "$before" ]] || fail "removing changed the register"
pass

step="purging keeps the register and says where it stays"
DEBIAN_FRONTEND=noninteractive apt-get purge -y quelmora >"$work/purge.log" 2>&1 ||
    fail "apt-get purge failed: $(tail -n 30 "$work/purge.log")"
grep -q "stays in /var/lib/quelmora" "$work/purge.log" || fail "purge did not say where the register stays"
[[ -z "$(dpkg-query -W -f='${Status}' quelmora 2>/dev/null | grep -v not-installed)" ]] ||
    fail "the package is still known to dpkg"
[[ "$(sha256sum <"$db")" == "$before" ]] || fail "purging changed the register"
expect_mode /var/lib/quelmora "2770 root quelmora"
grep -q "stay in /var/backups/quelmora" "$work/purge.log" || fail "purge did not say where the copies stay"
expect_mode /var/backups/quelmora "750 root quelmora"
[[ -z "$(timer_traces)" ]] || fail "purge left the backup timer's traces: $(timer_traces)"
pass
echo "the package passed"
