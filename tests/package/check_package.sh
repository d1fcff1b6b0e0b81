#!/usr/bin/env bash
# The Debian package of this build: made by cpack, without lintian errors,
# holding what it must where it must, and working once unpacked: the unpacked
# kx20 answers through the unpacked kx20-sim.
#   check_package.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/kx20-package.XXXXXX")
sim_pid=""
cleanup() {
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

(cd "$build" && cpack -G DEB -B "$work/out" >/dev/null)
package=$(ls "$work"/out/kx20_*.deb)
echo "package: $(basename "$package")"

if command -v lintian >/dev/null; then
  TMPDIR="$work" lintian --fail-on error "$package"  # its temporary files go with the rest
else
  echo "SKIPPED lintian: not installed (scripts/install-deps.sh)"
fi

contents=$(dpkg-deb -c "$package" | awk '{print $NF}')
for path in ./usr/bin/kx20 ./usr/bin/kx20-sim ./usr/lib/udev/rules.d/70-kx20.rules \
            ./usr/share/man/man1/kx20.1.gz ./usr/share/man/man1/kx20-sim.1.gz \
            ./usr/share/doc/kx20/copyright ./usr/share/doc/kx20/changelog.gz ./usr/share/doc/kx20/README.md.gz; do
  grep -qxF "$path" <<<"$contents" || { echo "FAILED: $path is not in the package"; exit 1; }
done
dpkg-deb -e "$package" "$work/control"
for script in postinst postrm; do
  [ -x "$work/control/$script" ] || { echo "FAILED: no executable $script"; exit 1; }
done
grep -q '^Depends: .*libusbredirparser' "$work/control/control" ||
  { echo "FAILED: the dependencies were not computed"; cat "$work/control/control"; exit 1; }

dpkg-deb -x "$package" "$work/root"
file "$work/root/usr/bin/kx20" | grep -q 'stripped' && ! file "$work/root/usr/bin/kx20" | grep -q 'not stripped' ||
  { echo "FAILED: kx20 is not stripped"; exit 1; }
"$work/root/usr/bin/kx20-sim" --dir "$work/devices" </dev/null >"$work/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do [ -S "$work/devices/kx20.sock" ] && break; sleep 0.05; done
line=$(echo '{"action":"identify"}' | KX20_SIM_DIR="$work/devices" KX20_STATE_DIR="$work/state" \
  "$work/root/usr/bin/kx20" 2>/dev/null)
expected='{"ok":true,"platform":"linux","device":"000FA00102030BC0FF","epc":"","readOnly":false,"powerControl":true}'
[ "$line" = "$expected" ] || { echo "FAILED: the unpacked tool answered '$line'"; exit 1; }
echo "the unpacked kx20 answered through the unpacked kx20-sim"
