# Sourced by scripts/windows.sh: OpenSSL for Windows (libcrypto and libssl as DLLs), cross built
# once from Debian's openssl source, of the version this machine's own libssl3 has or else the
# newest the mirror serves, into the cache beside Qt, and reused while the version, the options and
# the compiler stay the same. libpq for Windows is built on it, for TLS to the agency's server.

# Only the libraries: no tests, the providers built into libcrypto (no module DLL to ship beside
# it). The build asks for the two DLLs (and so their import libraries) by name: its own
# build_libs compiles every file a second time for static libraries nobody here links.
win_openssl_options=(mingw64 shared no-tests no-module --cross-compile-prefix=x86_64-w64-mingw32-)

win_openssl_locate() {
    win_openssl_debian_version="$(win_source_version openssl "$(win_installed_version libssl3)")"
    win_openssl="$(win_cache_folder openssl "$win_openssl_debian_version" "${win_openssl_options[@]}" \
        "$(x86_64-w64-mingw32-gcc -dumpfullversion)")"
}

win_openssl_ready() { [[ -f "$win_openssl/.complete" ]]; }

win_openssl_build() {
    win_openssl_ready && return 0
    local started=$SECONDS src="$win_libs_cache/work/openssl-src"
    echo "Building OpenSSL ${win_openssl_debian_version%%-*} for Windows into $win_openssl (once; a few minutes)"
    win_unpack_source openssl "$win_openssl_debian_version" "$src" || return 1
    rm -rf "$win_openssl"
    mkdir -p "$win_openssl/bin" "$win_openssl/lib" "$win_openssl/include"
    (cd "$src" && nice -n 15 ./Configure "${win_openssl_options[@]}" --prefix="$win_openssl" --libdir=lib \
        >configure.log 2>&1 &&
        # The named targets alone skip the generated headers (openssl/opensslv.h and the like),
        # which only a build from a fresh source tree lacks.
        nice -n 15 make -j"${QM_WINDOWS_JOBS:-2}" build_generated >build.log 2>&1 &&
        nice -n 15 make -j"${QM_WINDOWS_JOBS:-2}" libcrypto-3-x64.dll libssl-3-x64.dll >>build.log 2>&1) ||
        { tail -30 "$src/configure.log" "$src/build.log" >&2 2>/dev/null; return 1; }
    cp "$src"/libcrypto-3-x64.dll "$src"/libssl-3-x64.dll "$win_openssl/bin/"
    cp "$src"/libcrypto.dll.a "$src"/libssl.dll.a "$win_openssl/lib/"
    cp -r "$src/include/openssl" "$win_openssl/include/"
    echo "$win_openssl_debian_version built in $((SECONDS - started)) s" >"$win_openssl/.complete"
    rm -rf "$src"
}
