# Sourced by scripts/windows.sh: the Debian packages the Windows build needs, and source packages
# fetched through an apt configuration of the script's own.

win_packages=(
    build-essential cmake ninja-build ccache pkg-config xz-utils dpkg-dev
    # Qt's cross build takes moc, rcc and uic of exactly its own version from the build machine.
    qt6-base-dev qt6-base-dev-tools
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    wine wine64
    nsis zip unzip
    tcl sqlite3
    xvfb xauth xdotool openbox x11-utils imagemagick
)

win_install_packages() {
    local missing=() p
    for p in "${win_packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    ((${#missing[@]} == 0)) && return 0
    echo "Installing: ${missing[*]}"
    local sudo_cmd=()
    [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
    export DEBIAN_FRONTEND=noninteractive
    "${sudo_cmd[@]}" apt-get update -qq
    "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
}

# A private apt configuration that fetches source packages from the mirrors this machine already
# uses, without adding anything to the system's own lists. The mirror is read from the system's
# sources each time, so no address is ever written down here.
win_apt_dir=
win_apt_setup() {
    win_apt_dir="$win_cache/apt"
    mkdir -p "$win_apt_dir/sources.list.d" "$win_apt_dir/lists/partial" "$win_apt_dir/cache/archives/partial"
    rm -f "$win_apt_dir/sources.list.d/"*
    local f n=0
    for f in /etc/apt/sources.list.d/*.sources; do
        [[ -f "$f" ]] || continue
        sed -E 's/^Types:.*/Types: deb-src/' "$f" >"$win_apt_dir/sources.list.d/src$((n++)).sources"
    done
    : >"$win_apt_dir/sources.list"
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [[ -f "$f" ]] || continue
        sed -nE 's/^deb[[:space:]]+/deb-src /p' "$f" >>"$win_apt_dir/sources.list"
    done
}

win_apt() {
    apt-get -q \
        -o Dir::Etc::SourceList="$win_apt_dir/sources.list" \
        -o Dir::Etc::SourceParts="$win_apt_dir/sources.list.d" \
        -o Dir::State::Lists="$win_apt_dir/lists" \
        -o Dir::Cache="$win_apt_dir/cache" \
        -o APT::Sandbox::User=root \
        "$@"
}

# win_fetch_source PACKAGE VERSION: the original tarball of that source package version lands in
# $win_cache/downloads (kept, so a second build downloads nothing); its path in $win_tarball.
win_tarball=
win_fetch_source() {
    local pkg="$1" version="$2" upstream
    upstream="${version%-*}"
    upstream="${upstream#*:}"
    mkdir -p "$win_cache/downloads"
    win_tarball="$(ls "$win_cache/downloads/${pkg}_${upstream}".orig.tar.* 2>/dev/null | head -1 || true)"
    [[ -n "$win_tarball" ]] && return 0
    [[ -n "$win_apt_dir" ]] || win_apt_setup
    win_apt update -qq >/dev/null
    (cd "$win_cache/downloads" && win_apt source --download-only "$pkg=$version" >/dev/null)
    win_tarball="$(ls "$win_cache/downloads/${pkg}_${upstream}".orig.tar.* 2>/dev/null | head -1 || true)"
    [[ -n "$win_tarball" ]] || { echo "windows.sh: no source tarball of $pkg $version" >&2; return 1; }
}

win_installed_version() { dpkg-query -W -f='${Version}' "$1"; }
