# Sourced by scripts/windows.sh: PostgreSQL's client library for Windows (libpq.dll, with TLS
# through the OpenSSL of windows-openssl.sh), cross built once from Debian's postgresql-15 source
# of the version this machine's own libpq5 has (else the newest the mirror serves), into the cache
# beside Qt, and reused while the
# version, the options, OpenSSL and the compiler stay the same. Only the client library is built
# (with what it takes of src/port and src/common); no server, no tools.

win_libpq_options=(--with-ssl=openssl --without-readline --without-icu --without-zlib --without-gssapi
    --disable-nls)

win_libpq_locate() {
    win_libpq_debian_version="$(win_source_version postgresql-15 "$(win_installed_version libpq5)")"
    win_libpq="$(win_cache_folder libpq "$win_libpq_debian_version" "${win_libpq_options[@]}" "$win_openssl" \
        "$(x86_64-w64-mingw32-gcc -dumpfullversion)")"
}

win_libpq_ready() { [[ -f "$win_libpq/.complete" ]]; }

win_libpq_build() {
    win_libpq_ready && return 0
    local started=$SECONDS src="$win_libs_cache/work/libpq-src" jobs="${QM_WINDOWS_JOBS:-2}"
    echo "Building libpq ${win_libpq_debian_version%%-*} for Windows into $win_libpq (once; a few minutes)"
    win_unpack_source postgresql-15 "$win_libpq_debian_version" "$src" || return 1
    rm -rf "$win_libpq"
    mkdir -p "$win_libpq/bin" "$win_libpq/lib/pkgconfig" "$win_libpq/include"
    (cd "$src" &&
        nice -n 15 ./configure --host=x86_64-w64-mingw32 --prefix="$win_libpq" "${win_libpq_options[@]}" \
            --with-includes="$win_openssl/include" --with-libraries="$win_openssl/lib" >configure.log 2>&1 &&
        nice -n 15 make -C src/port -j"$jobs" >build.log 2>&1 &&
        nice -n 15 make -C src/common -j"$jobs" >>build.log 2>&1 &&
        nice -n 15 make -C src/interfaces/libpq -j"$jobs" >>build.log 2>&1) ||
        { tail -30 "$src/configure.log" "$src/build.log" >&2 2>/dev/null; return 1; }
    cp "$src/src/interfaces/libpq/libpq.dll" "$win_libpq/bin/"
    cp "$src/src/interfaces/libpq/libpq.a" "$win_libpq/lib/libpq.dll.a"
    cp "$src/src/interfaces/libpq/libpq-fe.h" "$src/src/interfaces/libpq/libpq-events.h" \
        "$src/src/include/postgres_ext.h" "$src/src/include/pg_config_ext.h" "$win_libpq/include/"
    # What pkg-config tells the program's build; the DLLs are found beside it at run time.
    cat >"$win_libpq/lib/pkgconfig/libpq.pc" <<EOF
prefix=$win_libpq
includedir=\${prefix}/include
libdir=\${prefix}/lib

Name: libpq
Description: PostgreSQL client library for Windows
Version: ${win_libpq_debian_version%%-*}
Cflags: -I\${includedir}
Libs: -L\${libdir} -lpq
EOF
    echo "$win_libpq_debian_version on OpenSSL ${win_openssl_debian_version%%-*} built in $((SECONDS - started)) s" \
        >"$win_libpq/.complete"
    rm -rf "$src"
}
