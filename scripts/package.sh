#!/usr/bin/env bash
# Builds the Debian packages kx20 and kx20-sim the Debian way, and checks them:
#   1. installs what the build needs (scripts/install-deps.sh);
#   2. copies the tree's files (tracked or new, none ignored) into
#      OUT/kx20-VERSION and runs dpkg-buildpackage there: the source package
#      and both binary packages land in OUT;
#   3. lintian --pedantic on all three must find no error and no warning, and
#      hardening-check --nocfprotection must pass on every program in them.
#
#   scripts/package.sh [--no-set-up] [--no-check] [OUT]     (OUT: build-package)
#     --no-set-up  skip step 1 (everything is installed)
#     --no-check   leave out the test suite that the build runs (nocheck)
#   then: sudo apt-get install ./build-package/kx20_*.deb (and kx20-sim_*.deb)
#
# The last lines it prints are the two packages' paths, kx20's first.
set -euo pipefail
cd "$(dirname "$0")/.."

set_up=yes check=yes out=build-package
while [ $# -gt 0 ]; do
  case "$1" in
    --no-set-up) set_up=no ;;
    --no-check) check=no ;;
    -*) echo "usage: $0 [--no-set-up] [--no-check] [OUT]" >&2; exit 2 ;;
    *) out=$1 ;;
  esac
  shift
done
[ "$set_up" = no ] || scripts/install-deps.sh

version=$(dpkg-parsechangelog -S Version)
arch=$(dpkg-architecture -q DEB_HOST_ARCH)
mkdir -p "$out"
out=$(cd "$out" && pwd)
source_dir="$out/kx20-$version"
rm -rf "$source_dir" "$out"/kx20_"$version"* "$out"/kx20-sim_"$version"* "$out"/kx20-*dbgsym_"$version"*

# The files of the tree, without build folders or what git ignores.
mkdir -p "$source_dir"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z --cached --others --exclude-standard | while IFS= read -r -d '' file; do
    [ -e "$file" ] && printf '%s\0' "$file"
  done | xargs -0 cp --parents -t "$source_dir"
else
  tar -c --exclude=./build --exclude='./build-*' --exclude=./.git . | tar -x -C "$source_dir"
fi

options=("parallel=$(nproc)")
profiles=()
if [ "$check" = no ]; then
  options+=(nocheck)
  profiles=(-Pnocheck)
fi
DEB_BUILD_OPTIONS=$(echo ${DEB_BUILD_OPTIONS:-} "${options[@]}")
export DEB_BUILD_OPTIONS
log="$out/build.log"
(cd "$source_dir" && dpkg-buildpackage -us -uc "${profiles[@]}") >"$log" 2>&1 ||
  { tail -n 60 "$log"; echo "package: dpkg-buildpackage failed; the whole log is $log" >&2; exit 1; }
rm -rf "$source_dir"

packages=("$out/kx20_${version}_$arch.deb" "$out/kx20-sim_${version}_$arch.deb")

# lintian leaves temporary files behind: they go into the output folder.
mkdir -p "$out/lintian-tmp"
TMPDIR="$out/lintian-tmp" lintian --pedantic --fail-on error,warning "$out/kx20_${version}_$arch.changes"
rm -rf "$out/lintian-tmp"

unpacked="$out/unpacked"
rm -rf "$unpacked"
for package in "${packages[@]}"; do
  dpkg-deb -x "$package" "$unpacked"
done
hardening-check --nocfprotection --quiet "$unpacked"/usr/bin/*
rm -rf "$unpacked"

printf '%s\n' "${packages[@]}"
