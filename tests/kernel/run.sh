#!/usr/bin/env bash
# The kx20 tool against a real Linux kernel: kx20-sim plays readers (and two
# look-alikes of the same maker) as USB HID devices over usbredir, QEMU gives
# them to a guest kernel whose own xHCI, usbcore, usbhid, hid-generic and hidraw
# drivers make /dev/hidrawN, the host's systemd-udevd applies the udev rules in
# the guest, and the statically linked tool and kx20-list run there, as root and
# as accounts without privileges, against those nodes.
#
#   run.sh --tool KX20_STATIC --list KX20_LIST_STATIC --sim KX20_SIM --rule RULES_FILE
#          --cache DIR [--usb-front ON|OFF]
#
# Exit status: 0 when every scenario gave its expected line, 1 otherwise, 77
# (skipped, with the reason) when QEMU, busybox-static, cpio, udev, acl, the
# kernel package or the simulator's USB front is missing.
set -uo pipefail

readonly SKIPPED=77
readonly QEMU_LIMIT_S=200   # the whole boot, all scenarios included
readonly REPLY_LIMIT_S=10   # one answer of the simulator's console
# Every process runs under `timeout`, so they end even if this script is killed outright.
readonly SIM_LIMIT_S=$((QEMU_LIMIT_S + 2 * REPLY_LIMIT_S))

readonly IDENTITY=0A0B0C0D0E0F101112
readonly IDENTITY_B=0B0C0D0E0F10111213
readonly SERIAL_A=KX20A0001
readonly SERIAL_B=KX20B0002
readonly SERIAL_OTHER_PRODUCT=LOOKP0001
readonly SERIAL_KEYBOARD=LOOKK0001
readonly SERIAL_H=KX20H0001
readonly FIRST_EPC=3000ABCD
readonly NEW_EPC=3000BEEF
readonly KILLED_EPC=3000DDDD
readonly EPC_A=3000AAAA
readonly EPC_B=3000BBBB
readonly B_FIRST_EPC=3000B000
readonly MODULES="usb-common usbcore xhci-hcd xhci-pci hid usbhid hid-generic"
# The accounts of the guest: one at the seat (not in plugdev), one in plugdev
# (a service, or a user over ssh), and one that is neither.
readonly SEAT_UID=1001
readonly PLUGDEV_GID=46
# The kernel names a USB HID device by its maker and product strings.
readonly PRODUCT="KX20 Simulator KX20 UHF RFID Reader"

tool="" list="" sim="" rule="" cache="" usb_front=ON
while [ $# -gt 0 ]; do
  case "$1" in
    --tool) tool=$2; shift 2 ;;
    --list) list=$2; shift 2 ;;
    --sim) sim=$2; shift 2 ;;
    --rule) rule=$2; shift 2 ;;
    --cache) cache=$2; shift 2 ;;
    --usb-front) usb_front=$2; shift 2 ;;
    *) echo "usage: $0 --tool KX20_STATIC --list KX20_LIST_STATIC --sim KX20_SIM --rule RULES --cache DIR [--usb-front ON|OFF]" >&2; exit 2 ;;
  esac
done
[ -n "$tool" ] && [ -n "$list" ] && [ -n "$sim" ] && [ -n "$rule" ] && [ -n "$cache" ] ||
  { echo "$0: --tool, --list, --sim, --rule and --cache are needed" >&2; exit 2; }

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
  # The guest's shell and tools: only a statically linked busybox runs before the libraries are in.
  if [ -x "$candidate" ] && ! ldd "$candidate" >/dev/null 2>&1; then busybox=$candidate; break; fi
done
[ -n "$busybox" ] || skip "no statically linked busybox (package busybox-static)"
# The host's udev and ACL tools run in the guest with the libraries they name.
udevadm=$(command -v udevadm || true)
[ -n "$udevadm" ] || skip "udevadm is not installed (package udev)"
getfacl=$(command -v getfacl || true) setfacl=$(command -v setfacl || true)
[ -n "$getfacl" ] && [ -n "$setfacl" ] || skip "getfacl and setfacl are not installed (package acl)"
flock=$(command -v flock || true)
[ -n "$flock" ] || skip "flock is not installed (package util-linux)"
for program in "$tool" "$list" "$sim"; do
  [ -x "$program" ] || { echo "FAILED: $program is not built"; exit 1; }
done
for program in "$tool" "$list"; do
  if ldd "$program" >/dev/null 2>&1; then echo "FAILED: $program is not linked statically"; exit 1; fi
done
[ -f "$rule" ] || { echo "FAILED: no udev rule at $rule"; exit 1; }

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

# The seat rules that make udev apply the uaccess tag come with systemd: the host's where it
# is installed, else taken from its package, downloaded (not installed) into the cache, so
# that a bare machine needs no systemd for them.
readonly SEAT_RULES="71-seat.rules 73-seat-late.rules"
fetch_seat_rules() {
  local unpack name
  unpack=$(mktemp -d "$cache/kx20-unpack.XXXXXX") || return 1
  (
    set -e
    cd "$unpack"
    apt-get download systemd >download.log 2>&1 || { cat download.log >&2; exit 1; }
    dpkg-deb --fsys-tarfile systemd_*.deb | tar -x --wildcards '*/udev/rules.d/7[13]-seat*.rules'
    mkdir kept
    for name in $SEAT_RULES; do cp "$(find . -path "*/udev/rules.d/$name" | head -n 1)" kept/; done
  ) || { rm -rf "$unpack"; return 1; }
  rm -rf "$cache/seat-rules"
  mv "$unpack/kept" "$cache/seat-rules" && rm -rf "$unpack"
}
seat_rules=()
for name in $SEAT_RULES; do
  for dir in /usr/lib/udev/rules.d /lib/udev/rules.d "$cache/seat-rules"; do
    [ -f "$dir/$name" ] && { seat_rules+=("$dir/$name"); break; }
  done
