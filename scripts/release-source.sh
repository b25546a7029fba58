#!/usr/bin/env bash
# Puts the source tree of a release, as packaging/releases records its commit, into a folder, so
# that an earlier release can be built and tried beside the current one:
#   scripts/release-source.sh <version> <folder>
# The folder must not exist yet or be empty; it holds a plain tree (no .git), and is removed
# with rm -r when done.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

if (($# != 2)); then
    echo "usage: scripts/release-source.sh <version> <folder>" >&2
    exit 2
fi
version="$1"
folder="$2"

commit="$(awk -v version="$version" '$1 == version { print $2 }' "$root/packaging/releases")"
if [[ -z "$commit" ]]; then
    echo "release-source.sh: no release $version in packaging/releases (known: $(awk '/^[0-9]/ { print $1 }' "$root/packaging/releases" | paste -sd ' '))" >&2
    exit 1
fi
if ! git -C "$root" cat-file -e "$commit^{commit}" 2>/dev/null; then
    echo "release-source.sh: the commit $commit of release $version is not in this clone" >&2
    exit 1
fi
if [[ -e "$folder" && -n "$(ls -A "$folder")" ]]; then
    echo "release-source.sh: $folder is not empty" >&2
    exit 1
fi
mkdir -p "$folder"
git -C "$root" archive --format=tar "$commit" | tar -x -C "$folder"
echo "Release $version (commit $commit) is in $folder"
