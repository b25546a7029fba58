#!/usr/bin/env bash
# Builds Quelmora for Windows on a Debian machine, from Debian's archive alone: Qt for Windows
# (once, into a cache outside the source tree), SQLite, OpenSSL and libpq for Windows, the three
# programs, the installer and the portable zip; optionally runs the tests under Wine.
#
#   scripts/windows.sh            everything the cache lacks, then the programs and the packages
#   scripts/windows.sh qt         only Qt, SQLite, OpenSSL and libpq for Windows into the cache
#   scripts/windows.sh test       as the first, then every Windows test under Wine
#   scripts/windows.sh bench      Qt and the rest as for qt, then quelmora-bench.exe (the program
#                                 with the hook that ends it, for scripts/bench-windows.sh)
#   scripts/windows.sh cached     exit 0 where the cache holds Qt for Windows, else says why not
#   scripts/windows.sh test --if-cached [CTEST OPTIONS]
#                                 the tests only where the cache already holds Qt for Windows;
#                                 otherwise says why it skips them and exits 0 (CI)
#
# QM_WINDOWS_CACHE (default /var/cache/quelmora-windows) holds the cache (QM_WINDOWS_LIBS_CACHE
# another one for SQLite, OpenSSL and libpq); QM_WINDOWS_JOBS (1 or 2) the parallel jobs of the
# Qt build.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
win_cache="${QM_WINDOWS_CACHE:-/var/cache/quelmora-windows}"
# SQLite, OpenSSL and libpq for Windows, their sources and the apt lists that find them: in the
# same cache unless QM_WINDOWS_LIBS_CACHE names another (tests/release/windows_fresh_libs.sh
# gives an empty one, to build them as a fresh machine would while reusing Qt).
win_libs_cache="${QM_WINDOWS_LIBS_CACHE:-$win_cache}"
win_build="${QM_WINDOWS_BUILD_DIR:-$root/build/windows}"
win_out="${QM_WINDOWS_OUT:-$root/build/windows-dist}"

# shellcheck source=lib/windows-deps.sh
source "$root/scripts/lib/windows-deps.sh"
# shellcheck source=lib/windows-qt.sh
source "$root/scripts/lib/windows-qt.sh"
# shellcheck source=lib/windows-sqlite.sh
source "$root/scripts/lib/windows-sqlite.sh"
# shellcheck source=lib/windows-openssl.sh
source "$root/scripts/lib/windows-openssl.sh"
# shellcheck source=lib/windows-libpq.sh
source "$root/scripts/lib/windows-libpq.sh"
# shellcheck source=lib/windows-build.sh
source "$root/scripts/lib/windows-build.sh"

what="${1:-all}"
(($#)) && shift
if_cached=false
if [[ "${1:-}" == --if-cached ]]; then
    if_cached=true
    shift
fi

# Whether Qt for Windows is in the cache; says why not when it is not.
cached() {
    if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null ||
        ! dpkg-query -W -f='${Status}' qt6-base-dev-tools 2>/dev/null | grep -q "install ok installed"; then
        echo "Windows build and tests skipped: the mingw-w64 compilers or Qt's host tools are not installed, so no Qt for Windows has been built here (scripts/windows.sh qt builds it once, about an hour on two cores)"
        return 1
    fi
    win_qt_locate
    if ! win_qt_ready; then
        echo "Windows build and tests skipped: no Qt for Windows in $win_qt (scripts/windows.sh qt builds it once, about an hour on two cores)"
        return 1
    fi
}

if [[ "$what" == cached ]]; then
    cached
    exit
fi
if $if_cached && ! cached; then
    exit 0
fi

case "$what" in
all | qt | test | bench) ;;
*)
    echo "usage: scripts/windows.sh [all | qt | test [--if-cached] | bench]" >&2
    exit 2
    ;;
esac

started=$SECONDS
win_install_packages
win_qt_locate
win_qt_build
win_sqlite_locate
win_sqlite_build
win_openssl_locate
win_openssl_build
win_libpq_locate
win_libpq_build
[[ "$what" == qt ]] && exit 0

programs=(quelmora quelmora-init quelmora-backup)
if [[ "$what" == bench ]]; then
    QM_WINDOWS_BENCH=ON win_configure
    win_build_targets quelmora-bench
    exit 0
fi
win_configure
if [[ "$what" == test ]]; then
    win_build_targets all
else
    win_build_targets "${programs[@]}"
fi
win_package
echo "Windows build and packages took $((SECONDS - started)) s"
[[ "$what" == test ]] || exit 0

# The tests: Windows programs under Wine, on an X display of their own with a window manager,
# in a Wine prefix of the build (made once, about 20 s).
source "$root/scripts/lib/xdisplay.sh"
begin_session
start_display 1280x1024 "$work"
"$root/scripts/lib/wine-prefix.sh" "$win_build/wine"
# One at a time: the programs of one Wine prefix share its wineserver, and the tests that kill
# programs at random moments hold up the others' timed waits.
cd "$win_build"
status=0
ctest --output-on-failure "$@" || status=$?
WINEPREFIX="$win_build/wine" wineserver -k 2>/dev/null || true
exit $status
