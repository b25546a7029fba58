#!/usr/bin/env bash
# A release for Windows built as on a fresh machine that has only Qt for Windows in its cache:
# SQLite, OpenSSL and libpq for Windows fetched from Debian's sources and built from nothing, in
# an empty cache of their own, then the programs, the installer and the zip. A warm cache never
# looks where a fresh build fails (OpenSSL's generated headers, a listed source version that no
# longer downloads). Skipped where the cache has no Qt for Windows (building it takes an hour);
# run with the long tests.
#   windows_fresh_libs.sh
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
if [[ "${QM_FULL:-}" != 1 ]]; then
    echo "SKIP: builds the Windows libraries from nothing; scripts/long-tests.sh runs it"
    exit 77
fi
if ! reason="$("$root/scripts/windows.sh" cached 2>&1)"; then
    echo "SKIP: $reason"
    exit 77
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
version="$(tr -d '[:space:]' <"$root/VERSION")"
QM_WINDOWS_LIBS_CACHE="$work/libs" QM_WINDOWS_BUILD_DIR="$work/build" QM_WINDOWS_OUT="$work/out" \
    "$root/scripts/windows.sh" >"$work/windows.log" 2>&1 || { tail -40 "$work/windows.log"; exit 1; }
for built in "quelmora-$version-instalador.exe" "quelmora-$version-portable.zip"; do
    [[ -s "$work/out/$built" ]] || { echo "FAIL: no $built"; tail -20 "$work/windows.log"; exit 1; }
done
for library in sqlite openssl libpq; do
    compgen -G "$work/libs/$library-*/.complete" >/dev/null || { echo "FAIL: $library was not built anew"; exit 1; }
done
unzip -l "$work/out/quelmora-$version-portable.zip" | grep -q "libpq.dll" || { echo "FAIL: the zip lacks libpq.dll"; exit 1; }
echo "ok: the Windows libraries built from nothing, the installer and the zip made"
