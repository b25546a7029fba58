#!/usr/bin/env bash
# Builds the Debian package quelmora_<version>_amd64.deb from a Release build, with Debian's
# hardening flags, and writes it to the current folder. Install it with:
#   apt-get install ./quelmora_<version>_amd64.deb
# QM_PACKAGE_VERSION overrides the version (the project's by default); QM_PACKAGE_BUILD_DIR and
# QM_PACKAGE_OUTPUT_DIR choose the build folder and where the package goes.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QM_PACKAGE_BUILD_DIR:-$root/build/package}"
out="${QM_PACKAGE_OUTPUT_DIR:-$PWD}"

"$root/scripts/install-deps.sh"
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
export DEB_BUILD_MAINT_OPTIONS="hardening=+all"
# Debian's flags without debugging information (the package ships stripped programs) and
# without the source path mapping, which would keep clones of the tree from sharing ccache.
flags=()
for flag in $(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS); do
    [[ "$flag" == -g || "$flag" == -ffile-prefix-map=* || "$flag" == -fdebug-prefix-map=* ]] || flags+=("$flag")
done
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQM_BUILD_TESTS=OFF -DQM_BUILD_BENCH=OFF \
    -DQM_PACKAGE_LAYOUT=ON -DCMAKE_INSTALL_PREFIX=/usr -DQM_PACKAGE_VERSION="${QM_PACKAGE_VERSION:-}" \
    -DCMAKE_CXX_FLAGS="${flags[*]}" -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
cmake --build "$build" -j"$(nproc)"

rm -f "$build"/quelmora_*.deb
(cd "$build" && cpack -G DEB >cpack.log) || {
    cat "$build/cpack.log" >&2
    exit 1
}
package=("$build"/quelmora_*.deb)
mkdir -p "$out"
cp "${package[0]}" "$out/"
echo "Built $out/$(basename "${package[0]}")"
