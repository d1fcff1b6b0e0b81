#!/usr/bin/env bash
# Builds the Debian package kx20_VERSION_ARCH.deb in build-package/ (Release,
# stripped) and checks it with lintian, which must find no error.
#   scripts/package.sh            then: apt-get install ./build-package/kx20_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-package
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKX20_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" >/dev/null
(cd "$build" && cpack -G DEB >/dev/null)
package=$(ls "$build"/kx20_*.deb)
if command -v lintian >/dev/null; then
  # lintian leaves temporary files behind: they go into the build folder.
  mkdir -p "$build/lintian-tmp"
  TMPDIR="$PWD/$build/lintian-tmp" lintian --fail-on error "$package"
  rm -rf "$build/lintian-tmp"
fi
echo "$package"
