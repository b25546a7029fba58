#!/usr/bin/env bash
# `cmake --install` as the README gives it, into a prefix with a blank in its name: the program
# with an empty register beside it, the desktop entry that starts it and its icon; a second
# install leaves a register that holds passengers byte for byte as it was.
# Usage: install.sh <build folder>
set -uo pipefail
build="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
prefix="$work/front desk"
fail() {
    echo "FAIL: $*"
    exit 1
}

cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
    fail "install failed: $(cat "$work/install.log")"
[[ -x "$prefix/bin/quelmora" ]] || fail "no executable"
db="$prefix/bin/datos/pasajero.db"
[[ "$(sqlite3 "$db" 'SELECT count(*) FROM pasajero')" == 0 ]] || fail "no empty register in bin/datos"
[[ -f "$prefix/share/icons/hicolor/scalable/apps/quelmora.svg" ]] || fail "no icon"

entry="$prefix/share/applications/quelmora.desktop"
grep -qx 'Name=Quelmora' "$entry" || fail "the desktop entry is not titled Quelmora"
grep -qx 'Icon=quelmora' "$entry" || fail "the desktop entry names no icon"
grep -qx "Exec=\"$prefix/bin/quelmora\"" "$entry" || fail "the desktop entry starts $(grep ^Exec= "$entry")"
if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$entry" || fail "the desktop entry is not valid"
fi

sqlite3 "$db" "INSERT INTO pasajero (Nombre_pasajero) VALUES ('Ana Quispe')" || fail "could not add a passenger"
before="$(sha256sum <"$db")"
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
    fail "second install failed: $(cat "$work/install.log")"
[[ "$(sha256sum <"$db")" == "$before" ]] || fail "the second install changed the register"
echo "install passed"
