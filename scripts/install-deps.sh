#!/usr/bin/env bash
# Debian packages beyond a new machine of ours: QEMU, busybox and usbredir for the
# kernel test, which also fetches its guest kernel through apt, so the package
# lists are brought up to date. Needs root; elsewhere it says what to install and goes on.
set -euo pipefail
packages=(qemu-system-x86 busybox-static libusbredirparser-dev cpio pkg-config)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ "$(id -u)" -ne 0 ]; then
  [ ${#missing[@]} -eq 0 ] || echo "not root: install ${missing[*]} to run the kernel test" >&2
  exit 0
fi
apt-get update -qq
[ ${#missing[@]} -eq 0 ] && exit 0
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
