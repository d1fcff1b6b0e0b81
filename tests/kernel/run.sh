#!/usr/bin/env bash
# The kx20 tool against a real Linux kernel: kx20-sim plays the reader as a USB
# HID device over usbredir, QEMU gives it to a guest kernel whose own xHCI,
# usbcore, usbhid, hid-generic and hidraw drivers make /dev/hidraw0, and the
# statically linked tool runs in the guest against that node.
#
#   run.sh --tool KX20_STATIC --sim KX20_SIM --cache DIR [--usb-front ON|OFF]
#
# Exit status: 0 when every scenario gave its expected line, 1 otherwise, 77
# (skipped, with the reason) when QEMU, busybox-static, cpio, the kernel
# package or the simulator's USB front is missing.
set -uo pipefail

readonly SKIPPED=77
readonly QEMU_LIMIT_S=100   # the whole boot, all scenarios included
readonly REPLY_LIMIT_S=10   # one answer of the simulator's console
# Both processes run under `timeout`, so they end even if this script is killed outright.
readonly SIM_LIMIT_S=$((QEMU_LIMIT_S + 2 * REPLY_LIMIT_S))

readonly IDENTITY=0A0B0C0D0E0F101112
readonly FIRST_EPC=3000ABCD
readonly NEW_EPC=3000BEEF
readonly KILLED_EPC=3000DDDD
readonly EPC_A=3000AAAA
readonly EPC_B=3000BBBB
readonly MODULES="usb-common usbcore xhci-hcd xhci-pci hid usbhid hid-generic"

tool="" sim="" cache="" usb_front=ON
while [ $# -gt 0 ]; do
  case "$1" in
    --tool) tool=$2; shift 2 ;;
    --sim) sim=$2; shift 2 ;;
    --cache) cache=$2; shift 2 ;;
    --usb-front) usb_front=$2; shift 2 ;;
    *) echo "usage: $0 --tool KX20_STATIC --sim KX20_SIM --cache DIR [--usb-front ON|OFF]" >&2; exit 2 ;;
  esac
done
[ -n "$tool" ] && [ -n "$sim" ] && [ -n "$cache" ] || { echo "$0: --tool, --sim and --cache are needed" >&2; exit 2; }

skip() {
  echo "SKIPPED: $*"
  exit "$SKIPPED"
}

# ---- what the host needs --------------------------------------------------------------------

[ "$(uname -m)" = x86_64 ] || skip "the guest is x86-64 and runs the host's kx20 build; this host is $(uname -m)"
command -v qemu-system-x86_64 >/dev/null || skip "qemu-system-x86_64 is not installed (package qemu-system-x86)"
command -v cpio >/dev/null || skip "cpio is not installed (package cpio)"
if [ "$usb_front" != ON ]; then
  if pkg-config --exists libusbredirparser-0.5 2>/dev/null; then
    skip "kx20-sim was built before libusbredirparser-dev was installed: configure again (cmake -S . -B build) and build"
  fi
  skip "kx20-sim was built without its USB front (package libusbredirparser-dev)"
fi
busybox=""
for candidate in /bin/busybox /usr/bin/busybox; do
  # The guest has no libraries: only a statically linked busybox will do.
  if [ -x "$candidate" ] && ! ldd "$candidate" >/dev/null 2>&1; then busybox=$candidate; break; fi
done
[ -n "$busybox" ] || skip "no statically linked busybox (package busybox-static)"
for program in "$tool" "$sim"; do
  [ -x "$program" ] || { echo "FAILED: $program is not built"; exit 1; }
done
if ldd "$tool" >/dev/null 2>&1; then echo "FAILED: $tool is not linked statically"; exit 1; fi

# The guest kernel: the image linux-image-amd64 depends on, downloaded (not installed), and
# only the kernel and the modules of the USB HID path kept, in the build tree.
kernel_package=$(apt-cache depends linux-image-amd64 2>/dev/null |
  sed -n 's/^ *|\{0,1\}Depends: \(linux-image-[0-9][^ ]*\)$/\1/p' | head -n 1)