done
if [ ${#seat_rules[@]} -ne 2 ]; then
  echo "fetching systemd's seat rules into $cache"
  fetch_seat_rules || skip "systemd's seat rules are not installed and the package systemd cannot be downloaded"
  seat_rules=()
  for name in $SEAT_RULES; do seat_rules+=("$cache/seat-rules/$name"); done
fi

# ---- the scenarios --------------------------------------------------------------------------
# Steps the guest carries out in order, one a line:
#   as ACCOUNT           the account of the runs that follow (root, desk, svc, other)
#   reader VALUE | -     KX20_READER for the runs that follow (node:SERIAL: that reader's
#                        /dev/hidrawN, found at run time), or unset
#   run NAME REQUEST     run the tool with the request line; its result is checked below
#   stop NAME SIG SIM COMMAND REQUEST  the same, sent signal SIG (TERM, KILL) once simulator
#                        SIM has logged COMMAND of this run (it reached the reader)
#   timed NAME REQUEST   the same as run, noting when it began, when its line came and when
#                        the process ended
#   pair NAME A B        two runs at once, with the requests A and B (results NAME_a, NAME_b)
#                        (run, stop and pair run as the account of the last `as`)
#   overlap NAME RA RB S A B  a run with KX20_READER=RA and request A, and S seconds later one
#                        with RB and B; results NAME_a, NAME_b and when each began and ended;
#                        S may instead be SIM:COMMAND, once simulator SIM has logged the
#                        first run's COMMAND
#   turns NAME UA UB S A B  the same on one reader, the runs as the accounts UA and UB
#   list NAME            run kx20-list
#   access NAME SERIAL   the owner, group, mode and ACL of that reader's node
#   rule NAME            install that udev rule (seat-only, one-line, shipped) as
#                        /etc/udev/rules.d/70-kx20.rules
#   trigger              apply the rules to the nodes there, as the package does (trigger, settle)
#   seat UID | none      the user UID is active at seat0 (the file logind would write), or no seat
#   state SIM NAME       ask the host to read that simulator's state (checked below)
#   host SIM COMMAND     ask the host to give that simulator this console command
#   nodes N              wait until N hidraw nodes are there and udev has taken each in, then
#                        until it has applied its rules
#   descriptor SERIAL    show the report descriptor the kernel read from that device
#   earlier NAME S MODE REQUEST  a run of kx20's earlier release at reader a: its lock file in
#                        /run/kx20 held for S seconds and its live note (mode MODE) by identity
#                        alone; the tool runs REQUEST meanwhile (result NAME; times NAME_a of
#                        the hold, NAME_b of the run), and /run/kx20 goes afterwards
# Host commands take effect at the guest's moment without any timing: for `state`, `host`
# and `stop` the guest waits for the host's answer, a line on its console, and otherwise
# for what it can see (the nodes). The faults of `inventory_retried` and `write` are armed
# before the boot, when only reader a is plugged in (see below).

write_request() {  # DEVICE EXPECTED EPC
  printf '{"action":"write","device":"%s","expected":"%s","epc":"%s"}' "$1" "$2" "$3"
}
request_write=$(write_request "$IDENTITY" "$FIRST_EPC" "$NEW_EPC")
identify='{"action":"identify"}'
inventory='{"action":"inventory"}'
steps=$(cat <<EOF
nodes 1
descriptor $SERIAL_A
run identify $identify
run inventory_retried $inventory
run write $request_write
run inventory_after_write $inventory
run set_power {"action":"set_power","device":"$IDENTITY","power":"7"}
run get_power {"action":"get_power","device":"$IDENTITY"}
run identify_observing_power {"action":"identify","observePowerOf":"$IDENTITY"}
host a unplug
nodes 0
host h plug
nodes 1
host h fault identify hang
timed never_taken $identify
host h unplug
nodes 0
host h plug
nodes 1
host h fault identify hang
stop never_taken_stopped TERM h identify $identify
host h unplug
nodes 0
run while_unplugged $identify
host a fault fastread drop
host a plug
nodes 1
run dropped_mid_exchange $inventory
nodes 0
host a plug
nodes 1
run after_replug $inventory
host a fault fastread delay 2500
host a fault writeepc delay 2500
host a unplug
nodes 0
host a plug
nodes 1
stop stopped_write TERM a fastread $(write_request "$IDENTITY" "$NEW_EPC" 3000CCCC)
state a after_stop
stop killed_write KILL a writeepc $(write_request "$IDENTITY" "$NEW_EPC" "$KILLED_EPC")
state a after_kill
run recovering_identify $identify
state a after_recovery
host a fault fastread delay 1000
host a unplug
nodes 0
host a plug
nodes 1
pair overlapping_writes $(write_request "$IDENTITY" "$KILLED_EPC" "$EPC_A") $(write_request "$IDENTITY" "$KILLED_EPC" "$EPC_B")
state a after_overlap
host a tag 3000A000
as svc
access no_rule $SERIAL_A
run no_rule_group $identify
seat $SEAT_UID
rule seat-only
trigger
access seat_only $SERIAL_A
as desk
run seat_only_seat $identify
as svc
run seat_only_group $identify
rule one-line
trigger
access one_line_trigger $SERIAL_A
run one_line_trigger_group $identify
host a unplug
nodes 0
host a plug
nodes 1
access one_line_replug $SERIAL_A
run one_line_replug_group $identify
rule seat-only
host a unplug
nodes 0
host a plug
nodes 1
access seat_only_again $SERIAL_A
rule shipped
trigger
access shipped_trigger $SERIAL_A
run shipped_trigger_group $identify
as desk
run shipped_trigger_seat $identify
as other
run shipped_trigger_other $identify
host a fault writeepc delay 1500
turns seat_and_member desk svc a:writeepc $(write_request "$IDENTITY" 3000A000 3000A0D1) $(write_request "$IDENTITY" 3000A0D1 3000A0D2)
state a after_turns
as desk
host a fault writeepc delay 1500
pair seat_double_click $(write_request "$IDENTITY" 3000A0D2 3000A0D3) $(write_request "$IDENTITY" 3000A0D2 3000A0D4)
state a after_double_click
host a tag 3000A0E0
as svc
host a fault fastread delay 2500
stop member_killed KILL a fastread $(write_request "$IDENTITY" 3000A0E0 3000A0D5)
state a after_member_kill
as desk
run seat_recovers $identify
state a after_seat_recovery
as svc
run member_removes_the_note $identify
as desk
host a fault fastread delay 1500
stop seat_killed KILL a fastread $(write_request "$IDENTITY" 3000A0E0 3000A0D6)
state a after_seat_kill
as svc
run member_after_seat_kill $identify
state a after_member_run
as desk
run seat_recovers_its_own $identify
state a after_seat_own_recovery
host a tag 3000A000
seat none
host a unplug
nodes 0
host a plug
nodes 1
access shipped_no_seat $SERIAL_A
as svc
run no_seat_group $identify
as desk
run no_seat_desk $identify
seat $SEAT_UID
host b plug
nodes 2
trigger
access two_a $SERIAL_A
access two_b $SERIAL_B
as svc
run two_unselected $identify
reader $SERIAL_A
run a_identify $identify
run a_inventory $inventory
run a_write $(write_request "$IDENTITY" 3000A000 3000A001)
run a_set_power {"action":"set_power","device":"$IDENTITY","power":"9"}
run a_get_power {"action":"get_power","device":"$IDENTITY"}
run a_names_b {"action":"get_power","device":"$IDENTITY_B"}
reader $SERIAL_B
run b_identify $identify
run b_inventory $inventory
run b_write $(write_request "$IDENTITY_B" "$B_FIRST_EPC" 3000B001)
run b_set_power {"action":"set_power","device":"$IDENTITY_B","power":"11"}
run b_get_power {"action":"get_power","device":"$IDENTITY_B"}
state a after_a_actions
state b after_b_actions
reader node:$SERIAL_B
run b_by_node $identify
reader location:0x01100000
run a_by_location $identify
reader -
list list_group
as other
list list_other
as desk
list list_seat
as svc
host a fault writeepc delay 5000
overlap parallel_writes $SERIAL_A $SERIAL_B 1 $(write_request "$IDENTITY" 3000A001 3000A002) $(write_request "$IDENTITY_B" 3000B001 3000B002)
state a after_parallel_a
state b after_parallel_b
host p plug
host k plug
nodes 4
run lookalikes_beside_two $identify
list list_lookalikes
reader NOSUCH1
run none_named $identify
host a unplug
host b unplug
nodes 2
reader -
run only_lookalikes $identify
list list_only_lookalikes
host p unplug
host k unplug
nodes 0
run nothing_attached $identify
list list_nothing_attached
host a plug
host b plug
nodes 2
reader $SERIAL_A
host a fault writeepc drop
run pulled_write $(write_request "$IDENTITY" 3000A002 3000A003)
nodes 1
reader $SERIAL_B
run b_beside_pulled $identify
host b fault fastread drop
run pulled_inventory $inventory
nodes 0
host a plug
nodes 1
reader $SERIAL_A
run a_after_pull $identify
state a after_pull
reader -
host a fault writeepc delay 1500
stop moved_killed KILL a writeepc $(write_request "$IDENTITY" 3000A002 3000A00D)
state a after_moved_kill
host a unplug
nodes 0
host l plug
nodes 1
run lookalike_after_move $identify
state l after_lookalike
host l unplug
nodes 0
host m tag 3000A00D
host m plug
nodes 1
run moved_recovers $identify
state m after_moved_recovery
host m unplug
nodes 0
host a tag 3000A00D
host a mode 1
host a plug
nodes 1
run moved_back $identify
state a after_moved_back
host a mode 0
earlier earlier_release 3 2 $identify
state a after_earlier_release
host a mode 0
as desk
earlier earlier_release_seat 1 2 $identify
state a after_earlier_release_seat
as svc
run after_upgrade $identify
state a after_upgrade
EOF
)

success() {  # DEVICE EPC [POWER]
  printf '{"ok":true,"platform":"linux","device":"%s","epc":"%s","readOnly":false,"powerControl":true%s}' \
    "$1" "$2" "${3:+,\"power\":$3}"
}
failure() {  # ERROR UNCERTAIN
  printf '{"ok":false,"error":"%s","uncertain":%s}' "$1" "$2"
}
listed() {  # SERIAL LOCATION ACCESS [WHY]: one object of kx20-list's line (nodes written hidrawN)
  printf '{"serial":"%s","path":"/dev/hidrawN","location":"%s","product":"%s","select":"%s","reader":true,"access":%s%s}' \
    "$1" "$2" "$PRODUCT" "$1" "$3" "${4:+,\"why\":\"$4\"}"
}
listing() {  # OBJECT...
  local IFS=,
  printf '{"ok":true,"platform":"linux","readers":[%s]}' "$*"
}
denied='Permission denied (IOHIDDeviceOpen status=0xe00002e2); see \"Access to the reader\" in the README'
ok_a=$(success "$IDENTITY" "")
ok_b=$(success "$IDENTITY_B" "")
open_failed="1 $(failure hid_open_failed false)"
declare -A expected=(
  [identify]="0 $ok_a"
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
  # The reader stops taking reports: the Identify's never completes, and the send fails;
  # a stop while it waits ends the run as while an answer is awaited.
  [never_taken]="1 $(failure hid_send_failed false)"
  [never_taken_stopped]="143 $(failure interrupted false)"
  [after_replug]="0 $(success "$IDENTITY" "$NEW_EPC")"
  # SIGTERM while the tag check's read is awaited: the mode goes back, then the
  # line, then death by the signal (128 + 15).
  [stopped_write]="143 $(failure interrupted false)"
  # SIGKILL with the write command out: no line, the reader left in mode 0,
  # and the next run of any action puts mode 2 back from the journal.
  [killed_write]="137"
  [recovering_identify]="0 $ok_a"
  # Access, as accounts without privileges: no rule leaves the node root's alone.
  [no_rule_group]=$open_failed
  # uaccess alone: the seat's user, not the group.
  [seat_only_seat]="0 $ok_a"
  [seat_only_group]=$open_failed
  # The rule of one line (uaccess, GROUP, MODE) over a node that had the seat user's
  # ACL: trigger changes the group and the mask, not the ACL's group entry.
  [one_line_trigger_group]=$open_failed
  [one_line_replug_group]="0 $ok_a"
  # The shipped rule mends that entry, so trigger is enough.
  [shipped_trigger_group]="0 $ok_a"
  [shipped_trigger_seat]="0 $ok_a"
  [shipped_trigger_other]=$open_failed
  # The user at the seat (not in plugdev) and a member take turns at the reader: the second
  # write, started while the first holds it, expects the EPC the first wrote.
  [seat_and_member_a]="0 $(success "$IDENTITY" 3000A0D1)"
  [seat_and_member_b]="0 $(success "$IDENTITY" 3000A0D2)"
  # A member's write killed: the seat user's next run reads the note and puts the mode back,
  # but may not remove the note; a member's next run does (putting the same mode back again).
  [member_killed]="137"
  [seat_recovers]="0 $ok_a"
  [member_removes_the_note]="0 $ok_a"
  # The seat user's write killed: its note is in its own folder, which only its runs see. The
  # member's run, which sees no note, waits no longer than its own deadline: the killed run's
  # last read (answered 1.5 s after it came) is over by then.
  [seat_killed]="137"
  [member_after_seat_kill]="0 $ok_a"
  [seat_recovers_its_own]="0 $ok_a"
  # No seat (no logind): the group alone.
  [no_seat_group]="0 $ok_a"
  [no_seat_desk]=$open_failed
  # Two readers: none chosen is refused; either one chosen takes every action.
  [two_unselected]="1 $(failure multiple_readers false)"
  [a_identify]="0 $ok_a"
  [a_inventory]="0 $(success "$IDENTITY" 3000A000)"
  [a_write]="0 $(success "$IDENTITY" 3000A001)"
  [a_set_power]="0 $(success "$IDENTITY" "" 9)"
  [a_get_power]="0 $(success "$IDENTITY" "" 9)"
  [a_names_b]="1 $(failure reader_changed false)"
  [b_identify]="0 $ok_b"
  [b_inventory]="0 $(success "$IDENTITY_B" "$B_FIRST_EPC")"
  [b_write]="0 $(success "$IDENTITY_B" 3000B001)"
  [b_set_power]="0 $(success "$IDENTITY_B" "" 11)"
  [b_get_power]="0 $(success "$IDENTITY_B" "" 11)"
  [b_by_node]="0 $ok_b"
  [a_by_location]="0 $ok_a"
  [list_group]="0 $(listing "$(listed "$SERIAL_A" 0x01100000 true)" "$(listed "$SERIAL_B" 0x01200000 true)")"
  [list_other]="0 $(listing "$(listed "$SERIAL_A" 0x01100000 false "$denied")" "$(listed "$SERIAL_B" 0x01200000 false "$denied")")"
  [list_seat]="0 $(listing "$(listed "$SERIAL_A" 0x01100000 true)" "$(listed "$SERIAL_B" 0x01200000 true)")"
  [parallel_writes_a]="0 $(success "$IDENTITY" 3000A002)"
  [parallel_writes_b]="0 $(success "$IDENTITY_B" 3000B002)"
  # Look-alikes of the maker: not counted, and said why when nothing is taken.
  [lookalikes_beside_two]="1 $(failure multiple_readers false)"
  [list_lookalikes]="0 $(listing "$(listed "$SERIAL_A" 0x01100000 true)" "$(listed "$SERIAL_B" 0x01200000 true)" \
    "{\"serial\":\"$SERIAL_KEYBOARD\",\"path\":\"/dev/hidrawN\",\"location\":\"0x01400000\",\"product\":\"$PRODUCT\",\"select\":\"$SERIAL_KEYBOARD\",\"reader\":false,\"access\":true,\"why\":\"its usage page 0x0001 is not a KX20's (0xff00)\"}")"
  [none_named]="1 $(failure disconnected false)"
  [only_lookalikes]="1 $(failure disconnected false)"
  [list_only_lookalikes]="0 $(listing "{\"serial\":\"$SERIAL_KEYBOARD\",\"path\":\"/dev/hidrawN\",\"location\":\"0x01400000\",\"product\":\"$PRODUCT\",\"select\":\"$SERIAL_KEYBOARD\",\"reader\":false,\"access\":true,\"why\":\"its usage page 0x0001 is not a KX20's (0xff00)\"}")"
  [list_nothing_attached]="0 $(listing)"
  [nothing_attached]="1 $(failure disconnected false)"
  # A reader pulled while its write command is out: the mode is unknown.
  [pulled_write]="1 $(failure restore_failed true)"
  [b_beside_pulled]="0 $ok_b"
  [pulled_inventory]="1 $(failure hid_send_failed false)"
  [a_after_pull]="0 $ok_a"
  # Reader a killed mid-write, then moved to another port: a look-alike without a serial,
  # alone attached meanwhile, neither gets its mode nor settles its note; its own first run
  # at the new port puts its mode back; back at its old port later, nothing puts an old mode
  # over the one set meanwhile.
  [moved_killed]="137"
  [lookalike_after_move]="0 $ok_a"
  [moved_recovers]="0 $ok_a"
  [moved_back]="0 $ok_a"
  # A run of the earlier release at work on the reader (its lock held, its note live): this
  # release's run waits for it, then puts back the mode its note gives.
  [earlier_release]="0 $ok_a"
  # The user at the seat may not take that release's turn: it says so once, does not wait,
  # and leaves that release's note, which the next run that can puts back.
  [earlier_release_seat]="0 $ok_a"
  [after_upgrade]="0 $ok_a"
)
declare -A expected_state=(
  [after_stop]="ok mode=2 power=7 tag=$NEW_EPC"
  [after_kill]="ok mode=0 power=7 tag=$KILLED_EPC"
  [after_recovery]="ok mode=2 power=7 tag=$KILLED_EPC"
  [after_turns]="ok mode=2 power=7 tag=3000A0D2"
  [after_member_kill]="ok mode=0 power=7 tag=3000A0E0"
  [after_seat_recovery]="ok mode=2 power=7 tag=3000A0E0"
  [after_seat_kill]="ok mode=0 power=7 tag=3000A0E0"
  [after_member_run]="ok mode=0 power=7 tag=3000A0E0"
  [after_seat_own_recovery]="ok mode=2 power=7 tag=3000A0E0"
  [after_a_actions]="ok mode=2 power=9 tag=3000A001"
  [after_b_actions]="ok mode=2 power=11 tag=3000B001"
  [after_parallel_a]="ok mode=2 power=9 tag=3000A002"
  [after_parallel_b]="ok mode=2 power=11 tag=3000B002"
  # The reader went away as the write command came, so the tag kept its EPC.
  [after_pull]="ok mode=2 power=9 tag=3000A002"
  [after_moved_kill]="ok mode=0 power=9 tag=3000A00D"
  [after_lookalike]="ok mode=0 power=20 tag=$FIRST_EPC"
  [after_moved_recovery]="ok mode=2 power=9 tag=3000A00D"
  [after_moved_back]="ok mode=1 power=9 tag=3000A00D"
  [after_earlier_release]="ok mode=2 power=9 tag=3000A00D"
  [after_earlier_release_seat]="ok mode=0 power=9 tag=3000A00D"
  [after_upgrade]="ok mode=2 power=9 tag=3000A00D"
)
# Lines each run's standard error must hold (nodes written hidrawN).
hint='kx20: cannot open /dev/hidrawN: Permission denied; see "Access to the reader" in the README'
gone_line="kx20: the reader was disconnected"
readers_line="kx20: 2 readers are attached: /dev/hidrawN (serial $SERIAL_A, \"$PRODUCT\"), /dev/hidrawN (serial $SERIAL_B, \"$PRODUCT\"); choose one with KX20_READER"
not_product="kx20: not taken: /dev/hidrawN (serial $SERIAL_OTHER_PRODUCT, \"$PRODUCT\"): its product id 0xe011 is not a KX20's (0xe010)"
not_keyboard="kx20: not taken: /dev/hidrawN (serial $SERIAL_KEYBOARD, \"$PRODUCT\"): its usage page 0x0001 is not a KX20's (0xff00)"
restored="restored mode 2 left by an interrupted write"
declare -A expected_lines=(
  [identify]="KX20 HID input=64 output=64"
  [seat_recovers]="kx20 write journal: cannot remove 1 note of this reader from /var/lib/kx20 (Permission denied): it is harmless, since a noted mode is put back only on a reader found in the write mode; a run of an account that may write there removes it (for this account to be one, join the group plugdev (sudo usermod -aG plugdev \"\$USER\", then log in again))"$'\n'"$restored"
  [member_removes_the_note]="kx20: the reader is in mode 2, not the write mode 0, so mode 2 left by an interrupted write was put back or set since: the note is settled and the mode left as it is"
  [seat_killed]="kx20 write journal: cannot keep a record in /var/lib/kx20 (Permission denied): it is kept in /home/desk/.local/state/kx20, where only this account's runs look; runs of other accounts will not see it: to share the journal, join the group plugdev (sudo usermod -aG plugdev \"\$USER\", then log in again)"
  [seat_recovers_its_own]=$restored
  [recovering_identify]="restored mode 2 left by an interrupted write"
  [dropped_mid_exchange]=$gone_line
  [never_taken]="kx20: the reader took no report for 2 s: replug it"
  [no_rule_group]="IOHIDDeviceOpen status=0xe00002e2"$'\n'"$hint"
  [seat_only_group]=$hint
  [one_line_trigger_group]=$hint
  [shipped_trigger_other]=$hint
  [no_seat_desk]=$hint
  [two_unselected]=$readers_line
  [lookalikes_beside_two]=$readers_line
  [none_named]="kx20: no attached reader has serial NOSUCH1"$'\n'"kx20: not taken: /dev/hidrawN (serial $SERIAL_A, \"$PRODUCT\"): it is not the one KX20_READER=NOSUCH1 names"$'\n'"kx20: not taken: /dev/hidrawN (serial $SERIAL_B, \"$PRODUCT\"): it is not the one KX20_READER=NOSUCH1 names"$'\n'"$not_product"$'\n'"$not_keyboard"
  [only_lookalikes]=$not_product$'\n'$not_keyboard
  [nothing_attached]="kx20: no device of the reader's maker (USB vendor 0x1a86) is attached"
  [list_only_lookalikes]=${not_product/kx20:/kx20-list:}$'\n'${not_keyboard/kx20:/kx20-list:}
  [list_nothing_attached]="kx20-list: no device of the reader's maker (USB vendor 0x1a86) is attached"
  [pulled_write]=$gone_line
  [pulled_inventory]=$gone_line
  # The pulled write's own restore failed: its note says so.
  [a_after_pull]="restored mode 2 left by a restore that could not be confirmed"
  [moved_recovers]=$restored
  [earlier_release]=$restored
  [earlier_release_seat]="runs of kx20's earlier release and of this one are not serialized: cannot lock /run/kx20/location-0x01100000.lock: Permission denied: a run of that release still in flight is not waited for, and its notes are left; see \"Upgrades\" in the host guide"$'\n'"kx20 write journal: notes of this reader's identity left in /var/lib/kx20: 1 are kx20's earlier release's, whose turn this run could not take"
  [after_upgrade]=$restored
)
# What `ls -l` and getfacl show of the node: mode, owner, group, then the ACL's entries.
acl_of() {  # GROUP_ENTRY [USER_ENTRY]
  if [ -n "${2:-}" ]; then
    echo "user::rw-,user:desk:rw-,group::$1,mask::rw-,other::---"
  else
    echo "user::rw-,group::$1,other::---"
  fi
}
declare -A expected_access=(
  [no_rule]="crw------- root root $(acl_of ---)"
  [seat_only]="crw-rw---- root root $(acl_of --- desk)"
  # `ls -l` shows the group rw: those bits are the ACL's mask, while its group entry stays empty.
  [one_line_trigger]="crw-rw---- root plugdev $(acl_of --- desk)"
  [one_line_replug]="crw-rw---- root plugdev $(acl_of rw- desk)"
  [seat_only_again]="crw-rw---- root root $(acl_of --- desk)"
  [shipped_trigger]="crw-rw---- root plugdev $(acl_of rw- desk)"
  [shipped_no_seat]="crw-rw---- root plugdev $(acl_of rw-)"
  [two_a]="crw-rw---- root plugdev $(acl_of rw- desk)"
  [two_b]="crw-rw---- root plugdev $(acl_of rw- desk)"
)

# ---- processes, and their end on every path ----------------------------------------------

work=$(mktemp -d "${TMPDIR:-/tmp}/kx20-kernel.XXXXXX") || exit 1
declare -A sim_pid=() sim_in=() sim_out=()
qemu_pid=""
cleanup() {
  for pid in $qemu_pid "${sim_pid[@]}"; do
    kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

# ---- the initramfs --------------------------------------------------------------------------

# A dynamically linked program and every library it names, with the loader, at their places.
copy_with_libraries() {  # ROOT PROGRAM DESTINATION
  local library
  mkdir -p "$1$(dirname "$3")" && cp "$2" "$1$3" || return 1
  for library in $(ldd "$2" | grep -o '/[^ ]*'); do
    mkdir -p "$1$(dirname "$library")" && cp -L "$library" "$1$library" || return 1
  done
}

make_initramfs() {
  local root="$work/root" library
  mkdir -p "$root"/{bin,dev,proc,sys,tmp,run,modules,root,rules,etc/udev/rules.d,usr/lib/udev/rules.d,lib/systemd,var/lib}
  cp "$busybox" "$root/bin/busybox"
  cp "$tool" "$root/kx20"
  cp "$list" "$root/kx20-list"
  for module in $MODULES; do cp "$kernel_dir/$module.ko" "$root/modules/"; done
  echo "$MODULES" >"$root/modules/order"
  printf '%s\n' "$steps" >"$root/steps"
  echo "IDENTITY=$IDENTITY" >"$root/identity"

  # udevd is the multi-call udevadm started under its own name; the seat rules call /bin/udevadm.
  copy_with_libraries "$root" "$udevadm" /bin/udevadm || return 1
  ln -s /bin/udevadm "$root/lib/systemd/systemd-udevd"
  copy_with_libraries "$root" "$getfacl" /bin/getfacl || return 1
  copy_with_libraries "$root" "$setfacl" /usr/bin/setfacl || return 1
  # What a run of the earlier release held its turn with: a lock file of its own.
  copy_with_libraries "$root" "$flock" /bin/flock || return 1
  # udevd looks the rule's group up by name through NSS, which ldd does not name.
  library=$(ldconfig -p | sed -n 's/^[[:space:]]*libnss_files\.so\.2 (libc6,x86-64) => //p' | head -n 1)
  [ -n "$library" ] && mkdir -p "$root$(dirname "$library")" && cp -L "$library" "$root$library" || return 1
  cp "${seat_rules[@]}" "$root/usr/lib/udev/rules.d/"
  # The rules the access steps install: uaccess alone (the seat's user), the rule of one line
  # that adds the group plugdev, and the tree's own.
  local match='SUBSYSTEM=="hidraw", ATTRS{idVendor}=="1a86", ATTRS{idProduct}=="e010"'
  echo "$match, TAG+=\"uaccess\"" >"$root/rules/seat-only.rules"
  echo "$match, TAG+=\"uaccess\", GROUP=\"plugdev\", MODE=\"0660\"" >"$root/rules/one-line.rules"
  cp "$rule" "$root/rules/shipped.rules"

  cat >"$root/etc/passwd" <<EOF
root:x:0:0:root:/root:/bin/sh
desk:x:$SEAT_UID:$SEAT_UID:at the seat:/home/desk:/bin/sh
svc:x:1002:1002:in plugdev:/home/svc:/bin/sh
other:x:1003:1003:neither:/home/other:/bin/sh
EOF
  cat >"$root/etc/group" <<EOF
root:x:0:
plugdev:x:$PLUGDEV_GID:svc
desk:x:$SEAT_UID:
svc:x:1002:
other:x:1003:
EOF
  cat >"$root/init" <<'EOF'
#!/bin/busybox sh
/bin/busybox --install -s /bin
export PATH=/bin HOME=/root
. /identity
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs -o mode=0755 tmpfs /run
say() { echo "KX20_$*"; }
# Says what the host is to do, and waits until it has: it answers with a line on the console.
ask() { say "$@"; read -r _ </dev/console; }
for account in desk svc other; do
  mkdir -p "/home/$account" && chown "$account:$account" "/home/$account"
done
# The journal's folder as the package makes it.
mkdir -p /var/lib/kx20
chown root:plugdev /var/lib/kx20
chmod 2775 /var/lib/kx20
/lib/systemd/systemd-udevd --daemon >/dev/null 2>&1 || say "NOTE systemd-udevd did not start"
for module in $(cat /modules/order); do
  insmod "/modules/$module.ko" || say "NOTE insmod $module failed"
done
# Waits, up to 15 s, until udev has handled every event it has been sent (a miss fails the test).
settle() { udevadm settle --timeout=15 || say "NOTE still not settled after 15 s"; }
udevadm trigger --action=add --settle
settle
count() { c=0; for n in /sys/class/hidraw/hidraw*; do [ -e "$n" ] && [ -e "/dev/${n##*/}" ] && c=$((c + 1)); done; echo $c; }
# The kernel makes a node before it sends udev the node's event, so settling as soon as the node
# is there may come before udev has heard of it. udev's database holds an entry for each hidraw
# device it has taken in (c MAJOR:MINOR, written before its rules' programs run, which settling
# then waits for) and loses it once the device's removal is handled: these count the entries,
# and the nodes there that have one.
udev_entries() {
  major=$(awk '$2 == "hidraw" { print $1 }' /proc/devices)
  c=0; for e in /run/udev/data/c"$major":*; do [ -e "$e" ] && c=$((c + 1)); done; echo $c
}
udev_known() {
  c=0
  for n in /sys/class/hidraw/hidraw*; do
    [ -e "$n/dev" ] && [ -e "/run/udev/data/c$(cat "$n/dev")" ] && c=$((c + 1))
  done
  echo $c
}
node_of() {
  for n in /sys/class/hidraw/hidraw*; do
    grep -qx "HID_UNIQ=$1" "$n/device/uevent" 2>/dev/null && echo "/dev/${n##*/}"
  done
}
# Waits up to 15 s for N nodes, each taken in by udev and none gone still known to it, then for
# udev to have applied its rules to them.
await() {
  i=0 there=""
  while [ $i -lt 150 ]; do
    if [ "$(count)" = "$1" ]; then
      [ -n "$there" ] || there=$i
      if [ "$(udev_known)" = "$1" ] && [ "$(udev_entries)" = "$1" ]; then
        settle
        say "NOTE $1 nodes after $((there * 100)) ms, known to udev after $((i * 100)) ms"
        return
      fi
    fi
    sleep 0.1
    i=$((i + 1))
  done
  say "NOTE still not $1 nodes after 15 s ($(count) there, $(udev_known) of them and $(udev_entries) in all known to udev)"
}
account=root selection=""
choose_reader() {
  if [ -n "$selection" ]; then
    case "$selection" in node:*) KX20_READER=$(node_of "${selection#node:}") ;; *) KX20_READER=$selection ;; esac
    export KX20_READER
  else
    unset KX20_READER
  fi
}
# Runs the command as the account, with KX20_READER as the steps set it.
as_account() {
  choose_reader
  if [ "$account" = root ]; then "$@"; else su -s /bin/sh -c "$*" "$account"; fi
}
# The same in place of the calling shell (one in the background), so that its PID is the tool's.
exec_as_account() {
  choose_reader
  if [ "$account" = root ]; then exec "$@"; else exec su -s /bin/sh -c "exec $*" "$account"; fi
}
report() {  # NAME STATUS OUT STDERR_FILE
  say "RESULT $1 $2 $3"
  while read -r line; do say "STDERR $1 $line"; done <"$4"
}
now() { read -r t _ </proc/uptime; echo "$t"; }
# Two runs, the second S seconds after the first began, each as its account with its
# KX20_READER; results NAME_a and NAME_b, and when each began and ended.
side_by_side() {  # NAME S ACCOUNT_A READER_A REQUEST_A ACCOUNT_B READER_B REQUEST_B
  outer_account=$account outer_selection=$selection
  case "$2" in *:*) ask "MARK ${2%%:*} ${2#*:}" ;; esac
  for side in a b; do
    if [ $side = a ]; then account=$3 selection=$4 request=$5; else account=$6 selection=$7 request=$8; fi
    (
      begun=$(now)
      echo "$request" | as_account timeout 60 /kx20 >/tmp/out_$side 2>/tmp/stderr_$side
      echo "$? $begun $(now)" >/tmp/times_$side
    ) &
    eval "pid_$side=\$!"
    if [ $side = a ]; then
      case "$2" in
        *:*) ask "AWAIT ${2%%:*} ${2#*:}" ;;
        *) sleep "$2" ;;
      esac
    fi
  done
  wait "$pid_a"
  wait "$pid_b"
  account=$outer_account selection=$outer_selection
  for side in a b; do
    read -r status begun ended </tmp/times_$side
    report "${1}_$side" "$status" "$(cat /tmp/out_$side)" /tmp/stderr_$side
    say "TIMES ${1}_$side $begun $ended"
  done
}
while read -r kind name request; do
  case "$kind" in
    as) account=$name ;;
    reader) if [ "$name" = - ]; then selection=""; else selection=$name; fi ;;
    run)
      begun=$(now)
      out=$(echo "$request" | as_account timeout 30 /kx20 2>/tmp/stderr)
      status=$?
      ended=$(now)
      report "$name" "$status" "$out" /tmp/stderr
      say "NOTE $name took $(echo "$ended $begun" | awk '{ printf "%.2f", $1 - $2 }') s"
      ;;
    timed)
      echo "$request" >/tmp/request
      : >/tmp/out
      begun=$(now)
      exec_as_account /kx20 </tmp/request >/tmp/out 2>/tmp/stderr &
      pid=$!
      while [ ! -s /tmp/out ] && kill -0 "$pid" 2>/dev/null; do sleep 0.01; done
      line_at=$(now)
      wait "$pid"
      status=$?
      report "$name" "$status" "$(cat /tmp/out)" /tmp/stderr
      say "TIMES $name $begun $line_at $(now)"
      ;;
    list)
      begun=$(now)
      out=$(as_account timeout 30 /kx20-list </dev/null 2>/tmp/stderr)
      status=$?
      ended=$(now)
      report "$name" "$status" "$out" /tmp/stderr
      say "NOTE $name took $(echo "$ended $begun" | awk '{ printf "%.2f", $1 - $2 }') s"
      ;;
    stop)
      read -r signal sim command request <<ARGS
