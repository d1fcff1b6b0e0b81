#!/usr/bin/env python3
"""A seeded fault campaign: random write transactions of kx20 against kx20-sim.

Each transaction gets a simulator of its own with a random starting mode, EPC
length and latency, one to three random faults (late-reply chains among them),
and may have its tag swapped at a random moment, a second write overlapping it,
a run that timed out just before it, a stop signal at a random moment, a stop
signal while the reader is slow to answer one command (delayed up to its
deadline), or SIGKILL at a random moment; after SIGKILL the faults left are
cleared and the next run of a random action, perhaps under another account
(when the campaign runs as root) and perhaps stopped while it puts the mode
back, must leave the reader in its starting mode. A second reader may share
the folder, with its own identity, the identity its name gives, or the same
identity as the first: a run on it never puts the first reader's mode onto it.
Some transactions run with the lock out of reach (a directory planted at its
place), with an identify started at a random moment of the write: a run that
cannot lock never changes a mode it did not change itself. The runs keep their
journal in the simulator's folder, as they do by default. After it, the
reader's true state (the simulator's `state`) and its log are checked against
the promise:

  - after an ok line the expected tag holds the new EPC;
  - with "uncertain":false nothing was written;
  - the reader's mode is back unless the error is "restore_failed";
  - "interrupted" never comes with the mode left changed;
  - no "restore_failed" comes with the mode back unless a fault touched a
    mode change or an exchange of the run went unanswered (its late answer may
    have come in for the restore's; the journal then puts the mode back);

and every run gives exactly one line of valid JSON (none only when SIGKILL
ended it), an exit status that matches the line (0 for ok, 1 for an error,
death by the signal for "interrupted"), a duration within the README's worst
case for its action, and a line within the README's stop bound of a stop signal.

Transaction i of a campaign with seed S uses seed S + i, so `--runs 1 --seed
S+i` replays it alone. The exit status is 1 when any violation was found.
"""

import argparse
import concurrent.futures
import json
import os
import random
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
from collections import Counter

# The scripts' one way of starting kx20-sim.
SIMULATOR_SH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "lib", "simulator.sh")
DEVICE = "000FA00102030BC0FF"
OTHER_DEVICE = "0A0B0C0D0E0F101112"
# Faults go mostly to the commands of the write's middle, where its checks are.
COMMANDS = ["identify", "readconfig"] + ["fastread", "writeconfig"] * 3 + ["writeepc"] * 2
STOP_SIGNALS = [signal.SIGTERM, signal.SIGINT, signal.SIGHUP]

# The README's worst-case durations in seconds (deadlines, retries, pauses and
# the extra exchanges after a timeout), what a pending note of a killed write
# adds (its recovery), the bound from a stop signal to the line, and what one
# run may wait for another.
WORST_CASE = {"identify": 6.3, "inventory": 27.8, "get_power": 6.3, "write": 50.6}
WORST_CASE_WITH_NOTE = {"identify": 19.8, "inventory": 41.3, "get_power": 19.8, "write": 64.1}
STOP_BOUND = {"identify": 2.1, "inventory": 2.1, "get_power": 2.1, "write": 9.5}
STOP_BOUND_WITH_NOTE = 17.6
LOCK_WAIT = 60.0
# Each command's own deadline in milliseconds, and the account of the other user.
DEADLINE_MS = {"identify": 2000, "readconfig": 2000, "writeconfig": 2000, "fastread": 2000, "writeepc": 7000}
OTHER_UID, READERS_GID = 4243, 4242
# What a loaded machine adds to a run beyond its waits.
SLACK = 2.0
SHOW_DETAILS = False