[ -n "$kernel_package" ] || skip "the package lists name no linux-image-amd64 (run apt-get update)"
kernel_dir="$cache/$kernel_package"

fetch_kernel() {
  local unpack
  mkdir -p "$cache" || return 1
  unpack=$(mktemp -d "$cache/kx20-unpack.XXXXXX") || return 1
  (
    set -e
    cd "$unpack"
    apt-get download "$kernel_package" >download.log 2>&1 || { cat download.log >&2; exit 1; }
    dpkg-deb --fsys-tarfile "$kernel_package"_*.deb | tar -x --wildcards './boot/vmlinuz-*' \
      './lib/modules/*/kernel/drivers/usb/*' './lib/modules/*/kernel/drivers/hid/*'
    mkdir kept
    cp boot/vmlinuz-* kept/vmlinuz
    for module in $MODULES; do
      cp "$(find lib/modules -name "$module.ko" | head -n 1)" kept/
    done
  ) || { rm -rf "$unpack"; return 1; }
  rm -rf "$kernel_dir"
  mv "$unpack/kept" "$kernel_dir" && rm -rf "$unpack"
}

if [ ! -f "$kernel_dir/vmlinuz" ]; then
  echo "fetching $kernel_package into $cache"
  fetch_kernel || skip "the kernel package $kernel_package cannot be downloaded"
fi

# ---- the scenarios --------------------------------------------------------------------------
# Steps the guest carries out in order, one a line:
#   run NAME REQUEST     run the tool with the request line; its result is checked below
#   stop NAME SIG S REQUEST  the same, sent signal SIG (TERM, KILL) S seconds after it started
#   pair NAME A B        two runs at once, with the requests A and B (results NAME_a, NAME_b)
#   state NAME           ask the host to read the simulator's state (checked below)
#   host COMMAND         ask the host to give the simulator this console command
#   present | gone       wait until the reader's hidraw node is there, or has gone
#   descriptor           show the report descriptor the kernel read from the device
# Host commands take effect at the guest's moment without any timing: the guest waits for
# what it can see (the node), and a fault ordered before a `plug` is in place once the
# node is back. The faults of `inventory_retried` and `write` are armed before the boot
# (see below).

write_request() {  # EXPECTED EPC
  printf '{"action":"write","device":"%s","expected":"%s","epc":"%s"}' "$IDENTITY" "$1" "$2"
}
request_write=$(write_request "$FIRST_EPC" "$NEW_EPC")
steps=$(cat <<EOF
present
descriptor
run identify {"action":"identify"}
run inventory_retried {"action":"inventory"}
run write $request_write
run inventory_after_write {"action":"inventory"}
run set_power {"action":"set_power","device":"$IDENTITY","power":"7"}
run get_power {"action":"get_power","device":"$IDENTITY"}
run identify_observing_power {"action":"identify","observePowerOf":"$IDENTITY"}
host unplug
gone
run while_unplugged {"action":"identify"}
host fault fastread drop
host plug
present
run dropped_mid_exchange {"action":"inventory"}
gone
host plug
present
run after_replug {"action":"inventory"}
host fault fastread delay 2500
host fault writeepc delay 2500
host unplug
gone
host plug
present
stop stopped_write TERM 2 $(write_request "$NEW_EPC" 3000CCCC)
state after_stop
stop killed_write KILL 2 $(write_request "$NEW_EPC" "$KILLED_EPC")
state after_kill
run recovering_identify {"action":"identify"}
state after_recovery
host fault fastread delay 1000
host unplug
gone
host plug
present
pair overlapping_writes $(write_request "$KILLED_EPC" "$EPC_A") $(write_request "$KILLED_EPC" "$EPC_B")
state after_overlap
EOF
)