$request
ARGS
      echo "$request" >/tmp/request
      ask "MARK $sim $command"
      exec_as_account /kx20 </tmp/request >/tmp/out 2>/tmp/stderr &
      pid=$!
      ask "AWAIT $sim $command"
      kill -"$signal" "$pid"
      wait "$pid"
      status=$?
      report "$name" "$status" "$(cat /tmp/out)" /tmp/stderr
      ;;
    pair)
      read -r first second <<ARGS
$request
ARGS
      echo "$first" >/tmp/request_a
      echo "$second" >/tmp/request_b
      exec_as_account /kx20 </tmp/request_a >/tmp/out_a 2>/tmp/stderr_a &
      pid_a=$!
      exec_as_account /kx20 </tmp/request_b >/tmp/out_b 2>/tmp/stderr_b &
      pid_b=$!
      wait "$pid_a"
      status_a=$?
      wait "$pid_b"
      status_b=$?
      report "${name}_a" "$status_a" "$(cat /tmp/out_a)" /tmp/stderr_a
      report "${name}_b" "$status_b" "$(cat /tmp/out_b)" /tmp/stderr_b
      ;;
    overlap)
      read -r reader_a reader_b seconds first second <<ARGS
$request
ARGS
      side_by_side "$name" "$seconds" "$account" "$reader_a" "$first" "$account" "$reader_b" "$second"
      ;;
    turns)
      read -r account_a account_b seconds first second <<ARGS
