#!/usr/bin/env bash
# A Windows desk's life with Quelmora, under Wine on a private X display: the installer runs
# silently on a fresh Windows, the installed program is started from Program Files and an operator
# adds a passenger with the keyboard (read back from the register with sqlite3), a newer install
# keeps the register, the daily copy's task holds the command that copies it, and the uninstaller
# removes the program but keeps datos and the copies. Then the portable zip, unpacked in the
# folder of a user called José: the program opens its register there and the copy works, and a
# pasajero.servidor naming a server that does not exist gets a start-up message naming it, with
# no register file made beside it. The desk on a real server is server.sh's.
# Usage: desk.sh <installer.exe> <portable.zip>
set -uo pipefail
installer="$(realpath "$1")"
portable="$(realpath "$2")"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
source "$root/scripts/lib/xdisplay.sh"
source "$(dirname "${BASH_SOURCE[0]}")/wine_desk.sh"

begin_session

step="setting up"
fail() {
    report_failure windows_desk "$*"
    exit 1
}
pass() { echo "ok: $step"; }

# Wine's own helpers of the prefix end with the run, before its folder goes.
trap 'wineserver -k 2>/dev/null; end_session' EXIT
begin_wine_desk

c="$WINEPREFIX/drive_c"
program="$c/Program Files/Quelmora"
db="$program/datos/pasajero.db"
copies="$c/ProgramData/Quelmora/copias"
task_xml="$c/ProgramData/Quelmora/copia-diaria.xml"
menu="$c/ProgramData/Microsoft/Windows/Start Menu/Programs/Quelmora.lnk"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quelmora'

register() {
    sqlite3 -cmd '.timeout 5000' -separator '|' "$1" \
        "SELECT Nombre_pasajero, Ciudad_origen, Ciudad_destino, Medio_transporte, Linea_aerea,
                Empresa_transporte FROM pasajero ORDER BY Codigo"
}
expect_register() { # file, expected content
    local actual
    actual="$(register "$1")" || fail "sqlite3 could not read $1"
    [[ "$actual" == "$2" ]] || fail "$1 holds [$actual], expected [$2]"
}
step="silent install on a fresh Windows"
run_and_settle "$installer" /S || fail "the installer failed: $(cat "$work/wine.log")"
for f in quelmora.exe quelmora-init.exe quelmora-backup.exe desinstalar.exe Qt6Core.dll Qt6Gui.dll \
    Qt6Widgets.dll platforms/qwindows.dll styles/qwindowsvistastyle.dll libpq.dll libssl-3-x64.dll libcrypto-3-x64.dll; do
    [[ -f "$program/$f" ]] || fail "$f is not in Program Files\\Quelmora"
done
[[ -f "$menu" ]] || fail "no Start menu entry"
expect_register "$db" ""
wine reg query "$uninstall_key" /v QuietUninstallString >"$work/reg.txt" 2>&1 || fail "no uninstall entry"
grep -q 'desinstalar.exe" /S' "$work/reg.txt" || fail "the uninstall entry is $(cat "$work/reg.txt")"
[[ -f "$c/windows/system32/tasks/Quelmora/Copia diaria" ]] || fail "the daily copy is not scheduled"
pass

step="the daily copy's task"
xmllint --noout "$task_xml" || fail "the task's XML is not well formed"
field() { xmllint --xpath "string(//*[local-name()='$1'])" "$task_xml"; }
[[ "$(field Command)" == '"C:\Program Files\Quelmora\quelmora-backup.exe"' ]] ||
    fail "the task runs $(field Command)"
[[ "$(field Arguments)" == '"C:\Program Files\Quelmora\datos\pasajero.db" "C:\ProgramData\Quelmora\copias"' ]] ||
    fail "the task's arguments are $(field Arguments)"
[[ "$(field UserId)" == S-1-5-18 && "$(field StartWhenAvailable)" == true ]] ||
    fail "the task does not run as the system or is not made up after a missed day"
[[ "$(field DaysInterval)" == 1 ]] || fail "the task is not daily"
pass

step="the installed program adds a passenger"
start_program "$program" "C:\\Program Files\\Quelmora\\quelmora.exe"
wait_window "$MAIN"
sleep 1
add_rosa
expect_register "$db" "Rosa Huaman|Lima|Cusco|A|LATAM|"
stop_program
pass