class Simulator:
    """One kx20-sim with its console on pipes and its log in a file; with a
    serial number, the runs against it name it in KX20_READER (another reader
    shares its folder)."""

    def __init__(self, sim_path, options, workdir, name="kx20", serial=None):
        self.dir = os.path.join(workdir, "devices")
        self.serial = serial
        self.lock_path = os.path.join(self.dir, name + ".sock.lock")
        # A note of this reader names its place, the socket's real path, with every byte but
        # letters, digits, '.', '-' and '_' as %XX; a serial follows it after '#'.
        place = os.path.realpath(os.path.join(self.dir, name + ".sock")).encode()
        self.note_place = "@" + "".join(chr(b) if re.fullmatch(rb"[A-Za-z0-9._-]", bytes([b])) else "%%%02X" % b
                                        for b in place)
        self.log_path = os.path.join(workdir, name + ".log")
        self._log = open(self.log_path, "w")
        self._console = threading.Lock()
        self._pending = b""
        serial_option = ["--serial", serial] if serial else []
        # Started as the scripts start it; bash becomes the simulator, so its PID is the simulator's.
        self.proc = subprocess.Popen(
            ["bash", "-c", '. "$0" && sim_exec "$@"', SIMULATOR_SH, sim_path, self.dir,
             "--name", name, "--verbose", *serial_option, *options],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self._log)
        ready = self._line(10)
        if ready != "KX20_SIM_DIR=" + self.dir:
            self.stop()
            raise RuntimeError("kx20-sim did not start: %r" % ready)
        if os.geteuid() == 0:
            # As /var/lib/kx20 belongs to plugdev: every account of the group
            # reaches the reader and its notes.
            os.chmod(workdir, 0o711)
            os.chown(self.dir, 0, READERS_GID)
            os.chmod(self.dir, 0o2770)
            socket_path = os.path.join(self.dir, name + ".sock")
            os.chown(socket_path, 0, READERS_GID)
            os.chmod(socket_path, 0o660)

    def _line(self, timeout):
        deadline = time.monotonic() + timeout
        while b"\n" not in self._pending:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.proc.stdout], [], [], left)[0]:
                return None
            chunk = os.read(self.proc.stdout.fileno(), 4096)
            if not chunk:
                return None
            self._pending += chunk
        line, self._pending = self._pending.split(b"\n", 1)
        return line.decode()

    def command(self, line):
        with self._console:
            self.proc.stdin.write((line + "\n").encode())
            self.proc.stdin.flush()
            return self._line(10)

    def state(self):
        """(mode, tag) as the reader holds them."""
        words = dict(w.split("=", 1) for w in self.command("state").split()[1:])
        return int(words["mode"]), words["tag"]

    def log(self):
        with open(self.log_path) as f:
            return f.read()

    def note_pending(self):
        return any(name.endswith(".journal") and (self.note_place + ".journal" in name or self.note_place + "#" in name)
                   for name in os.listdir(self.dir))

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self._log.close()