$request
ARGS
      side_by_side "$name" "$seconds" "$account_a" "$selection" "$first" "$account_b" "$selection" "$second"
      ;;
    access)
      n=$(node_of "$request")
      [ -n "$n" ] || { say "ACCESS $name no node"; continue; }
      settle
      set -- $(ls -l "$n")
      say "ACCESS $name $1 $3 $4 $(getfacl -cp "$n" 2>/dev/null | grep . | paste -sd, -)"
      ;;
    rule)
      cp "/rules/$name.rules" /etc/udev/rules.d/70-kx20.rules
      udevadm control --reload-rules
      ;;
    trigger)
      udevadm trigger --subsystem-match=hidraw --action=change --settle
      settle
      ;;
    seat)
      if [ "$name" = none ]; then
        rm -rf /run/systemd/seats
      else
        mkdir -p /run/systemd/seats
        printf 'ACTIVE=c1\nACTIVE_UID=%s\n' "$name" >/run/systemd/seats/seat0
      fi
      ;;
    state) ask "STATE $name $request" ;;
    host) ask "HOST $name $request" ;;
    nodes) await "$name" ;;
    earlier)
      read -r seconds mode request <<ARGS
$request
ARGS
      mkdir -p /run/kx20 && chown root:plugdev /run/kx20 && chmod 2770 /run/kx20
      printf 'kx20 write journal 1\ndevice=%s\nmode=%s\n' "$IDENTITY" "$mode" >"/var/lib/kx20/$IDENTITY.journal"
      chmod 0664 "/var/lib/kx20/$IDENTITY.journal"
      ( begun=$(now); flock /run/kx20/location-0x01100000.lock sleep "$seconds"; echo "$begun $(now)" >/tmp/hold ) &
      hold=$!
      tries=0
      while [ ! -e /run/kx20/location-0x01100000.lock ] && [ "$tries" -lt 500 ]; do
        sleep 0.01
        tries=$((tries + 1))
      done
      begun=$(now)
      out=$(echo "$request" | as_account timeout 30 /kx20 2>/tmp/stderr)
      status=$?
      ended=$(now)
      wait "$hold"
      report "$name" "$status" "$out" /tmp/stderr
      say "TIMES ${name}_a $(cat /tmp/hold)"
      say "TIMES ${name}_b $begun $ended"
      rm -rf /run/kx20
      ;;
    descriptor)
      n=$(node_of "$name")
      say "NOTE ${n:-no node}: $(grep HID_ID "/sys/class/hidraw/${n##*/}/device/uevent")"
      say "NOTE report descriptor $(xxd -p "/sys/class/hidraw/${n##*/}/device/report_descriptor" | tr -d '\n')"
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

# ---- the simulators -----------------------------------------------------------------------

start_sim() {  # NAME OPTION...
  local name=$1 in out
  shift
  mkfifo "$work/$name.in" "$work/$name.out"
  exec {in}<>"$work/$name.in" {out}<>"$work/$name.out"
  sim_in[$name]=$in
  sim_out[$name]=$out
  timeout -k 5 "$SIM_LIMIT_S" "$sim" --usb "$work/$name.sock" --verbose "$@" \
    <"$work/$name.in" >"$work/$name.out" 2>"$work/$name.err" &
  sim_pid[$name]=$!
}

sim_line() {  # NAME
  local line
  IFS= read -r -t "$REPLY_LIMIT_S" line <&"${sim_out[$1]}" || return 1
  printf '%s' "$line"
}
last_reply=""
sim_command() {  # NAME COMMAND
  local reply
  echo "$2" >&"${sim_in[$1]}"
  reply=$(sim_line "$1") || reply="(no answer)"
  echo "host: sim $1: $2 -> $reply"
  last_reply=$reply
}

# How many lines of the simulator's log hold the text.
log_count() {  # NAME TEXT
  grep -c -- "$2" "$work/$1.err"
}
# Waits, up to REPLY_LIMIT_S, until the simulator's log holds the text on more than N lines.
await_log() {  # NAME TEXT N
  local deadline=$((SECONDS + REPLY_LIMIT_S))
  while [ "$(log_count "$1" "$2")" -le "$3" ]; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.01
  done
}
# The host has done what the guest asked (ask in the guest waits for this line).
answer_guest() {
  echo ok >&"$console"
}

# Two readers, a device of the maker with another product id, and one whose report
# descriptor is a keyboard's; each on its own port (its location 0x01P00000).
start_sim a --identity "$IDENTITY" --epc "$FIRST_EPC" --power 20 --mode 2 --serial "$SERIAL_A"
start_sim b --identity "$IDENTITY_B" --epc "$B_FIRST_EPC" --power 20 --mode 2 --serial "$SERIAL_B"
start_sim p --serial "$SERIAL_OTHER_PRODUCT" --usb-product-id e011
start_sim k --serial "$SERIAL_KEYBOARD" --usb-descriptor keyboard
# Reader a once it is moved to the fifth port: the same identity and serial, as a left it.
start_sim m --identity "$IDENTITY" --epc "$FIRST_EPC" --power 9 --mode 0 --serial "$SERIAL_A"
# A look-alike of reader a on the sixth port: its identity, no serial, in the write mode.
start_sim l --identity "$IDENTITY" --epc "$FIRST_EPC" --power 20 --mode 0
# On the seventh port a reader that takes its output reports by SET_REPORT, so that a report it never takes holds
# the kernel's write (QEMU ends an interrupt OUT transfer at once, taken or not).
start_sim h --identity "$IDENTITY" --serial "$SERIAL_H" --usb-output control
for name in a b p k m l h; do
  ready=$(sim_line "$name")
  [ "$ready" = "KX20_USB_SOCKET=$work/$name.sock" ] || {
    echo "FAILED: the simulator $name did not start: ${ready:-no output}"; cat "$work/$name.err"; exit 1; }
done
# Only reader a is plugged in at first, so the first scenarios see one reader as before.
for name in b p k m l h; do sim_command "$name" unplug; done
# Faults armed before the boot fire on the first occurrence of their command in the run:
# the first FastRead (inventory_retried) goes unanswered, so the tool must repeat it; the
# first ReadConfig (the mode read of `write`) comes back one frame byte per input report.
sim_command a "fault fastread noreply"
sim_command a "fault readconfig split"

# ---- the guest ------------------------------------------------------------------------------

started=${EPOCHREALTIME/./}
mkfifo "$work/serial" "$work/console"
# The host's answers to the guest, on the guest's console; held open here, so that QEMU's
# open of it does not wait for a writer.
exec {console}<>"$work/console"
usb_devices=()
port=1
for name in a b p k m l h; do
  usb_devices+=(-chardev "socket,id=$name,path=$work/$name.sock" -device "usb-redir,chardev=$name,bus=xhci.0,port=$port")
  port=$((port + 1))
done
timeout -k 5 "$QEMU_LIMIT_S" qemu-system-x86_64 -accel tcg -m 256M -smp 1 -nographic -no-reboot \
  -nic none -monitor none -serial stdio -kernel "$kernel_dir/vmlinuz" -initrd "$work/initrd.gz" \
  -append "console=ttyS0 loglevel=4 panic=-1" -device qemu-xhci,id=xhci,p2=7,p3=7 "${usb_devices[@]}" \
  <"$work/console" >"$work/serial" 2>&1 &
qemu_pid=$!

# Node numbers depend on the order of plugging: results and lines are compared with hidrawN.
normal() { sed 's|/dev/hidraw[0-9]*|/dev/hidrawN|g' <<<"$1"; }
declare -A got=() states=() lines=() access=() times=()
declare -a notes=()
finished=no waits_missed=0 marked=0
while IFS= read -r line; do
  line=${line%$'\r'}
  printf '%s\n' "$line" >>"$work/serial.log"
  case "$line" in
    *KX20_RESULT\ *)
      read -r _ name status result <<<"${line#*KX20_}"
      got[$name]=$(normal "$status${result:+ $result}")
      ;;
    *KX20_STDERR\ *)
      notes+=("${line#*KX20_}")
      read -r _ name text <<<"${line#*KX20_}"
      lines[$name]+=$(normal "$text")$'\n'
      ;;
    *KX20_ACCESS\ *)
      read -r _ name text <<<"${line#*KX20_}"
      access[$name]=$text
      notes+=("access $name: $text")
      ;;
    *KX20_TIMES\ *)
      read -r _ name text <<<"${line#*KX20_}"
      times[$name]=$text
      ;;
    *KX20_NOTE\ still\ not*) notes+=("${line#*KX20_NOTE }"); waits_missed=$((waits_missed + 1)) ;;
    *KX20_NOTE\ *) notes+=("${line#*KX20_NOTE }") ;;
    *KX20_STATE\ *)
      read -r _ name label <<<"${line#*KX20_}"
      sim_command "$name" state
      states[$label]=$last_reply
      answer_guest
      ;;
    *KX20_HOST\ *)
      read -r _ name wanted <<<"${line#*KX20_}"
      sim_command "$name" "$wanted"
      answer_guest
      ;;
    *KX20_MARK\ *)
      read -r _ name command <<<"${line#*KX20_}"
      marked=$(log_count "$name" "command $command ")
      answer_guest
      ;;
    *KX20_AWAIT\ *)
      read -r _ name command <<<"${line#*KX20_}"
      await_log "$name" "command $command " "$marked" || notes+=("simulator $name never logged command $command")
      answer_guest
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
while read -r kind name rest; do
  case "$kind" in
    run | stop | list | earlier | timed) check "$name" "${got[$name]:-}" "${expected[$name]}" ;;
    overlap | turns) for side in a b; do check "${name}_$side" "${got[${name}_$side]:-}" "${expected[${name}_$side]}"; done ;;
    state)
      read -r label _ <<<"$rest"
      [ -z "${expected_state[$label]:-}" ] || check "$label" "${states[$label]:-}" "${expected_state[$label]}"
      ;;
    access) check "access_$name" "${access[$name]:-}" "${expected_access[$name]}" ;;
  esac
