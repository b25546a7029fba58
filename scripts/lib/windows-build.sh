# Sourced by scripts/windows.sh: the programs built against the cached Qt, SQLite, OpenSSL and
# libpq for Windows, the folder an install holds, the portable zip and the installer.

# The version, as the top CMakeLists.txt reads it.
win_version() { tr -d "[:space:]" <"$root/VERSION"; }

# Wine path of a folder of this machine: Wine shows the machine's root as drive Z.
win_path() { printf 'Z:%s' "${1//\//\\}"; }

# The Windows programs of the build run under Wine through this script: CTest's emulator, and
# the test scripts' way to start them. Qt's and the compiler's DLLs are found through WINEPATH,
# libpq's and OpenSSL's, as an installed program finds them beside itself.
win_write_runner() {
    local runtime
    runtime="$(dirname "$(x86_64-w64-mingw32-g++-posix -print-libgcc-file-name)")"
    mkdir -p "$win_build"
    cat >"$win_build/wine-run" <<EOF
#!/usr/bin/env bash
# Written by scripts/windows.sh: runs a Windows program of this build under Wine.
export WINEPREFIX="\${WINEPREFIX:-$win_build/wine}"
export WINEDEBUG="\${WINEDEBUG:--all}" WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPATH='$(win_path "$win_qt/bin");$(win_path "$win_libpq/bin");$(win_path "$win_openssl/bin");$(win_path "$runtime");$(win_path /usr/x86_64-w64-mingw32/lib)'
export QT_QPA_PLATFORM="\${QM_WINE_QPA:-windows}"
[[ -f "\$WINEPREFIX/system.reg" ]] || "$root/scripts/lib/wine-prefix.sh" "\$WINEPREFIX"
# Wine's helpers that the first program of a session starts (explorer, conhost) outlive it and
# would keep its output pipe open, so CTest would wait for them: they get a file instead.
out="\$(mktemp)"
wine "\$@" >"\$out" 2>&1
status=\$?
cat "\$out"
rm -f "\$out"
exit \$status
EOF
    chmod +x "$win_build/wine-run"
}

win_configure() {
    win_write_runner
    export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
    # libpq for Windows through its pkg-config file; its import library is named outright, as the
    # toolchain looks for libraries in the mingw tree only.
    PKG_CONFIG_LIBDIR="$win_libpq/lib/pkgconfig" PKG_CONFIG_PATH= \
        "$win_qt/bin/qt-cmake" -S "$root" -B "$win_build" -G Ninja --no-warn-unused-cli \
        -DCMAKE_BUILD_TYPE=Release -DQM_WERROR=ON -DQM_BUILD_BENCH="${QM_WINDOWS_BENCH:-OFF}" -DQM_BUILD_TESTS=ON \
        -DQM_WITH_POSTGRESQL=ON -Dpkgcfg_lib_LIBPQ_pq="$win_libpq/lib/libpq.dll.a" \
        -DSQLite3_INCLUDE_DIR="$win_sqlite/include" -DSQLite3_LIBRARY="$win_sqlite/lib/libsqlite3.a" \
        -DCMAKE_CROSSCOMPILING_EMULATOR="$win_build/wine-run" \
        -DQM_WINDOWS_INSTALLER="$win_out/quelmora-$(win_version)-instalador.exe" >"$win_build/configure.log" 2>&1 ||
        { tail -30 "$win_build/configure.log" >&2; return 1; }
}

win_build_targets() {
    local jobs="${QM_WINDOWS_JOBS:-2}"
    nice -n 10 cmake --build "$win_build" -j"$jobs" --target "$@"
}

# The DLLs a Windows binary imports that come with Qt, libpq, OpenSSL or the compiler (Windows'
# own are left out), followed through the DLLs they import in turn.
win_dependencies() {
    local runtime seen=" " queue=("$@") file dll found dir
    runtime="$(dirname "$(x86_64-w64-mingw32-g++-posix -print-libgcc-file-name)")"
    while ((${#queue[@]})); do
        file="${queue[0]}"
        queue=("${queue[@]:1}")
        while read -r dll; do
            [[ "$seen" == *" ${dll,,} "* ]] && continue
            seen+="${dll,,} "
            found=
            # Windows matches DLL names in any case, and libpq's import library names LIBPQ.dll.
            for dir in "$win_qt/bin" "$win_libpq/bin" "$win_openssl/bin" "$runtime" /usr/x86_64-w64-mingw32/lib; do
                found="$(find "$dir" -maxdepth 1 -type f -iname "$dll" -print -quit 2>/dev/null)"
                [[ -n "$found" ]] && break
            done
            [[ -n "$found" ]] || continue
            echo "$found"
            queue+=("$found")
        done < <(x86_64-w64-mingw32-objdump -p "$file" | sed -n 's/^\s*DLL Name: //p')
    done
}

# The program's folder as an install holds it: the three programs, the DLLs and plugins they
# need and nothing else, and the icon the installer shows.
win_stage() {
    local stage="$1" bin="$win_build/bin"
    rm -rf "$stage"
    mkdir -p "$stage/platforms" "$stage/styles"
    cp "$bin/quelmora.exe" "$bin/quelmora-init.exe" "$bin/quelmora-backup.exe" "$stage/"
    cp "$win_qt/plugins/platforms/qwindows.dll" "$stage/platforms/"
    cp "$win_qt/plugins/styles/qwindowsvistastyle.dll" "$stage/styles/"
    win_dependencies "$stage"/*.exe "$stage/platforms/qwindows.dll" "$stage/styles/qwindowsvistastyle.dll" |
        sort -u | while read -r dll; do cp "$dll" "$stage/"; done
    x86_64-w64-mingw32-strip --strip-unneeded "$stage"/*.exe "$stage"/*.dll "$stage"/*/*.dll
    cp "$root/packaging/windows/quelmora.ico" "$stage/"
}

win_package() {
    local version stage="$win_out/Quelmora"
    version="$(win_version)"
    mkdir -p "$win_out"
    win_stage "$stage"

    makensis -V2 -DSTAGE="$stage" -DVERSION="$version" \
        -DOUTFILE="$win_out/quelmora-$version-instalador.exe" "$root/packaging/windows/quelmora.nsi"

    # The portable zip: the same folder with an empty register beside the program.
    "$win_build/wine-run" "$stage/quelmora-init.exe" "$(win_path "$stage/datos/pasajero.db")" >/dev/null
    rm -f "$win_out/quelmora-$version-portable.zip"
    (cd "$win_out" && zip -qr -X "quelmora-$version-portable.zip" Quelmora)
    rm -rf "$stage/datos"
    echo "Windows packages in $win_out:"
    ls -l "$win_out"/*.exe "$win_out"/*.zip | awk '{print "  " $NF " (" $5 " bytes)"}'
}