class Run:
    """One run of the tool, started now, optionally signalled at a moment or
    once the simulator's log shows a command of it arrive, perhaps under
    another account."""

    def __init__(self, tool, sim, request, action, stop=None, stop_at_command=None, other_account=False):
        self.request, self.action = request, action
        self.signal = None
        self.signalled_at = None
        self.note_pending = sim.note_pending()
        self.after_kill = False
        self.mode_after = None
        self.other_account = other_account
        env = dict(os.environ, KX20_SIM_DIR=sim.dir)
        env.pop("KX20_STATE_DIR", None)
        env.pop("KX20_READER", None)
        if sim.serial:
            env["KX20_READER"] = sim.serial
        account = {"user": OTHER_UID, "group": READERS_GID, "extra_groups": []} if other_account else {}
        log_at_start = sim.log()
        self.start = time.monotonic()
        self.proc = subprocess.Popen([tool], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=env, **account)
        # As a host does: the request goes in at once.
        self.proc.stdin.write((request + "\n").encode())
        self.proc.stdin.close()
        self.proc.stdin = None
        self._stopper = None
        # Set once the run is collected: no signal goes out after that.
        self._collected = threading.Event()
        if stop:
            delay, sig = stop
            self._stopper = threading.Thread(target=self._stop_later, args=(delay, sig))
            self._stopper.start()
        elif stop_at_command:
            command, offset, sig = stop_at_command
            self._stopper = threading.Thread(target=self._watch, args=(sim, log_at_start, command, offset, sig))
            self._stopper.start()

    def _catches_stop_signals(self):
        """Whether the tool has its handlers for the stop signals in (SigCgt of /proc/PID/status)."""
        try:
            with open("/proc/%d/status" % self.proc.pid) as status:
                caught = next(int(line.split()[1], 16) for line in status if line.startswith("SigCgt:"))
        except (OSError, StopIteration):
            return False
        return all(caught & (1 << (sig - 1)) for sig in STOP_SIGNALS)

    def _stop_later(self, delay, sig):
        # The moment counts from the tool's start, when it catches its stop signals: a
        # signal before that ends it without a line, as it would any program.
        while not self._catches_stop_signals():
            if self._collected.is_set() or self.proc.poll() is not None:
                return
            time.sleep(0.001)
        if not self._collected.wait(delay):
            self._send(sig)

    def _watch(self, sim, log_at_start, command, offset, sig):
        before = log_at_start.count("command " + command)
        while not self._collected.is_set() and self.proc.poll() is None:
            if sim.log().count("command " + command) > before:
                time.sleep(offset)
                self._send(sig)
                return
            time.sleep(0.005)

    def _send(self, sig):
        if self.proc.poll() is None:
            self.signal = sig
            self.signalled_at = time.monotonic()
            self.proc.send_signal(sig)

    def finish(self):
        try:
            out, err = self.proc.communicate(timeout=LOCK_WAIT + 70)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            out, err = self.proc.communicate()
        ended = time.monotonic()
        self._collected.set()
        if self._stopper:
            self._stopper.join()
        self.ended = ended
        self.duration = ended - self.start
        self.after_signal = ended - self.signalled_at if self.signalled_at is not None else None
        self.out, self.err = out.decode(errors="replace"), err.decode(errors="replace")
        self.status = self.proc.returncode
        self.result = None
        lines = self.out.splitlines()
        if len(lines) == 1:
            try:
                self.result = json.loads(lines[0])
            except ValueError:
                pass
        return self

    def outcome(self):
        if self.status == -signal.SIGKILL and self.signal == signal.SIGKILL:
            return "(killed by SIGKILL)"
        if self.result is None:
            return "no line" if not self.out else "bad line"
        return "ok" if self.result.get("ok") is True else str(self.result.get("error"))


def random_epc(rng):
    return "".join(rng.choice("0123456789ABCDEF") for _ in range(4 * rng.randint(1, 31)))


def random_faults(rng):
    faults = []
    for _ in range(rng.randint(1, 3)):
        command = rng.choice(COMMANDS)
        if rng.random() < 0.25:
            # A late-reply chain: two replies past the deadline, then one lost.
            late = 7200 if command == "writeepc" else 2200
            faults += ["fault %s delay %d" % (command, late + rng.randint(0, 800)),
                       "fault %s delay %d" % (command, late + rng.randint(0, 800)),
                       "fault %s noreply" % command]
            continue
        kind = rng.choice(["noreply", "lostreply", "status 0", "status 1", "status 5", "garbage", "split",
                           "delay %d" % rng.choice([200, 900, 1900, 2300, 2900]), "drop", "hang"])
        faults.append("fault %s %s %d" % (command, kind, rng.choice([1, 1, 2])))
    return faults