success() {  # DEVICE EPC [POWER]
  printf '{"ok":true,"platform":"linux","device":"%s","epc":"%s","readOnly":false,"powerControl":true%s}' \
    "$1" "$2" "${3:+,\"power\":$3}"
}
failure() {  # ERROR UNCERTAIN
  printf '{"ok":false,"error":"%s","uncertain":%s}' "$1" "$2"
}
declare -A expected=(
  [identify]="0 $(success "$IDENTITY" "")"
  [inventory_retried]="0 $(success "$IDENTITY" "$FIRST_EPC")"
  [write]="0 $(success "$IDENTITY" "$NEW_EPC")"
  [inventory_after_write]="0 $(success "$IDENTITY" "$NEW_EPC")"
  [set_power]="0 $(success "$IDENTITY" "" 7)"
  [get_power]="0 $(success "$IDENTITY" "" 7)"
  [identify_observing_power]="0 $(success "$IDENTITY" "" 7)"
  [while_unplugged]="1 $(failure disconnected false)"
  # The reader takes the FastRead and vanishes: the read on the node fails (EIO), the
  # exchange times out, the repeated read cannot be sent (ENODEV).
  [dropped_mid_exchange]="1 $(failure hid_send_failed false)"
  [after_replug]="0 $(success "$IDENTITY" "$NEW_EPC")"
  # SIGTERM while the tag check's read is awaited: the mode goes back, then the
  # line, then death by the signal (128 + 15).
  [stopped_write]="143 $(failure interrupted false)"
  # SIGKILL with the write command out: no line, the reader left in mode 0,
  # and the next run of any action puts mode 2 back from the journal.
  [killed_write]="137"
  [recovering_identify]="0 $(success "$IDENTITY" "")"
)
declare -A expected_state=(
  [after_stop]="ok mode=2 power=7 tag=$NEW_EPC"
  [after_kill]="ok mode=0 power=7 tag=$KILLED_EPC"
  [after_recovery]="ok mode=2 power=7 tag=$KILLED_EPC"
)
readonly HID_SIZES_LINE="KX20 HID input=64 output=64"

# ---- processes, and their end on every path ----------------------------------------------

work=$(mktemp -d "${TMPDIR:-/tmp}/kx20-kernel.XXXXXX") || exit 1
sim_pid="" qemu_pid=""
cleanup() {
  for pid in $qemu_pid $sim_pid; do
    kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

# ---- the initramfs --------------------------------------------------------------------------

make_initramfs() {
  local root="$work/root"
  mkdir -p "$root"/{bin,dev,proc,sys,tmp,modules,root}
  cp "$busybox" "$root/bin/busybox"
  cp "$tool" "$root/kx20"
  for module in $MODULES; do cp "$kernel_dir/$module.ko" "$root/modules/"; done
  echo "$MODULES" >"$root/modules/order"
  printf '%s\n' "$steps" >"$root/steps"
  cat >"$root/init" <<'EOF'
#!/bin/busybox sh
/bin/busybox --install -s /bin
export PATH=/bin HOME=/root
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
say() { echo "KX20_$*"; }
for module in $(cat /modules/order); do
  insmod "/modules/$module.ko" || say "NOTE insmod $module failed"
done
node() { for n in /sys/class/hidraw/hidraw*; do [ -e "$n" ] && [ -e "/dev/${n##*/}" ] && echo "/dev/${n##*/}"; done; }
# Waits up to 15 s for the reader's node to be there (present) or gone (gone).
await() {
  i=0
  while [ $i -lt 150 ]; do
    n=$(node)
    if { [ "$1" = present ] && [ -n "$n" ]; } || { [ "$1" = gone ] && [ -z "$n" ]; }; then
      say "NOTE $1 after $((i * 100)) ms ${n}"
      return
    fi
    sleep 0.1
    i=$((i + 1))
  done
  say "NOTE still not $1 after 15 s"
}
while read -r kind name request; do
  case "$kind" in
    run)
      read -r begun _ </proc/uptime
      out=$(echo "$request" | timeout 30 /kx20 2>/tmp/stderr)
      status=$?
      read -r ended _ </proc/uptime
      say "RESULT $name $status $out"
      while read -r line; do say "STDERR $name $line"; done </tmp/stderr
      say "NOTE $name took $(echo "$ended $begun" | awk '{ printf "%.2f", $1 - $2 }') s"
      ;;
    stop)
      read -r signal seconds request <<ARGS
