# Sourced by scripts/windows.sh: SQLite for Windows, a static library made from Debian's sqlite3
# source of the version this machine's own SQLite has, so both ends of the tests speak the same
# file format. The amalgamation is generated on this machine (it needs tclsh), then compiled
# with the mingw compiler.

win_sqlite_locate() {
    win_sqlite_debian_version="$(win_installed_version libsqlite3-dev)"
    win_sqlite="$(win_cache_folder sqlite "$win_sqlite_debian_version" \
        "$(x86_64-w64-mingw32-gcc-posix -dumpfullversion)" "${win_sqlite_flags[*]}")"
}

# Thread safe (the backup tool's copy runs beside the program's own connection) and the defaults
# otherwise, as the Debian library the Linux build links.
win_sqlite_flags=(-O2 -DSQLITE_THREADSAFE=1 -DSQLITE_ENABLE_COLUMN_METADATA -DSQLITE_USE_URI=0)

win_sqlite_ready() { [[ -f "$win_sqlite/.complete" ]]; }

win_sqlite_build() {
    win_sqlite_ready && return 0
    local started=$SECONDS
    local src="$win_libs_cache/work/sqlite3-src" gen="$win_libs_cache/work/sqlite3-gen"
    win_unpack_source sqlite3 "$win_sqlite_debian_version" "$src" || return 1
    rm -rf "$gen"
    mkdir -p "$gen" "$win_sqlite/include" "$win_sqlite/lib"
    (cd "$gen" && nice -n 15 "$src/configure" --disable-tcl >configure.log 2>&1 &&
        nice -n 15 make sqlite3.c >make.log 2>&1) ||
        { tail -30 "$gen/configure.log" "$gen/make.log" >&2 2>/dev/null; return 1; }
    nice -n 15 x86_64-w64-mingw32-gcc-posix "${win_sqlite_flags[@]}" -c "$gen/sqlite3.c" -o "$gen/sqlite3.o"
    x86_64-w64-mingw32-ar rcs "$win_sqlite/lib/libsqlite3.a" "$gen/sqlite3.o"
    cp "$gen/sqlite3.h" "$gen/sqlite3ext.h" "$win_sqlite/include/"
    echo "$win_sqlite_debian_version built in $((SECONDS - started)) s" >"$win_sqlite/.complete"
    rm -rf "$src" "$gen"
}