def plan(seed):
    rng = random.Random(seed)
    epcs = []
    while len(epcs) < 4:  # the tag's, and one new EPC for each write, all different
        epc = random_epc(rng)
        if epc not in epcs:
            epcs.append(epc)
    expected, news = epcs[0], epcs[1:]
    p = {
        "seed": seed,
        "mode": rng.randint(0, 2),
        "expected": expected,
        "epc": news[0],
        "second_epc": news[1],
        "next_epc": news[2],
        "latency": rng.choice([0, 0, 0, 20, 80, 150]),
        "faults": random_faults(rng),
        "swap": (rng.uniform(0.2, 4.0), random_epc(rng)) if rng.random() < 0.3 else None,
        "overlap": rng.uniform(0.0, 0.5) if rng.random() < 0.15 else None,
        "after_timeout": rng.random() < 0.15,
        "stop": (rng.uniform(0.05, 4.0), rng.choice(STOP_SIGNALS + [signal.SIGKILL] * 2)) if rng.random() < 0.3 else None,
        "next_action": rng.choice(["identify", "inventory", "get_power", "write"]),
        "slow": slow_stop(rng) if rng.random() < 0.25 else None,
        "recovery_stop": (rng.uniform(0.03, 0.5), rng.choice(STOP_SIGNALS)) if rng.random() < 0.4 else None,
        "other_account": rng.random() < 0.5,
        # A second reader in the same folder, written at the same time: runs name their reader. Its
        # identity is another, the one its name gives, or the first reader's.
        "beside": (rng.randint(0, 2), random_epc(rng), random_epc(rng), rng.uniform(0.0, 0.3),
                   rng.choice(["other", "by name", "same"]))
        if rng.random() < 0.15 else None,
        # No run can lock the reader, and an identify comes this long into the write.
        "unlockable": rng.uniform(0.1, 1.3) if rng.random() < 0.1 else None,
    }
    if p["unlockable"] is not None:
        # Alone with the write: nothing else of the transaction may change the mode.
        p.update(overlap=None, after_timeout=False, stop=None, slow=None, beside=None)
    return p


def slow_stop(rng):
    """A command the reader is slow to answer (up to its deadline), and a signal
    soon after it arrives."""
    command = rng.choice(sorted(DEADLINE_MS))
    delay = int(DEADLINE_MS[command] * rng.uniform(0.3, 0.97))
    return command, delay, rng.uniform(0.0, min(0.5, delay / 1000.0)), rng.choice(STOP_SIGNALS + [signal.SIGKILL])


def may_go_unanswered(p):
    """Whether an exchange of the transaction may time out or be lost: its late
    answer may then come in for a later one's, the restore's among them."""
    for fault in p["faults"]:
        words = fault.split()
        command, kind = words[1], words[2]
        if kind in ("noreply", "lostreply", "drop", "hang") or (kind == "delay" and int(words[3]) >= DEADLINE_MS[command] - 300):
            return True
    return False


def touches_a_mode_change(p, kinds=("noreply", "lostreply", "drop", "hang", "delay", "status")):
    return any(f.split()[1] == "writeconfig" and f.split()[2] in kinds for f in p["faults"])


def write_request(expected, epc, device=DEVICE):
    return json.dumps({"action": "write", "device": device, "expected": expected, "epc": epc},
                      separators=(",", ":"))


def tag_history(log, first_epc):
    """What the simulator's log tells of the tags: for every EPC written, the tag
    it went to (its number: 0 the first, one more per swap), that tag's EPC before,
    and whether the tag was swapped in after the last tag read before the write
    arrived (the reader's write command names no tag: nothing can catch that).
    Also every tag's EPC at the end."""
    current, epcs = 0, {0: first_epc}
    swapped_at, last_read, arrival = {0: -1}, -1, None
    writes = []
    for n, line in enumerate(log.splitlines()):
        body = line.split(": ", 1)[-1]
        if body.startswith("console tag "):
            current += 1
            epcs[current] = body.split()[2].upper()
            swapped_at[current] = n
        elif body.startswith("command fastread"):
            last_read = n
        elif body.startswith("command writeepc"):
            arrival = last_read
        elif body.startswith("tag written "):
            epc = body.split()[2]
            writes.append({"tag": current, "before": epcs.get(current), "epc": epc,
                           "race": swapped_at[current] > arrival})
            epcs[current] = epc
    return writes, epcs