$request
ARGS
      echo "$request" >/tmp/request
      /kx20 </tmp/request >/tmp/out 2>/tmp/stderr &
      pid=$!
      sleep "$seconds"
      kill -"$signal" "$pid"
      wait "$pid"
      status=$?
      say "RESULT $name $status $(cat /tmp/out)"
      while read -r line; do say "STDERR $name $line"; done </tmp/stderr
      ;;
    pair)
      read -r first second <<ARGS
$request
ARGS
      echo "$first" >/tmp/request_a
      echo "$second" >/tmp/request_b
      /kx20 </tmp/request_a >/tmp/out_a 2>/tmp/stderr_a &
      pid_a=$!
      /kx20 </tmp/request_b >/tmp/out_b 2>/tmp/stderr_b &
      pid_b=$!
      wait "$pid_a"
      status_a=$?
      wait "$pid_b"
      status_b=$?
      say "RESULT ${name}_a $status_a $(cat /tmp/out_a)"
      say "RESULT ${name}_b $status_b $(cat /tmp/out_b)"
      ;;
    state) say "STATE $name" ;;
    host) say "HOST $name${request:+ $request}" ;;
    present | gone) await "$kind" ;;
    descriptor)
      n=$(node)
      say "NOTE ${n:-no node}: $(grep HID_ID /sys/class/hidraw/${n##*/}/device/uevent)"
      say "NOTE report descriptor $(xxd -p /sys/class/hidraw/${n##*/}/device/report_descriptor | tr -d '\n')"
      ;;
  esac
done </steps
say END
poweroff -f
EOF
  chmod +x "$root/init"
  (cd "$root" && find . | cpio -o -H newc --quiet | gzip -1) >"$work/initrd.gz"
}
make_initramfs || { echo "FAILED: cannot build the initramfs"; exit 1; }

# ---- the simulator ----------------------------------------------------------------------

mkfifo "$work/sim.in" "$work/sim.out"
exec {sim_in}<>"$work/sim.in" {sim_out}<>"$work/sim.out"
timeout -k 5 "$SIM_LIMIT_S" "$sim" --usb "$work/usb.sock" --identity "$IDENTITY" --epc "$FIRST_EPC" \
  --power 20 --mode 2 --verbose <"$work/sim.in" >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!

sim_line() {
  local line
  IFS= read -r -t "$REPLY_LIMIT_S" line <&"$sim_out" || return 1
  printf '%s' "$line"
}
last_reply=""
sim_command() {
  local reply
  echo "$1" >&"$sim_in"
  reply=$(sim_line) || reply="(no answer)"
  echo "host: sim $1 -> $reply"
  last_reply=$reply
}

ready=$(sim_line)
[ "$ready" = "KX20_USB_SOCKET=$work/usb.sock" ] || {
  echo "FAILED: the simulator did not start: ${ready:-no output}"; cat "$work/sim.err"; exit 1; }
# Faults armed before the boot fire on the first occurrence of their command in the run:
# the first FastRead (inventory_retried) goes unanswered, so the tool must repeat it; the
# first ReadConfig (the mode read of `write`) comes back one frame byte per input report.
sim_command "fault fastread noreply"
sim_command "fault readconfig split"

# ---- the guest ------------------------------------------------------------------------------

started=${EPOCHREALTIME/./}
mkfifo "$work/serial"
timeout -k 5 "$QEMU_LIMIT_S" qemu-system-x86_64 -accel tcg -m 256M -smp 1 -nographic -no-reboot \
  -nic none -monitor none -serial stdio -kernel "$kernel_dir/vmlinuz" -initrd "$work/initrd.gz" \
  -append "console=ttyS0 loglevel=4 panic=-1" -device qemu-xhci,id=xhci \
  -chardev "socket,id=ur0,path=$work/usb.sock" -device usb-redir,chardev=ur0,bus=xhci.0 \
  </dev/null >"$work/serial" 2>&1 &
qemu_pid=$!