step="a second install keeps the register"
run_and_settle "$installer" /S || fail "the second install failed: $(cat "$work/wine.log")"
expect_register "$db" "Rosa Huaman|Lima|Cusco|A|LATAM|"
pass

step="the task's command makes a verified copy"
run_and_settle "C:\\Program Files\\Quelmora\\quelmora-backup.exe" "C:\\Program Files\\Quelmora\\datos\\pasajero.db" \
    "C:\\ProgramData\\Quelmora\\copias" || fail "the copy failed: $(cat "$work/wine.log")"
copy="$(ls "$copies"/pasajero-*.db 2>/dev/null | head -1)"
[[ -n "$copy" ]] || fail "no copy in ProgramData\\Quelmora\\copias: $(cat "$work/wine.log")"
expect_register "$copy" "Rosa Huaman|Lima|Cusco|A|LATAM|"
pass

step="the uninstaller keeps datos and the copies"
run_and_settle "C:\\Program Files\\Quelmora\\desinstalar.exe" /S || fail "the uninstaller failed"
for f in quelmora.exe quelmora-backup.exe Qt6Core.dll platforms; do
    [[ ! -e "$program/$f" ]] || fail "$f is still in Program Files\\Quelmora"
done
[[ ! -e "$menu" ]] || fail "the Start menu entry is still there"
[[ ! -e "$c/windows/system32/tasks/Quelmora/Copia diaria" ]] || fail "the daily copy is still scheduled"
wine reg query "$uninstall_key" >/dev/null 2>&1 && fail "the uninstall entry is still there"
expect_register "$db" "Rosa Huaman|Lima|Cusco|A|LATAM|"
expect_register "$copy" "Rosa Huaman|Lima|Cusco|A|LATAM|"
pass
step="the portable zip in the folder of a user called José"
home="$c/users/José Ñandú"
mkdir -p "$home/copias"
unzip -q "$portable" -d "$home" || fail "cannot unpack $portable"
sqlite3 "$home/Quelmora/datos/pasajero.db" "INSERT INTO pasajero (Nombre_pasajero, Ciudad_origen,
    Ciudad_destino, Fecha_viaje, Medio_transporte, Empresa_transporte)
    VALUES ('Íñigo Muñoz', 'Piura', 'Tumbes', '2025-04-02', 'T', 'Civa')" || fail "cannot fill the register"
start_program "$home/Quelmora" "C:\\users\\José Ñandú\\Quelmora\\quelmora.exe"
wait_window "$MAIN"
sleep 2
[[ -z "$(visible "$BOX")" ]] || fail "an error box came up at the start"
stop_program
run_and_settle "C:\\users\\José Ñandú\\Quelmora\\quelmora-backup.exe" \
    "C:\\users\\José Ñandú\\Quelmora\\datos\\pasajero.db" "C:\\users\\José Ñandú\\copias" ||
    fail "the copy failed: $(cat "$work/wine.log")"
copy="$(ls "$home/copias"/pasajero-*.db 2>/dev/null | head -1)"
[[ -n "$copy" ]] || fail "no copy: $(cat "$work/wine.log")"
expect_register "$copy" "Íñigo Muñoz|Piura|Tumbes|T||Civa"
pass

step="a register on a server that does not exist"
rm "$home/Quelmora/datos/pasajero.db"
echo "host=agencia.invalid dbname=quelmora connect_timeout=5" >"$home/Quelmora/datos/pasajero.servidor"
start_program "$home/Quelmora" "C:\\users\\José Ñandú\\Quelmora\\quelmora.exe"
wait_window "$BOX"
[[ -n "${QM_WINDOWS_SHOTS:-}" ]] && import -window "$win" -frame "$QM_WINDOWS_SHOTS/windows-error-box-servidor.png"
text="$(box_text)"
[[ "$text" == *"agencia.invalid"* ]] || fail "the box says [$text], expected the server's name in it"
key Return
sleep 2
[[ ! -e "$home/Quelmora/datos/pasajero.db" ]] || fail "a register file was made beside pasajero.servidor"
kill "$pid" 2>/dev/null
pid=
wineserver -k 2>/dev/null
pass
echo "the Windows desk's run passed"