def check(p, runs, start_mode, end_mode, log):
    violations = []
    writes, epcs = tag_history(log, p["expected"])
    restore_failed = False
    # A reader that acknowledges a mode change it did not make is believed: the
    # protocol has no other word for it.
    acknowledged_unmade = any(f.split()[1:4] == ["writeconfig", "status", "1"] for f in p["faults"])
    for run in runs:
        what = run.outcome()
        said_by_signal = run.signal is not None and run.status == -run.signal
        if run.signal == signal.SIGKILL and run.status == -signal.SIGKILL:
            continue  # killed: no line is owed, and the next run answers for the mode
        if run.result is None:
            violations.append("%s: %s (exit %s, signal %s): %r" % (run.action, what, run.status, run.signal, run.out))
            continue
        if what == "interrupted":
            if not said_by_signal:
                violations.append("interrupted, but exit %s after signal %s" % (run.status, run.signal))
            if run.mode_after is not None and run.mode_after != start_mode and not acknowledged_unmade:
                violations.append("interrupted, but the mode was left %d (%d at the start)" % (run.mode_after, start_mode))
        elif run.status != (0 if what == "ok" else 1):
            violations.append("%s line with exit status %s" % (what, run.status))
        if what == "restore_failed":
            restore_failed = True
            if (run.mode_after == start_mode and not touches_a_mode_change(p) and not may_go_unanswered(p)
                    and not p["after_timeout"]):
                violations.append("restore_failed, but the mode was back and nothing delayed or lost an answer")
        # A run that overlapped another may have waited for it to end.
        waited = max([other.duration for other in runs if other is not run and p["overlap"] is not None] or [0])
        worst = (WORST_CASE_WITH_NOTE if run.note_pending else WORST_CASE)[run.action]
        if run.duration > worst + SLACK + waited:
            violations.append("%s took %.1f s, more than %.1f s" % (what, run.duration, worst + SLACK + waited))
        if run.after_signal is not None:
            bound = STOP_BOUND_WITH_NOTE if run.note_pending else STOP_BOUND[run.action]
            if run.after_signal > bound + SLACK:
                violations.append("%s came %.1f s after the stop signal, more than %.1f s"
                                  % (what, run.after_signal, bound + SLACK))
        if run.action != "write":
            continue
        mine = [w for w in writes if w["epc"] == run.new_epc]
        uncertain = run.result.get("uncertain") is True
        if what == "ok":
            if not mine:
                violations.append("ok, but %s was never written" % run.new_epc)
            else:
                last = mine[-1]
                # The tag keeps the new EPC until a run that expected exactly it writes again.
                later = [w for w in writes[writes.index(last) + 1:] if w["tag"] == last["tag"]]
                held = later[0]["before"] if later else epcs[last["tag"]]
                if last["before"] != run.expected and not last["race"]:
                    violations.append("ok, but the tag written held %s, not the expected %s"
                                      % (last["before"], run.expected))
                elif held != run.new_epc:
                    violations.append("ok, but the tag held %s after it" % held)
        elif not uncertain and mine:
            violations.append("%s with uncertain:false, but %s was written" % (what, run.new_epc))
    killed = any(run.signal == signal.SIGKILL for run in runs)
    if (killed or not restore_failed) and end_mode != start_mode and not acknowledged_unmade:
        violations.append("mode %d at the end, %d at the start, and no restore_failed" % (end_mode, start_mode))
    # The killed run's last commands may keep the reader busy for seconds; with a
    # note pending, the first run waits for them and puts the mode back.
    after_kill = [run for run in runs if run.after_kill]
    if after_kill and after_kill[0].note_pending and after_kill[0].outcome() == "identify_failed":
        violations.append("the first run after the SIGKILL did not reach the reader to put its mode back")
    races = sum(1 for w in writes if w["race"] and w["before"] != p["expected"])
    return violations, races


