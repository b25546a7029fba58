#!/usr/bin/env bash
# `cmake --install` as the README gives it, into prefixes with a blank in their name: the program
# in lib/quelmora with an empty register beside it in datos, a link in bin, the desktop entry
# that starts it, its icons, metainfo and manual page; a second install leaves a register that
# holds passengers byte for byte as it was, and a desk pointed at a server gets no file register
# beside the server's name. A register left in bin/datos by earlier versions is moved over with
# its log, and never overwrites one already in the new place.
# Usage: install.sh <build folder>
set -uo pipefail
build="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL ($case): $*"
    exit 1
}

install_into() { # prefix
    cmake --install "$build" --prefix "$1" >"$work/install.log" 2>&1 ||
        fail "install failed: $(cat "$work/install.log")"
}
count() { sqlite3 "$1" 'SELECT count(*) FROM pasajero'; }
hashes() { (cd "$1" && sha256sum pasajero.db*); }

case="fresh prefix"
prefix="$work/front desk"
install_into "$prefix"
[[ -x "$prefix/lib/quelmora/quelmora" ]] || fail "no executable in lib/quelmora"
[[ "$(readlink "$prefix/bin/quelmora")" == ../lib/quelmora/quelmora ]] || fail "bin/quelmora is not a link to it"
db="$prefix/lib/quelmora/datos/pasajero.db"
[[ "$(count "$db")" == 0 ]] || fail "no empty register in lib/quelmora/datos"
[[ ! -e "$prefix/bin/datos" ]] || fail "a datos folder in bin"
for file in icons/hicolor/scalable/apps/quelmora.svg icons/hicolor/48x48/apps/quelmora.png \
    metainfo/org.quelmora.Quelmora.metainfo.xml man/man1/quelmora.1.gz man/man1/quelmora-backup.1.gz \
    man/man8/quelmora-init.8.gz; do
    [[ -f "$prefix/share/$file" ]] || fail "no share/$file"
done
# The daily copy as the README's crontab line makes it: through the link, of the installed register.
mkdir -p "$work/copies"
"$prefix/bin/quelmora-backup" "$db" "$work/copies" >/dev/null || fail "quelmora-backup through its link failed"
copies=("$work/copies"/pasajero-*.db)
[[ -f "${copies[0]}" && "$(count "${copies[0]}")" == 0 ]] || fail "no daily copy of the empty register"

entry="$prefix/share/applications/quelmora.desktop"
grep -qx 'Name=Quelmora' "$entry" || fail "the desktop entry is not titled Quelmora"
grep -qx 'Icon=quelmora' "$entry" || fail "the desktop entry names no icon"
grep -qx "Exec=\"$prefix/bin/quelmora\"" "$entry" || fail "the desktop entry starts $(grep ^Exec= "$entry")"
if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$entry" || fail "the desktop entry is not valid"
fi

case="second install"
sqlite3 "$db" "INSERT INTO pasajero (Nombre_pasajero) VALUES ('Ana Quispe')" || fail "could not add a passenger"
before="$(sha256sum <"$db")"
install_into "$prefix"
[[ "$(sha256sum <"$db")" == "$before" ]] || fail "the second install changed the register"

case="desk pointed at a server"
prefix="$work/server desk"
mkdir -p "$prefix/lib/quelmora/datos"
echo "host=registro.agencia.lan dbname=quelmora" >"$prefix/lib/quelmora/datos/pasajero.servidor"
install_into "$prefix"
[[ "$(ls -A "$prefix/lib/quelmora/datos")" == pasajero.servidor ]] ||
    fail "the install made a file register beside the server's name: $(ls -A "$prefix/lib/quelmora/datos")"

# A register in the old place as its program left it when killed: one passenger only in the log.
old_register() { # prefix
    mkdir -p "$work/scratch" "$1/bin/datos"
    rm -f "$work/scratch"/*
    "$build/bin/quelmora-init" "$work/scratch/pasajero.db" >/dev/null
    sqlite3 "$work/scratch/pasajero.db" "INSERT INTO pasajero (Nombre_pasajero) VALUES ('Rosa Huaman')" \
        "PRAGMA wal_autocheckpoint=0" "INSERT INTO pasajero (Nombre_pasajero) VALUES ('Luis Quispe')" \
        ".shell cp '$work/scratch/pasajero.db' '$work/scratch/pasajero.db-wal' '$work/scratch/pasajero.db-shm' '$1/bin/datos/'" >/dev/null ||
        fail "could not prepare the old register"
    [[ -s "$1/bin/datos/pasajero.db-wal" ]] || fail "the old register has no log"
    echo "an earlier program" >"$1/bin/quelmora"
}

case="register in the old place"
prefix="$work/old desk"
old_register "$prefix"
before="$(hashes "$prefix/bin/datos")"
install_into "$prefix"
db="$prefix/lib/quelmora/datos/pasajero.db"
[[ "$(hashes "$prefix/lib/quelmora/datos")" == "$before" ]] || fail "the register was not moved as it was"
[[ ! -e "$prefix/bin/datos" ]] || fail "bin/datos is still there: $(ls -A "$prefix/bin/datos")"
[[ "$(sqlite3 "$db" 'SELECT Nombre_pasajero FROM pasajero ORDER BY Codigo' | paste -sd,)" == "Rosa Huaman,Luis Quispe" ]] ||
    fail "the moved register lost passengers"
[[ "$(readlink "$prefix/bin/quelmora")" == ../lib/quelmora/quelmora ]] || fail "the earlier program was not replaced"

case="registers in both places"
prefix="$work/both desks"
install_into "$prefix"
new_before="$(hashes "$prefix/lib/quelmora/datos")"
old_register "$prefix"
old_before="$(hashes "$prefix/bin/datos")"
install_into "$prefix"
[[ "$(hashes "$prefix/lib/quelmora/datos")" == "$new_before" ]] || fail "the register in use was changed"
[[ "$(hashes "$prefix/bin/datos")" == "$old_before" ]] || fail "the older register was changed"
grep -q "Two registers" "$work/install.log" || fail "the install did not say there are two registers"
grep -qF "$prefix/bin/datos/pasajero.db" "$work/install.log" || fail "the install did not name the older register"
echo "install passed"
