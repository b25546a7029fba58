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
    # The Windows tests read message boxes through the clipboard (Ctrl+C in a box copies its text).
    xclip
    # The Windows desk on a server is tested against a throwaway server with a throwaway CA.
    postgresql openssl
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
    win_apt_dir="$win_libs_cache/apt"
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

win_apt() { win_apt_tool apt-get -q "$@"; }

win_apt_tool() {
    local tool="$1"
    shift
    "$tool" \
        -o Dir::Etc::SourceList="$win_apt_dir/sources.list" \
        -o Dir::Etc::SourceParts="$win_apt_dir/sources.list.d" \
        -o Dir::State::Lists="$win_apt_dir/lists" \
        -o Dir::Cache="$win_apt_dir/cache" \
        -o APT::Sandbox::User=root \
        "$@"
}

# win_fetch_source PACKAGE VERSION: the original tarball of that source package version lands in
# $win_libs_cache/downloads (kept, so a second build downloads nothing); its path in $win_tarball.
win_tarball=
win_fetch_source() {
    local pkg="$1" version="$2" upstream
    upstream="${version%-*}"
    upstream="${upstream#*:}"
    mkdir -p "$win_libs_cache/downloads"
    win_tarball="$(ls "$win_libs_cache/downloads/${pkg}_${upstream}".orig.tar.* 2>/dev/null | head -1 || true)"
    [[ -n "$win_tarball" ]] && return 0
    [[ -n "$win_apt_dir" ]] || win_apt_setup
    win_apt update -qq >/dev/null
    (cd "$win_libs_cache/downloads" && win_apt source --download-only "$pkg=$version" >/dev/null)
    win_tarball="$(ls "$win_libs_cache/downloads/${pkg}_${upstream}".orig.tar.* 2>/dev/null | head -1 || true)"
    [[ -n "$win_tarball" ]] || { echo "windows.sh: no source tarball of $pkg $version" >&2; return 1; }
}

# win_unpack_source PACKAGE VERSION FOLDER: that source package version's original tarball
# (win_fetch_source) unpacked into a fresh FOLDER.
win_unpack_source() {
    win_fetch_source "$1" "$2" || return 1
    rm -rf "$3"
    mkdir -p "$3"
    tar -xf "$win_tarball" -C "$3" --strip-components=1
}

# win_cache_folder NAME VERSION LINE...: the folder in the cache for a library built from that
# Debian source version, NAME-UPSTREAM-KEY, the key a hash of the version and every line given
# (the options, what it is built on, the compiler's version): a change in any of them builds the
# library anew in a folder of its own, and an unchanged one finds the earlier build.
win_cache_folder() {
    local name="$1" version="$2" key
    shift 2
    key="$(
        {
            echo "$version"
            printf '%s\n' "$@"
        } | sha256sum | cut -c1-12
    )"
    echo "$win_libs_cache/$name-${version%%-*}-$key"
}

win_installed_version() { dpkg-query -W -f='${Version}' "$1"; }

# win_source_version PACKAGE PREFERRED: the version of a source package to build. One whose
# tarball is already in the downloads comes first, so the answer, and the cache folder named after
# it, stays the same from one build to the next; else PREFERRED (the version this machine runs)
# where the mirror really delivers it; else the newest the mirror delivers. Mirrors' lists may
# name versions whose files are gone, so a version counts only once its tarball has come.
win_source_version() {
    local pkg="$1" preferred="$2" served v upstream
    [[ -n "$win_apt_dir" ]] || win_apt_setup
    compgen -G "$win_apt_dir/lists/*Sources*" >/dev/null || win_apt update -qq >/dev/null
    served="$(win_apt_tool apt-cache showsrc "$pkg" 2>/dev/null | sed -n 's/^Version: //p' |
        sort -u | sort -r -V)"
    for v in $served; do
        upstream="${v%-*}"
        upstream="${upstream#*:}"
        if compgen -G "$win_libs_cache/downloads/${pkg}_${upstream}.orig.tar.*" >/dev/null; then
            echo "$v"
            return 0
        fi
    done
    mkdir -p "$win_libs_cache/downloads"
    if grep -qxF "$preferred" <<<"$served"; then
        served="$preferred"$'\n'"$(grep -vxF "$preferred" <<<"$served")"
    fi
    for v in $served; do
        if (cd "$win_libs_cache/downloads" && win_apt source --download-only "$pkg=$v" >/dev/null 2>&1); then
            echo "$v"
            return 0
        fi
        echo "windows.sh: $pkg $v is listed but its source does not download; trying the next" >&2
    done
    echo "windows.sh: the mirror delivers no source of $pkg" >&2
    return 1
}