def next_run(tool, sim, p, tag, attempt):
    """A run of the next action after a SIGKILL; the first one perhaps under
    another account, perhaps stopped while it puts the mode back."""
    action = p["next_action"]
    first = attempt == 0
    how = {"stop": p["recovery_stop"] if first else None,
           "other_account": first and p["other_account"] and os.geteuid() == 0}
    if action == "write" and tag != "none":
        epc = p["next_epc"][:-4] + "%04X" % attempt  # each attempt writes an EPC of its own
        run = Run(tool, sim, write_request(tag, epc), "write", **how)
        run.expected, run.new_epc = tag, epc
    elif action == "get_power":
        run = Run(tool, sim, '{"action":"get_power","device":"%s"}' % DEVICE, action, **how)
    else:
        action = "inventory" if action == "inventory" else "identify"
        run = Run(tool, sim, '{"action":"%s"}' % action, action, **how)
    run.after_kill = True
    return run.finish()


def identity_of(tool, sim):
    run = Run(tool, sim, '{"action":"identify"}', "identify").finish()
    if run.outcome() != "ok":
        raise RuntimeError("the second reader did not identify itself: %s" % run.outcome())
    return run.result["device"]


def other_reader_leaves_the_note(tool, sim, sim_b, beside_done):
    """After a write on the first reader was killed: a run on the second reader,
    whatever identity it has, neither puts the first one's mode onto it nor takes
    the first one's note for its own."""
    beside_done.join()
    noted = sim.note_pending()
    mode_b, _ = sim_b.state()
    changes = sim_b.log().count("command writeconfig")
    run = Run(tool, sim_b, '{"action":"identify"}', "identify").finish()
    violations = []
    if sim_b.state()[0] != mode_b or sim_b.log().count("command writeconfig") != changes:
        violations.append("a run on the other reader changed its mode after a write on this one was killed")
    if noted and not sim.note_pending():
        violations.append("a run on the other reader took the killed write's note")
    if "restored mode " in run.err:
        violations.append("a run on the other reader put back a mode: %r" % run.err)
    return violations


def unlocked_run_violations(run, log, start_mode):
    """A run that could not take the lock during a write: it says so, and changes
    no mode (only the write's own switch and restore reach the reader)."""
    violations = []
    if "kx20 runs are not serialized" not in run.err:
        violations.append("the run without the lock did not say so: %r" % run.err)
    switches = log.count("command writeconfig")
    if "restored mode " in run.err or switches > (0 if start_mode == 0 else 2):
        violations.append("the run without the lock changed a mode it did not change itself "
                          "(%d mode changes reached the reader)" % switches)
    return violations


