#!/usr/bin/env bash
# Installs every Debian 12 package that a command of the README or .ci/run needs,
# on a bare root as on a developer's machine: the compiler and build tools,
# GoogleTest and Google Benchmark, clang with its fuzzer and sanitizer runtimes,
# valgrind, the style tools, what the macOS build check compiles and links with
# (clang 14, ld64.lld, LLVM's Mach-O tools, libc++), what the kernel test runs
# (QEMU, busybox, usbredir, cpio, and udev and acl, whose programs it copies
# into its guest; neither makes systemd the init, and with
# --no-install-recommends udev brings only its own libraries), Python and Node
# for the campaign and the host examples, mandoc for the manual pages, and what
# builds and checks the Debian packages (dpkg-dev and debhelper, lintian,
# devscripts for hardening-check).
#
#   scripts/install-deps.sh          (as root, or with sudo)
#   scripts/install-deps.sh --demo   only what building kx20 and kx20-sim needs:
#                                    the compiler, CMake and Ninja (the demo)
#   scripts/install-deps.sh [--demo] --list   prints those packages, installs nothing
#
# Idempotent: it installs only what is missing, and touches the package lists
# only then, or when they do not name the guest kernel the kernel test
# downloads; once everything is in it needs no network and says nothing. While
# it installs it says on standard error what it is doing, and how far the
# download and the installation have got, in steps of a tenth.
set -euo pipefail

demo=(build-essential cmake ninja-build)
packages=(
  "${demo[@]}" g++ pkg-config git ca-certificates
  libgtest-dev libbenchmark-dev
  clang libclang-rt-14-dev clang-format-14 clang-tidy-14 valgrind
  clang-14 lld-14 llvm-14 libc++-14-dev libc++abi-14-dev
  qemu-system-x86 busybox-static libusbredirparser-dev cpio udev acl
  python3 nodejs
  mandoc dpkg-dev debhelper lintian devscripts file debootstrap
)
list=no only_demo=no
for argument in "$@"; do
  case "$argument" in
    --demo) packages=("${demo[@]}") only_demo=yes ;;
    --list) list=yes ;;
    *) echo "usage: $0 [--demo] [--list]" >&2; exit 2 ;;
  esac
done
if [ "$list" = yes ]; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# The kernel test fetches the package linux-image-amd64 depends on with apt-get download.
kernel_listed=yes
[ "$only_demo" = yes ] || apt-cache show linux-image-amd64 >/dev/null 2>&1 || kernel_listed=no

[ ${#missing[@]} -eq 0 ] && [ "$kernel_listed" = yes ] && exit 0

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
    as_root=(sudo -n)
  elif command -v sudo >/dev/null 2>&1 && [ -t 0 ]; then
    as_root=(sudo)
  else
    echo "install-deps: needs root (or sudo) to install: ${missing[*]:-nothing but the package lists}" >&2
    echo "install-deps: as root run: apt-get update && apt-get install --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
fi

say() { echo "install-deps: $*" >&2; }
started=$SECONDS
# apt's machine-readable status (dlstatus:N:PERCENT:TEXT, pmstatus:PACKAGE:PERCENT:TEXT), one line
# per tenth; every other line it reads is dpkg's chatter, dropped.
progress() {
  local kind package percent text stage last="" shown=-1 step
  while IFS=: read -r kind package percent text; do
    case "$kind" in
      dlstatus) stage=downloading ;;
      pmstatus) stage=installing ;;
      *) continue ;;
    esac
    step=$(( ${percent%%.*} / 10 * 10 ))
    if [ "$stage" != "$last" ] || [ "$step" -gt "$shown" ]; then
      say "$stage $step% ($((SECONDS - started)) s)"
      last=$stage shown=$step
    fi
  done
}

export DEBIAN_FRONTEND=noninteractive
say "updating the package lists"
"${as_root[@]}" apt-get update -qq
if [ ${#missing[@]} -gt 0 ]; then
  say "installing ${#missing[@]} packages and what they need: ${missing[*]}"
  # The status comes on standard output (sudo passes no other descriptor on), among dpkg's own lines.
  "${as_root[@]}" apt-get install -y -qq --no-install-recommends -o APT::Status-Fd=1 "${missing[@]}" \
    2> >(grep -v '^debconf: delaying package configuration' >&2) | progress
fi
say "done in $((SECONDS - started)) s"
