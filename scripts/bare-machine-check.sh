#!/usr/bin/env bash
# Proves the quick start on a bare Debian 12, run by hand (as root, with the
# network to Debian's mirror; not part of CI):
#
#   1. makes a `debootstrap --variant=minbase bookworm` root and adds nothing
#      to it (no compiler, no git, no sudo): the barest machine the README
#      promises;
#   2. copies this checkout in (the files git tracks, as they are now) and runs
#      the README's two quick-start commands, exactly as the README writes them,
#      as root, with no standard input, each in a fresh copy of that root: the
#      demo first, which must install only the demo's packages and build
#      kx20-list too, then the one that builds and runs every test; it prints
#      the time and the disk each one took, the figures the README gives;
#   3. with --ci, runs .ci/run in the second root too;
#   4. builds the Debian packages there (scripts/package.sh, their tests
#      included), installs kx20 alone with apt-get into a second, untouched
#      bare root (no usbredir library comes with it, the udev rule is where udev
#      reads it, postinst makes the shared folders without systemd-tmpfiles),
#      then kx20-sim, runs the installed kx20 against it, and purges both.
#
#   scripts/bare-machine-check.sh [--ci] [--keep] [--mirror URL]
#
# Every mount and process it made is gone when it ends; the roots are removed
# unless --keep. Prints one summary line per step and exits 1 on the first failure.
set -euo pipefail

ci=no keep=no mirror=http://deb.debian.org/debian
while [ $# -gt 0 ]; do
  case "$1" in
    --ci) ci=yes; shift ;;
    --keep) keep=yes; shift ;;
    --mirror) mirror=$2; shift 2 ;;
    *) echo "usage: $0 [--ci] [--keep] [--mirror URL]" >&2; exit 2 ;;
  esac
done
[ "$(id -u)" -eq 0 ] || { echo "bare-machine-check: needs root (debootstrap, chroot, mounts)" >&2; exit 2; }
command -v debootstrap >/dev/null || { echo "bare-machine-check: needs debootstrap (scripts/install-deps.sh)" >&2; exit 2; }

checkout=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/var/tmp}/kx20-bare.XXXXXX")
roots=("$work/base" "$work/demo" "$work/machine" "$work/installed")
log="$work/log"

# ---- the end of every path: processes in the roots, then mounts, then files ----

