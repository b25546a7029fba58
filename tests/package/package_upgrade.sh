#!/usr/bin/env bash
# The previous release's package (built from the commit packaging/releases records), installed
# as an agency has it: a register with passengers, a daily copy, the timer enabled; then this
# version's package installed over it. The register, its copies and the timer are kept, the
# package says what it did with the register, and this version's programs open it. Like the
# other package tests it changes the machine and puts it back, needs root, and runs alone; it
# builds two packages, so it runs with the long tests (scripts/long-tests.sh).
# Usage: package_upgrade.sh <build folder for the package>
set -uo pipefail
build="$1"
source "$(dirname "${BASH_SOURCE[0]}")/package_lib.sh"

[[ "${QM_FULL:-}" == 1 ]] || skip "builds the previous release's package; scripts/long-tests.sh runs it"
require_clean_machine apt-get dpkg-deb sqlite3 setpriv useradd adduser Xvfb openbox xdotool --

begin_session
trap clean_machine EXIT

step="build the previous release's package and this one's"
previous="$(awk '/^[0-9]/ { v = $1 } END { print v }' "$root/packaging/releases")"
"$root/scripts/release-source.sh" "$previous" "$work/previous-src" >"$work/release.log" 2>&1 ||
    fail "release-source.sh $previous: $(cat "$work/release.log")"
QM_PACKAGE_BUILD_DIR="$work/previous-build" QM_PACKAGE_OUTPUT_DIR="$work/packages" \
    "$work/previous-src/scripts/package.sh" >"$work/previous-package.log" 2>&1 ||
    fail "the previous release's package.sh failed: $(tail -n 40 "$work/previous-package.log")"
old=("$work"/packages/quelmora_*_amd64.deb)
old="${old[0]}"
[[ -f "$old" ]] || fail "no package of release $previous"
mkdir -p "$work/previous-packages"
mv "$old" "$work/previous-packages/"
old="$work/previous-packages/$(basename "$old")"
build_package ""
new="$package"
dpkg --compare-versions "$(dpkg-deb -f "$new" Version)" gt "$(dpkg-deb -f "$old" Version)" ||
    fail "this version's package ($(dpkg-deb -f "$new" Version)) does not follow $(dpkg-deb -f "$old" Version)"
pass

step="the previous release installed, with passengers, a daily copy and the timer"
(cd "$work/previous-packages" && DEBIAN_FRONTEND=noninteractive apt-get install -y "./$(basename "$old")") \
    >"$work/install-old.log" 2>&1 || fail "installing $previous: $(tail -n 30 "$work/install-old.log")"
sqlite3 -cmd '.timeout 5000' "$db" "INSERT INTO pasajero (Nombre_pasajero, Ciudad_origen, Ciudad_destino,
    Fecha_viaje, Medio_transporte, Linea_aerea) VALUES ('Rosa Huaman', 'Lima', 'Cusco', '2025-03-15', 'A', 'LATAM'),
    ('Luis Quispe', 'Arequipa', 'Puno', '2025-03-16', 'A', 'LATAM'); DELETE FROM pasajero WHERE Codigo = 2;
    INSERT INTO pasajero (Nombre_pasajero, Medio_transporte, Empresa_transporte) VALUES ('Carla Mendez', 'T', 'Cruz del Sur')" ||
    fail "cannot fill the previous release's register"
run_backup_service
copies_before="$(cd /var/backups/quelmora && sha256sum ./* | sort)"
register_before="$(sqlite3 -separator '|' "$db" 'SELECT * FROM pasajero ORDER BY Codigo; SELECT seq FROM sqlite_sequence')"
timers_before="$(timer_traces | sort)"
[[ -n "$timers_before" ]] || fail "the previous release left no trace of its timer"
pass

step="this version installed over it keeps the register, the copies and the timer, and says so"
apt_install "$new"
[[ "$(dpkg-query -W -f='${Version}' quelmora)" == "$(dpkg-deb -f "$new" Version)" ]] || fail "the new package is not installed"
grep -q "pasajero.db" "$work/install.log" || fail "the upgrade says nothing of the register: $(tail -n 20 "$work/install.log")"
[[ "$(sqlite3 -separator '|' "$db" 'SELECT * FROM pasajero ORDER BY Codigo; SELECT seq FROM sqlite_sequence')" == "$register_before" ]] ||
    fail "the upgrade changed the register"
[[ "$(cd /var/backups/quelmora && sha256sum ./* | sort)" == "$copies_before" ]] || fail "the upgrade changed the copies"
[[ "$(timer_traces | sort)" == "$timers_before" ]] || fail "the timer is no longer scheduled: $(timer_traces)"
expect_mode "$db" "660 root quelmora"
pass

step="this version's programs open the register, and the program brings it up to its layout"
/usr/bin/quelmora --version | grep -qx "quelmora $(tr -d '[:space:]' <"$root/VERSION")" || fail "quelmora --version"
rm -f /var/backups/quelmora/pasajero-*.db
run_backup_service
[[ "$(sqlite3 "$daily" 'SELECT count(*) FROM pasajero')" == 2 ]] || fail "the new daily copy does not hold both passengers"
add_users "$ana"
start_display 1280x1024 "$work" || fail "no display"
start_as "$ana" "$work/home-$ana" quelmora
quit_programs "$pid"
[[ "$(sqlite3 "$db" 'PRAGMA user_version')" == 1 ]] || fail "the program did not bring the register to layout 1"
[[ "$(sqlite3 -separator '|' "$db" 'SELECT * FROM pasajero ORDER BY Codigo; SELECT seq FROM sqlite_sequence')" == "$register_before" ]] ||
    fail "opening the register changed its passengers"
pass