done <<<"$steps"
for name in "${!expected_lines[@]}"; do
  while IFS= read -r wanted; do
    said=no
    while IFS= read -r text; do [ "$text" = "$wanted" ] && said=yes; done <<<"${lines[$name]:-}"
    check "said_$name" "$said: $wanted" "yes: $wanted"
  done <<<"${expected_lines[$name]}"
done
# Two writes at once on one reader (of one tag) take turns: the second finds the tag changed, so
# at most one succeeds (without faults, exactly one), the tag holds that one's EPC (or the EPC
# before both), and the mode is back.
check_one_write() {  # NAME EPC_BEFORE EPC_A EPC_B STATE_LABEL WANTED ("at most one ok", "one ok")
  local ok="" epc=$2 both="${got[${1}_a]:-} / ${got[${1}_b]:-}" counted
  [[ "${got[${1}_a]:-}" == "0 "* ]] && ok+=a epc=$3
  [[ "${got[${1}_b]:-}" == "0 "* ]] && ok+=b epc=$4
  case ${#ok} in 0) counted="none ok" ;; 1) counted="one ok" ;; *) counted="both ok" ;; esac
  [ "$6" = "at most one ok" ] && [ ${#ok} -le 1 ] && counted=$6
  check "$1" "$counted: $both" "$6: $both"
  check "$5" "${states[$5]:-}" "ok mode=2 power=7 tag=$epc"
}
check_one_write overlapping_writes "$KILLED_EPC" "$EPC_A" "$EPC_B" after_overlap "at most one ok"
check_one_write seat_double_click 3000A0D2 3000A0D3 3000A0D4 after_double_click "one ok"
# How two runs side by side lay in time: the condition over ba, ea, bb, eb (when a and b began
# and ended) holds, in the words given.
check_times() {  # CHECK NAME CONDITION WORDS
  local begun_a ended_a begun_b ended_b
  read -r begun_a ended_a <<<"${times[${2}_a]:-0 0}"
  read -r begun_b ended_b <<<"${times[${2}_b]:-0 0}"
  check "$1" "$(awk -v ba="$begun_a" -v ea="$ended_a" -v bb="$begun_b" -v eb="$ended_b" \
    "BEGIN { print ($3) ? \"$4\" : \"not so\" }"): a $begun_a-$ended_a, b $begun_b-$ended_b" \
    "$4: a $begun_a-$ended_a, b $begun_b-$ended_b"
}
# The member's write began while the seat user's held the reader, and went on once it ended.
check_times seat_and_member_turns seat_and_member "ba < bb && bb < ea && ea < eb" "b after a"
# Writes on two readers go on side by side: the one on b, started a second after the one on
# a (which holds a's lock throughout, its write command answered after 5 s), ends before it.
check_times parallel_writes_overlap parallel_writes "ba < bb && bb < eb && eb < ea" "b within a"
# The run began while the earlier release's run held its lock, and ended after it let go.
check_times earlier_release_waited earlier_release "ba < bb && bb < ea && ea < eb" "b after a"
# A report the reader never takes (its SET_REPORT never ends, and the kernel's write waits up to
# its 5 s USB_CTRL_SET_TIMEOUT): the line comes by the exchange's deadline, 2.0 s after the
# report went out (connecting and the drain before it take about 0.2 s here); the process ends
# only once the kernel's write gives up.
read -r begun line_at ended <<<"${times[never_taken]:-0 0 0}"
took=$(awk -v b="$begun" -v l="$line_at" -v e="$ended" 'BEGIN { printf "line %.2f s, end %.2f s", l - b, e - b }')
check never_taken_line "$(awk -v b="$begun" -v l="$line_at" 'BEGIN { print (l > b && l - b <= 3.2) ? "by the deadline" : "late" }'): $took" \
  "by the deadline: $took"
# With the lock on the reader's own node, every run that can open it takes its turn (the
# earlier release's lock the user at the seat may not take: that run says so).
unserialized=$(for name in "${!lines[@]}"; do
  [ "$name" = earlier_release_seat ] || grep -F 'not serialized' <<<"${lines[$name]}" | sed "s/^/$name: /"
done)
check every_run_serialized "${unserialized:-none}" none
# Every fault armed fired, in this order, on the reader and the command it was meant for.
fired() { sed -n 's/^.*: fault \([a-z]*\) \([a-z]*\)$/\1 \2/p' "$work/$1.err" | paste -sd, -; }
check faults_fired_a "$(fired a)" \
  "noreply fastread,split readconfig,drop fastread,delay fastread,delay writeepc,delay fastread,delay writeepc,delay writeepc,delay fastread,delay fastread,delay writeepc,drop writeepc,delay writeepc"
check faults_fired_b "$(fired b)" "drop fastread"
check faults_fired_h "$(fired h)" "hang identify,hang identify"
check node_waits "missed $waits_missed" "missed 0"
check guest_finished "$finished" yes
echo "$passed passed, $failed failed (QEMU ran $((elapsed_ms / 1000)).$(printf %03d $((elapsed_ms % 1000))) s, exit status $qemu_status)"
if [ "$failed" -ne 0 ]; then
  echo "---- serial console"; cat "$work/serial.log"
  for name in a b p k m h; do echo "---- simulator $name"; cat "$work/$name.err"; done
  exit 1
fi
exit 0
