#!/usr/bin/env bash
# The Debian packages of this tree, as scripts/package.sh builds them (lintian
# and hardening-check included): each holds what it must where it must, kx20
# needs nothing but the C and C++ runtimes, and kx20 installed alone into a
# bare root (dpkg --root, its maintainer scripts run from outside) makes its
# shared folders, answers through the unpacked kx20-sim, and purges cleanly.
#   check_package.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
. "$source_dir/scripts/lib/simulator.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/kx20-package.XXXXXX")
on_exit 'rm -rf "$work"' 
fail() { echo "FAILED: $*"; exit 1; }

"$source_dir/scripts/package.sh" --no-set-up --no-check "$work/out" >"$work/package.log" 2>&1 ||
  { cat "$work/package.log"; fail "scripts/package.sh"; }
grep -v '^/' "$work/package.log" || true  # lintian's notes, if any
mapfile -t packages < <(tail -n 2 "$work/package.log")
tool_package=${packages[0]} sim_package=${packages[1]}
echo "packages: $(basename "$tool_package") $(basename "$sim_package")"

# ---- what each package holds and needs ----

has_files() {  # PACKAGE PATH...: each PATH is in PACKAGE
  local contents path
  contents=$(dpkg-deb -c "$1" | awk '{print $NF}')
  for path in "${@:2}"; do
    grep -qxF ".$path" <<<"$contents" || fail "$path is not in $(basename "$1")"
  done
}
has_files "$tool_package" /usr/bin/kx20 /usr/bin/kx20-list /usr/lib/udev/rules.d/70-kx20.rules \
  /usr/lib/tmpfiles.d/kx20.conf /usr/share/man/man1/kx20.1.gz /usr/share/man/man1/kx20-list.1.gz \
  /usr/share/doc/kx20/copyright /usr/share/doc/kx20/changelog.gz \
  /usr/share/doc/kx20/README.md.gz /usr/share/doc/kx20/host-guide.md.gz
has_files "$sim_package" /usr/bin/kx20-sim /usr/share/man/man1/kx20-sim.1.gz /usr/share/doc/kx20-sim/copyright
dpkg-deb -c "$tool_package" | grep -q 'kx20-sim' && fail "the kx20 package holds a part of kx20-sim"

field() { dpkg-deb -f "$1" "$2"; }
version=$(field "$tool_package" Version)
[ "$(field "$sim_package" Version)" = "$version" ] || fail "the packages' versions differ"
for dependency in $(field "$tool_package" Depends | sed 's/([^)]*)//g; s/,/ /g'); do
  case $dependency in
    libc6 | libgcc-s1 | libstdc++6) ;;
    *) fail "kx20 depends on $dependency: $(field "$tool_package" Depends)" ;;
  esac
done
field "$sim_package" Depends | grep -q 'libusbredirparser1' || fail "kx20-sim does not depend on usbredir"
[ "$(field "$sim_package" Suggests)" = kx20 ] || fail "kx20-sim does not suggest kx20"
echo "kx20 depends on: $(field "$tool_package" Depends)"

# ---- kx20 alone in a bare root ----

root="$work/root"
dpkg-deb -x "$sim_package" "$work/sim"
if [ "$(id -u)" -eq 0 ]; then
  mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
  touch "$root/var/lib/dpkg/status"
  # The root has no C runtime of its own: the dependencies are checked above.
  dpkg --root="$root" --force-script-chrootless --force-depends -i "$tool_package" >"$work/dpkg.log" 2>&1 ||
    { cat "$work/dpkg.log"; fail "dpkg -i kx20"; }
  [ "$(stat -c '%a %U:%G' "$root/var/lib/kx20")" = "2775 root:plugdev" ] ||
    fail "/var/lib/kx20 is $(stat -c '%a %U:%G' "$root/var/lib/kx20" 2>&1), not 2775 root:plugdev"
  [ ! -e "$root/run/kx20" ] || fail "/run/kx20 was made, which nothing needs"
  echo "installed alone: /var/lib/kx20 is 2775 root:plugdev"
else
  dpkg-deb -x "$tool_package" "$root"
  echo "SKIPPED installing kx20 into a bare root with dpkg --root: needs root; unpacked instead"
fi
zcat "$root/usr/share/man/man1/kx20.1.gz" | grep -qxF ".Os kx20 $version" || fail "kx20(1) does not carry $version"

sim_start "$work/sim/usr/bin/kx20-sim"
line=$(echo '{"action":"identify"}' | KX20_SIM_DIR="$SIM_DIR" KX20_STATE_DIR="$work/state" "$root/usr/bin/kx20" 2>/dev/null)
expected='{"ok":true,"platform":"linux","device":"000FA00102030BC0FF","epc":"","readOnly":false,"powerControl":true}'
[ "$line" = "$expected" ] || fail "the installed tool answered '$line'"
listed=$(KX20_SIM_DIR="$SIM_DIR" "$root/usr/bin/kx20-list" 2>/dev/null)
grep -q '"reader":true,"access":true' <<<"$listed" || fail "the installed kx20-list listed '$listed'"
echo "the installed kx20 and kx20-list answered through the unpacked kx20-sim"

if [ "$(id -u)" -eq 0 ]; then
  # A note in the journal's folder keeps it; everything else of kx20 goes.
  touch "$root/var/lib/kx20/000FA00102030BC0FF@location-0x01100000.journal"
  dpkg --root="$root" --force-script-chrootless -P kx20 >"$work/dpkg.log" 2>&1 ||
    { cat "$work/dpkg.log"; fail "dpkg -P kx20"; }
  left=$(cd "$root" && find . -path ./var/lib/dpkg -prune -o -print | sort | tr '\n' ' ')
  [ "$left" = ". ./var ./var/lib ./var/lib/kx20 ./var/lib/kx20/000FA00102030BC0FF@location-0x01100000.journal " ] ||
    fail "purged, the root still holds: $left"
  echo "purged: only the journal's folder with its note is left"
fi