processes_in() {  # ROOT: the PIDs of the processes whose root directory it is
  local pid
  for pid in /proc/[0-9]*; do
    [ "$(readlink "$pid/root" 2>/dev/null)" = "$1" ] && echo "${pid#/proc/}"
  done
}
unmount_in() {  # ROOT: every mount under it, deepest first (findmnt lists them in mount order)
  local mount
  for mount in $(findmnt -rn -o TARGET | grep -F "$1/" | sort -r); do
    umount "$mount" 2>/dev/null || umount -l "$mount" 2>/dev/null || true
  done
}
cleanup() {
  local root pid
  for root in "${roots[@]}"; do
    [ -d "$root" ] || continue
    for pid in $(processes_in "$root"); do kill -TERM "$pid" 2>/dev/null || true; done
    sleep 1
    for pid in $(processes_in "$root"); do kill -KILL "$pid" 2>/dev/null || true; done
    unmount_in "$root"
  done
  if [ "$keep" = yes ]; then
    echo "kept: $work"
  else
    rm -rf --one-file-system "$work"
  fi
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

step() { echo "== $*"; }
fail() { echo "FAILED: $*"; tail -n 40 "$log" 2>/dev/null; exit 1; }

mount_system() {  # ROOT
  mount -t proc proc "$1/proc"
  mount -t sysfs sysfs "$1/sys"
  mount --bind /dev "$1/dev"
  mount -t devpts devpts "$1/dev/pts" -o newinstance,ptmxmode=0666 2>/dev/null || mount --bind /dev/pts "$1/dev/pts"
  cp /etc/resolv.conf "$1/etc/resolv.conf"
}
# Runs a shell command in the root as root would, with no standard input.
in_root() {  # ROOT COMMAND
  chroot "$1" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    LANG=C.UTF-8 /bin/bash -c "$2" </dev/null
}

# ---- 1. a bare machine ----

step "debootstrap --variant=minbase bookworm"
started=$SECONDS
debootstrap --variant=minbase bookworm "$work/base" "$mirror" >"$log" 2>&1 || fail "debootstrap"
cp -a "$work/base" "$work/installed"
mkdir -p "$work/base/root/kx20"
(cd "$checkout" && git ls-files -z | xargs -0 cp --parents -t "$work/base/root/kx20")
cp -a "$work/base" "$work/demo"
mv "$work/base" "$work/machine"
echo "   a bare root with nothing added but the checkout ($((SECONDS - started)) s, $(du -sxm "$work/machine" | cut -f1) MB)"

# ---- 2. the README's two commands, as written, each on its own bare root ----

mapfile -t commands < <(sed -n '/^## Quick start/,/^## /p' "$checkout/README.md" | sed -n 's/^    \([^#].*\)$/\1/p')
[ ${#commands[@]} -eq 2 ] || fail "the README's quick start has ${#commands[@]} commands, not 2"
installed_packages() { in_root "$1" "dpkg-query -W -f='\${Package}\n'" | sort; }
for i in 0 1; do
  root=$([ $i -eq 0 ] && echo "$work/demo" || echo "$work/machine")
  mount_system "$root"
  before_mb=$(du -sxm "$root" | cut -f1)
  installed_packages "$root" >"$work/packages-before"
  step "quick start $((i + 1)): ${commands[$i]}"
  started=$SECONDS
  in_root "$root" "cd /root/kx20 && ${commands[$i]}" >"$log" 2>&1 || fail "quick start $((i + 1))"
  took=$((SECONDS - started))
  case $i in
    0) grep -E '^all requests succeeded' "$log" | sed 's/^/   /' || fail "the demo did not say all requests succeeded"
       grep -qE '^readers listed: \{"ok":true' "$log" || fail "the demo did not list the reader with kx20-list"
       # Only the demo's packages (and what they depend on) came in: none of the full set's own was
       # asked for, though some (g++, dpkg-dev) come as what build-essential depends on.
       installed_packages "$root" >"$work/packages-after"
       others=$(in_root "$root" "cd /root/kx20 && { scripts/install-deps.sh --list; scripts/install-deps.sh --demo --list; } | sort | uniq -u")
       asked=$(in_root "$root" "apt-mark showmanual" | sort)
       brought=$(comm -13 "$work/packages-before" "$work/packages-after" | grep -Fxf <(echo "$others") |
         grep -Fxf <(echo "$asked") || true)
       [ -z "$brought" ] || fail "the demo installed packages beyond its own: $(echo $brought)"
       echo "   installed $(comm -13 "$work/packages-before" "$work/packages-after" | wc -l) packages, none of the full set's own" ;;
    1) grep -E 'tests passed|Total Test' "$log" | sed 's/^/   /'
       if grep -qE 'Not Run|\*\*\*Skipped|SKIPPED' "$log"; then fail "a test was skipped"; fi ;;
  esac
  echo "   done in $((took / 60)) min $((took % 60)) s; the root grew by $(($(du -sxm "$root" | cut -f1) - before_mb)) MB"
done
machine="$work/machine"

# ---- 3. CI's own script ----

if [ "$ci" = yes ]; then
  step ".ci/run"
  started=$SECONDS
  in_root "$machine" "cd /root/kx20 && rm -rf build build-san build-fuzz && bash .ci/run" >"$log" 2>&1 || fail ".ci/run"
  echo "   passed in $((SECONDS - started)) s"
fi

# ---- 4. the packages, installed into another bare root ----

step "the Debian packages, installed with apt-get into an untouched bare root"
started=$SECONDS
in_root "$machine" "cd /root/kx20 && scripts/package.sh" >"$log" 2>&1 || fail "scripts/package.sh"
mapfile -t packages < <(tail -n 2 "$log" | xargs -n 1 basename)
[ ${#packages[@]} -eq 2 ] || fail "scripts/package.sh did not name two packages"
echo "   built ${packages[*]} with their tests, lintian and hardening-check clean ($((SECONDS - started)) s)"
for package in "${packages[@]}"; do
  cp "$machine/root/kx20/build-package/$package" "$work/installed/root/"
done
installed="$work/installed"
mount_system "$installed"
apt_get="DEBIAN_FRONTEND=noninteractive apt-get -y -qq"
in_root "$installed" "apt-get update -qq && $apt_get install ./root/${packages[0]}" >"$log" 2>&1 ||
  fail "apt-get install ./${packages[0]}"
[ -f "$installed/usr/lib/udev/rules.d/70-kx20.rules" ] || fail "the udev rule is not in /usr/lib/udev/rules.d"
in_root "$installed" "dpkg-query -W -f='\${Status}' libusbredirparser1 2>/dev/null | grep -q 'install ok'" &&
  fail "installing kx20 brought libusbredirparser1"
tmpfiles=$(in_root "$installed" "command -v systemd-tmpfiles || echo 'no systemd-tmpfiles: made by postinst'")
[ "$(stat -c '%a %U:%G' "$installed/var/lib/kx20" 2>&1)" = "2775 root:plugdev" ] ||
  fail "/var/lib/kx20 is $(stat -c '%a %U:%G' "$installed/var/lib/kx20" 2>&1), not 2775 root:plugdev"
echo "   kx20 alone ($(in_root "$installed" "dpkg-query -W -f='\${Depends}' kx20")), without libusbredirparser1;"
echo "   the rule is in /usr/lib/udev/rules.d; /var/lib/kx20 is 2775 root:plugdev ($tmpfiles)"

in_root "$installed" "$apt_get install ./root/${packages[1]}" >"$log" 2>&1 || fail "apt-get install ./${packages[1]}"
# The simulator runs as every script runs it, with the library brought into the root.
cp "$checkout/scripts/lib/simulator.sh" "$installed/root/simulator.sh"
in_root "$installed" '. /root/simulator.sh && sim_start kx20-sim &&
  echo "{\"action\":\"inventory\"}" | KX20_SIM_DIR="$SIM_DIR" kx20' >"$log" 2>&1 ||
  fail "the installed kx20 against kx20-sim"
rm -f "$installed/root/simulator.sh"
echo "   the installed kx20 answered the installed kx20-sim: $(grep '^{' "$log")"

in_root "$installed" "$apt_get purge kx20 kx20-sim" >"$log" 2>&1 || fail "apt-get purge kx20 kx20-sim"
for path in /usr/bin/kx20 /usr/bin/kx20-sim /usr/lib/udev/rules.d/70-kx20.rules /usr/lib/tmpfiles.d/kx20.conf \
            /var/lib/kx20 /run/kx20 /usr/share/doc/kx20; do
  [ ! -e "$installed$path" ] || fail "purged, $path is still there"
done
echo "   purged: nothing of either package is left"
echo "== every step passed"
