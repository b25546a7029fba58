# Sourced by scripts/windows.sh: a minimal Qt for Windows (Core, Gui, Widgets, Test, the windows
# platform plugin and style), cross built once from Debian's qt6-base source into the cache and
# reused while the version, the options and the compiler stay the same.

# Turned off: what the program does not use, and what Debian's +dfsg tarball lacks (wintab for
# tablet events). OpenGL stays at its default (loaded at run time): the windows platform plugin of
# 6.4 does not compile without it.
win_qt_options=(
    -DBUILD_SHARED_LIBS=ON -DCMAKE_BUILD_TYPE=Release
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF
    -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_dbus=OFF -DFEATURE_printsupport=OFF
    -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF -DFEATURE_tabletevent=OFF -DFEATURE_direct2d=OFF
    -DFEATURE_testlib=ON
)

# Sets win_qt_version and win_qt (the install folder for these options); win_qt holds a
# .complete mark once built.
win_qt_locate() {
    win_qt_debian_version="$(win_installed_version qt6-base-dev-tools)"
    win_qt_version="${win_qt_debian_version%%+*}"
    local key
    key="$(
        {
            echo "$win_qt_debian_version"
            printf '%s\n' "${win_qt_options[@]}"
            cat "$root/cmake/windows-toolchain.cmake"
            x86_64-w64-mingw32-g++-posix -dumpfullversion
        } | sha256sum | cut -c1-12
    )"
    win_qt="$win_cache/qt-$win_qt_version-$key"
}

win_qt_ready() { [[ -f "$win_qt/.complete" ]]; }

# Qt 6.4.2 builds its DirectWrite font database only with direct2d, yet the windows platform
# plugin asks for it whenever directwrite3 is on, so without direct2d the plugin does not link.
# The plugin then keeps to the GDI font database, Qt's default on Windows anyway.
win_qt_patch() {
    sed -i 's/^#if QT_CONFIG(directwrite3)$/#if QT_CONFIG(directwrite3) \&\& QT_CONFIG(direct2d)/' \
        "$1/src/plugins/platforms/windows/qwindowsintegration.cpp"
}

win_qt_build() {
    win_qt_ready && return 0
    local jobs="${QM_WINDOWS_JOBS:-2}"
    ((jobs > 2)) && jobs=2
    local started=$SECONDS
    echo "Building Qt $win_qt_version for Windows into $win_qt (once; about half an hour on two cores)"
    win_fetch_source qt6-base "$win_qt_debian_version"

    local src="$win_cache/work/qtbase-$win_qt_version" build="$win_cache/work/qt-build-${win_qt##*-}"
    if [[ ! -f "$src/CMakeLists.txt" ]]; then
        rm -rf "$src"
        mkdir -p "$src"
        tar -xf "$win_tarball" -C "$src" --strip-components=1
    fi
    win_qt_patch "$src"
    # Qt's installed qt-cmake chains the toolchain it was built with by its path: keep a copy
    # inside the cache so that every clone of the source can use the one Qt.
    mkdir -p "$win_qt" "$build"
    cp "$root/cmake/windows-toolchain.cmake" "$win_qt/mingw-toolchain.cmake"
    if [[ ! -f "$build/build.ninja" ]]; then
        nice -n 15 cmake -S "$src" -B "$build" -G Ninja \
            -DCMAKE_TOOLCHAIN_FILE="$win_qt/mingw-toolchain.cmake" \
            -DCMAKE_INSTALL_PREFIX="$win_qt" \
            -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
            "${win_qt_options[@]}" >"$build/configure.log" 2>&1 ||
            { tail -40 "$build/configure.log" >&2; return 1; }
    fi
    nice -n 15 ninja -C "$build" -j"$jobs" >"$build/build.log" 2>&1 ||
        { tail -40 "$build/build.log" >&2; return 1; }
    nice -n 15 ninja -C "$build" install >"$build/install.log" 2>&1 ||
        { tail -40 "$build/install.log" >&2; return 1; }
    echo "$win_qt_debian_version, finished $(date -u +%FT%TZ)" >"$win_qt/.complete"
    rm -rf "$build" "$src"
    echo "Qt for Windows ready in $((SECONDS - started)) s"
}