declare -A got=() states=()
declare -a notes=()
finished=no waits_missed=0
while IFS= read -r line; do
  line=${line%$'\r'}
  printf '%s\n' "$line" >>"$work/serial.log"
  case "$line" in
    *KX20_RESULT\ *)
      read -r _ name status result <<<"${line#*KX20_}"
      got[$name]="$status${result:+ $result}"
      ;;
    *KX20_STDERR\ *) notes+=("${line#*KX20_}") ;;
    *KX20_NOTE\ still\ not*) notes+=("${line#*KX20_NOTE }"); waits_missed=$((waits_missed + 1)) ;;
    *KX20_NOTE\ *) notes+=("${line#*KX20_NOTE }") ;;
    *KX20_STATE\ *)
      name=${line#*KX20_STATE }
      sim_command state
      states[$name]=$last_reply
      ;;
    *KX20_HOST\ *)
      wanted=${line#*KX20_HOST }
      sim_command "${wanted%"${wanted##*[! ]}"}"
      ;;
    *KX20_END*) finished=yes ;;
  esac
done <"$work/serial"
wait "$qemu_pid"
qemu_status=$?
qemu_pid=""
elapsed_ms=$(( (${EPOCHREALTIME/./} - started) / 1000 ))

# ---- the verdict ----------------------------------------------------------------------------

for note in "${notes[@]}"; do echo "guest: $note"; done
passed=0 failed=0
check() {  # NAME GOT EXPECTED
  if [ "$2" = "$3" ]; then
    passed=$((passed + 1)); echo "PASS $1: $2"
  else
    failed=$((failed + 1)); echo "FAIL $1: got '${2:-nothing}', expected '$3'"
  fi
}
while read -r kind name _; do
  case "$kind" in
    run | stop) check "$name" "${got[$name]:-}" "${expected[$name]}" ;;
    state) [ -z "${expected_state[$name]:-}" ] || check "$name" "${states[$name]:-}" "${expected_state[$name]}" ;;
  esac
done <<<"$steps"
# Two writes at once take turns: at most one succeeds, the tag holds its EPC
# (or the EPC before both), and the mode is back.
overlap_ok="" overlap_epc=$KILLED_EPC
[[ "${got[overlapping_writes_a]:-}" == "0 "* ]] && overlap_ok+=a overlap_epc=$EPC_A
[[ "${got[overlapping_writes_b]:-}" == "0 "* ]] && overlap_ok+=b overlap_epc=$EPC_B
both="${got[overlapping_writes_a]:-} / ${got[overlapping_writes_b]:-}"
check overlapping_writes "$([ ${#overlap_ok} -le 1 ] && echo "at most one ok" || echo "both ok"): $both" \
  "at most one ok: $both"
check after_overlap "${states[after_overlap]:-}" "ok mode=2 power=7 tag=$overlap_epc"
sizes=""
for note in "${notes[@]}"; do
  case "$note" in "STDERR identify KX20 HID input="*) sizes=${note#STDERR identify } ;; esac
done
check hid_report_sizes "$sizes" "$HID_SIZES_LINE"
recovered=""
for note in "${notes[@]}"; do
  case "$note" in "STDERR recovering_identify restored mode"*) recovered=${note#STDERR recovering_identify } ;; esac
done
check recovery_line "$recovered" "restored mode 2 left by an interrupted write"
# Every fault armed fired, in this order, on the command it was meant for.
fired=$(sed -n 's/^.*: fault \([a-z]*\) \([a-z]*\)$/\1 \2/p' "$work/sim.err" | paste -sd, -)
check faults_fired "$fired" "noreply fastread,split readconfig,drop fastread,delay fastread,delay writeepc,delay fastread"
check node_waits "missed $waits_missed" "missed 0"
check guest_finished "$finished" yes
echo "$passed passed, $failed failed (QEMU ran $((elapsed_ms / 1000)).$(printf %03d $((elapsed_ms % 1000))) s, exit status $qemu_status)"
if [ "$failed" -ne 0 ]; then
  echo "---- serial console"; cat "$work/serial.log"
  echo "---- simulator"; cat "$work/sim.err"
  exit 1
fi
exit 0
