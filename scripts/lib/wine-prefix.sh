#!/usr/bin/env bash
# Makes a Wine prefix for Quelmora's Windows programs: reporting Windows 10 (Wine 8 says
# Windows 7 by default) and without the .NET and HTML prompts. Usage: wine-prefix.sh FOLDER
set -euo pipefail
export WINEPREFIX="$1" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
exec 9>"$WINEPREFIX.lock"
flock 9
[[ -f "$WINEPREFIX/system.reg" ]] && exit 0
wine wineboot -i >/dev/null 2>&1
wine winecfg -v win10 >/dev/null 2>&1
wineserver -w
