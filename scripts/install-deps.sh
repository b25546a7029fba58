#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Quelmora need,
# but only those this machine lacks.
#
# Installing postgresql also creates Debian's cluster 15/main (port 5432) and may start it. The
# tests never use or stop it: they run a throwaway server of their own (tests/support/pg).
set -euo pipefail

packages=(
    build-essential cmake ccache pkg-config
    qt6-base-dev qt6-base-dev-tools libgl-dev qt6-qpa-plugins libqt6sql6-sqlite
    libsqlite3-dev sqlite3
    libpq-dev
    fonts-liberation
    libbenchmark-dev
    xvfb xauth xdotool openbox x11-utils imagemagick
    clang libclang-rt-dev
    time python3
    dpkg-dev file lintian appstream desktop-file-utils adduser libglib2.0-bin
    dbus at-spi2-core gir1.2-atspi-2.0 python3-gi
    systemd
    postgresql libpq-dev util-linux
    locales
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

# The desks' locales: the server tests run the desk in Spanish, where libpq and the C library
# speak Spanish too, and a test whose locale is missing fails rather than run in C.
test_locales=(es_ES es_PE)
missing_locales=()
for name in "${test_locales[@]}"; do
    if ! locale -a 2>/dev/null | grep -qix "$name.utf-\?8"; then
        missing_locales+=("$name")
    fi
done

if ((${#missing[@]} == 0 && ${#missing_locales[@]} == 0)); then
    exit 0
fi

sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then
    if ! command -v sudo >/dev/null; then
        cat >&2 <<END
install-deps.sh: this machine lacks what building and testing need:
    ${missing[*]} ${missing_locales[*]/%/.UTF-8 (locale)}
Installing them needs root, and this machine has no sudo. Either run this once as root
(su -c '$(realpath "${BASH_SOURCE[0]}")', then run your command again as yourself), or install
sudo and give yourself the right to use it (as root: apt-get install sudo; adduser $(id -un) sudo;
then log in again).
END
        exit 1
    fi
    sudo_cmd=(sudo)
fi

if ((${#missing[@]} > 0)); then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    "${sudo_cmd[@]}" apt-get update -qq
    "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

for name in "${missing_locales[@]}"; do
    echo "Generating the locale $name.UTF-8"
    "${sudo_cmd[@]}" localedef -i "$name" -f UTF-8 "$name.UTF-8"
done