def transaction(tool, sim_path, seed):
    p = plan(seed)
    workdir = tempfile.mkdtemp(prefix="kx20-campaign.")
    sim = sim_b = None
    try:
        sim = Simulator(sim_path, ["--mode", str(p["mode"]), "--epc", p["expected"],
                                   "--latency", str(p["latency"])], workdir, serial="DESK-A" if p["beside"] else None)
        violations = []
        if p["beside"]:
            mode_b, expected_b, _, _, identity_b = p["beside"]
            given = {"other": ["--identity", OTHER_DEVICE], "same": ["--identity", DEVICE], "by name": []}[identity_b]
            sim_b = Simulator(sim_path, ["--mode", str(mode_b), "--epc", expected_b, *given], workdir, name="b",
                              serial="DESK-B")
            device_b = given[1] if given else identity_of(tool, sim_b)
            if identity_b == "by name" and device_b == DEVICE:
                violations.append("the second simulator, without --identity, has the first one's identity")
        runs = []
        bystander = None
        if p["unlockable"] is not None:
            os.mkdir(sim.lock_path)  # no run can lock the reader
        if p["after_timeout"]:
            # A run whose last tag read is answered only after it has ended.
            for fault in ["fault fastread noreply 2", "fault fastread delay 2500"]:
                sim.command(fault)
            before = Run(tool, sim, '{"action":"inventory"}', "inventory").finish()
            before.mode_after = sim.state()[0]
            runs.append(before)
        slow = p["slow"] if not p["stop"] else None
        faults = (["fault %s delay %d" % slow[:2]] if slow else []) + p["faults"]
        for fault in faults:
            if sim.command(fault) != "ok":
                raise RuntimeError("refused: " + fault)
        start_mode, _ = sim.state()
        main = Run(tool, sim, write_request(p["expected"], p["epc"]), "write", p["stop"],
                   stop_at_command=(slow[0], slow[2], slow[3]) if slow else None)
        main.expected, main.new_epc = p["expected"], p["epc"]
        if p["unlockable"] is not None:
            time.sleep(p["unlockable"])
            bystander = Run(tool, sim, '{"action":"identify"}', "identify").finish()
            runs.append(bystander)
        beside = None
        if sim_b:
            _, expected_b, epc_b, delay, _ = p["beside"]
            start_mode_b, _ = sim_b.state()
            time.sleep(delay)
            beside = Run(tool, sim_b, write_request(expected_b, epc_b, device_b), "write")
            beside.expected, beside.new_epc = expected_b, epc_b
            # Collected at once, so that its end is seen when it comes.
            beside_done = threading.Thread(target=beside.finish)
            beside_done.start()
        second = None
        timers = []
        if p["overlap"] is not None:
            time.sleep(p["overlap"])
            second = Run(tool, sim, write_request(p["expected"], p["second_epc"]), "write")
            second.expected, second.new_epc = p["expected"], p["second_epc"]
        if p["swap"]:
            delay, epc = p["swap"]
            timers.append(threading.Timer(delay, sim.command, ("tag " + epc,)))
            timers[-1].start()
        runs.append(main.finish())
        main.mode_after = sim.state()[0] if second is None else None
        if second:
            runs.append(second.finish())
        for timer in timers:
            timer.join()
        if main.signal == signal.SIGKILL:
            if sim_b:
                violations += other_reader_leaves_the_note(tool, sim, sim_b, beside_done)
            # Nothing caught it: the next run that reaches the reader, whatever its
            # action, puts the mode back. A reader still answering the killed run's
            # late commands holds back the answer to the next Identify.
            sim.command("fault clear")
            for attempt in range(5):
                _, tag = sim.state()
                runs.append(next_run(tool, sim, p, tag, attempt))
                runs[-1].mode_after = sim.state()[0]
                if runs[-1].outcome() != "identify_failed":
                    break
        end_mode, _ = sim.state()
        found, races = check(p, runs, start_mode, end_mode, sim.log())
        violations += found
        if bystander:
            violations += unlocked_run_violations(bystander, sim.log(), start_mode)
        if beside:
            # The other reader's run, checked against its own reader alone: nothing was done to it.
            beside_done.join()
            beside.mode_after = sim_b.state()[0]
            quiet = dict(p, faults=[], after_timeout=False, overlap=None, expected=p["beside"][1])
            beside_violations, _ = check(quiet, [beside], start_mode_b, sim_b.state()[0], sim_b.log())
            violations += ["on the other reader: " + v for v in beside_violations]
            if beside.outcome() != "ok":
                violations.append("on the other reader, untouched: %s" % beside.outcome())
            # Readers have locks of their own: a run on one never waits for a run on the other.
            if main.ended - beside.start > 4.0 and beside.ended > main.ended:
                violations.append("the run on the other reader waited for this one (%.1f s)" % beside.duration)
        if violations and SHOW_DETAILS:
            for run in runs:
                print("run %s: %.2f s, exit %s, signal %s\n  out: %s  err: %s" % (
                    run.action, run.duration, run.status, run.signal, run.out, run.err.replace("\n", "\n       ")))
            print("simulator log:\n" + sim.log())
        recovered = sum(1 for r in runs if "restored mode " in r.err)
        return {"seed": seed, "outcomes": [r.outcome() for r in runs if r is main or r is second],
                "beside": [beside.outcome()] if beside else [],
                "unlockable": [bystander.outcome()] if bystander else [],
                "after_kill": [r.outcome() + (" (other account)" if r.other_account else "") +
                               (" (stopped)" if r.signal else "") for r in runs if r.after_kill][:1],
                "violations": violations, "races": races, "recovered": recovered, "plan": p}
    except Exception as error:  # a campaign that cannot run a transaction says so
        return {"seed": seed, "outcomes": [], "violations": ["campaign error: %s" % error], "races": 0,
                "recovered": 0, "after_kill": [], "beside": [], "unlockable": [], "plan": p}
    finally:
        for simulator in (sim, sim_b):
            if simulator:
                simulator.stop()
        shutil.rmtree(workdir, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tool", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--runs", type=int, default=100)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--jobs", type=int, default=8)
    parser.add_argument("--details", action="store_true", help="print the runs and the simulator's log of a violation")
    args = parser.parse_args()
    global SHOW_DETAILS
    SHOW_DETAILS = args.details

    reachable = None
    if os.geteuid() == 0:
        # The build may lie where the other account cannot reach it (under /root): all runs use a copy.
        reachable = tempfile.mkdtemp(prefix="kx20-campaign-tool.")
        os.chmod(reachable, 0o755)
        args.tool = shutil.copy2(args.tool, os.path.join(reachable, "kx20"))
    try:
        started = time.monotonic()
        results = []
        with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
            futures = [pool.submit(transaction, args.tool, args.sim, args.seed + i) for i in range(args.runs)]
            for future in concurrent.futures.as_completed(futures):
                results.append(future.result())
        results.sort(key=lambda r: r["seed"])
    finally:
        if reachable:
            shutil.rmtree(reachable, ignore_errors=True)

    outcomes = Counter(o for r in results for o in r["outcomes"])
    bad = [r for r in results if r["violations"]]
    print("kx20 campaign: %d transactions (seeds %d to %d), %d write runs, %.0f s"
          % (args.runs, args.seed, args.seed + args.runs - 1, sum(outcomes.values()), time.monotonic() - started))
    for outcome, count in sorted(outcomes.items(), key=lambda item: (-item[1], item[0])):
        print("  %-22s %d" % (outcome, count))
    beside = Counter(o for r in results for o in r["beside"])
    if beside:
        print("  writes on a second reader at the same time: %s" % ", ".join(
            "%s %d" % item for item in sorted(beside.items(), key=lambda item: (-item[1], item[0]))))
    unlockable = Counter(o for r in results for o in r["unlockable"])
    if unlockable:
        changed = sum(1 for r in results if r["unlockable"] and any("without the lock" in v for v in r["violations"]))
        print("  identify runs that could not lock, during a write: %d (%s), %d changed a mode" % (
            sum(unlockable.values()),
            ", ".join("%s %d" % item for item in sorted(unlockable.items(), key=lambda item: (-item[1], item[0]))),
            changed))
    after_kill = Counter(o for r in results for o in r["after_kill"])
    if after_kill:
        print("  the first run after a SIGKILL:")
        for outcome, count in sorted(after_kill.items(), key=lambda item: (-item[1], item[0])):
            print("    %-34s %d" % (outcome, count))
    recovered = sum(r["recovered"] for r in results)
    if recovered:
        print("  modes put back from the journal by the run after one killed: %d" % recovered)
    races = sum(r["races"] for r in results)
    if races:
        print("  tag swapped between the last tag read and the write command (the command names no tag): %d" % races)
    for r in bad:
        print("VIOLATION seed %d (replay: --runs 1 --seed %d): %s" % (r["seed"], r["seed"], "; ".join(r["violations"])))
        print("  plan: %s" % json.dumps(r["plan"]))
    print("%d violations" % len(bad))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
