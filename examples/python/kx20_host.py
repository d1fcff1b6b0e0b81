"""Running kx20 from a Python host: one action at a time, each with its deadline.

Copy what you need. Standard library only.

    from kx20_host import Kx20
    reader = Kx20("kx20")                         # the tool's path
    print(reader.run({"action": "identify"}))     # the result line, as a dict
    reader.write_epc(device, expected, new_epc)   # a write that never retries blindly

The tool is started with subprocess.Popen and stopped on the deadline with
terminate() (SIGTERM): it then puts the reader's mode back and still writes its
line. subprocess.run(..., timeout=...) would send SIGKILL, which leaves no line
and the reader's mode for the next run to put back.

Its standard error holds the run's only diagnostics (which reader it saw, why
none was taken, a mode it put back): each line goes to the logger "kx20", and
an error carries them in `diagnostics`.
"""

import json
import logging
import signal
import subprocess

LOG = logging.getLogger("kx20")

# The host guide's worst case of each action in seconds, the recovery of a killed
# write included (a host cannot know whether one is pending), and the bound
# from a stop signal to the line; what a run may wait for another one to
# finish with the reader; and what a busy machine adds to a bound.
WORST_CASE = {"identify": 19.8, "inventory": 41.3, "get_power": 19.8, "set_power": 24.1, "write": 64.1}
STOP_BOUND = {"identify": 17.6, "inventory": 17.6, "get_power": 17.6, "set_power": 17.6, "write": 17.6}
LOCK_WAIT = 60.0
SLACK = 1.0

# What the host should do about each error code.
ADVICE = {
    "invalid_request": "fix the request",
    "disconnected": "plug the reader in; check KX20_READER (kx20-list shows the readers)",
    "multiple_readers": "name one reader with KX20_READER, as kx20-list shows it",
    "hid_open_failed": "check access to the reader, or wait for the other program using it",
    "invalid_hid_descriptor": "replug; the device may not be a KX20",
    "hid_send_failed": "replug the reader and retry",
    "identify_failed": "retry; replug if it persists",
    "invalid_epc": "fix the EPCs or the reader identity of the request",
    "tag_changed": "check which reader and tag are present",
    "read_config_failed": "retry; if it persists, set the reader's mode back to 0, 1 or 2 with the software that changed it",
    "set_config_failed": "retry",
    "write_failed": "read the tag, then retry",
    "verify_failed": "read the tag, keep it still, retry",
    "restore_failed": "retry any request (the next run that takes the reader's turn puts the mode back); replug if it persists",
    "reader_changed": "check the device of the request",
    "invalid_power": "use a level from 0 to 17",
    "power_read_failed": "retry",
    "power_write_failed": "retry; read the level with get_power",
    "power_verify_failed": "read the level with get_power; retry",
    "read_timeout": "retry; replug if it persists",
    "no_tag": "put a tag on the reader",
    "invalid_inventory": "retry; try another tag",
    "interrupted": "the run was cancelled; read the tag if uncertain",
}


class Kx20Error(Exception):
    """An error line: its code, whether the write may have happened, what to do,
    and what the tool said on standard error."""

    def __init__(self, code, uncertain, message=None, diagnostics=""):
        super().__init__(message or "%s (%s)" % (code, ADVICE.get(code, "unexpected failure")))
        self.code = code
        self.uncertain = uncertain
        self.diagnostics = diagnostics


class Kx20NoResult(Kx20Error):
    """The tool ended without a line that could be read: someone killed it
    (SIGKILL, the OOM killer), it crashed, or it printed something else. Its
    code is None; `ended` says how it ended. A write may have happened."""

    def __init__(self, action, returncode, what, diagnostics=""):
        self.ended = "killed by signal %d" % -returncode if returncode < 0 else "exit status %d" % returncode
        super().__init__(None, action == "write", "%s from kx20 (%s)" % (what, self.ended), diagnostics)


class Kx20:
    def __init__(self, tool="kx20", env=None):
        self.tool = tool
        self.env = env

    def run(self, request, deadline=None):
        """Runs one request; returns the success line as a dict or raises Kx20Error."""
        action = request.get("action", "")
        if deadline is None:
            deadline = WORST_CASE.get(action, max(WORST_CASE.values())) + LOCK_WAIT
        after_stop = STOP_BOUND.get(action, max(STOP_BOUND.values())) + SLACK
        with subprocess.Popen([self.tool], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, env=self.env) as process:
            try:
                out, err = process.communicate(json.dumps(request, separators=(",", ":")).encode() + b"\n",
                                               timeout=deadline)
            except subprocess.TimeoutExpired:
                process.send_signal(signal.SIGTERM)  # the tool stops at a safe point and answers
                try:
                    out, err = process.communicate(timeout=after_stop)
                except subprocess.TimeoutExpired:
                    process.kill()
                    out, err = process.communicate()
        diagnostics = err.decode(errors="replace")
        for said in diagnostics.splitlines():
            LOG.info("%s", said)
        lines = out.decode(errors="replace").splitlines()
        try:
            result = json.loads(lines[0])
            if not isinstance(result, dict):
                raise ValueError("not an object")
        except (IndexError, ValueError):
            raise Kx20NoResult(action, process.returncode, "an unreadable line" if lines else "no line",
                               diagnostics) from None
        if result.get("ok") is True:
            return result
        raise Kx20Error(result.get("error", "unexpected"), result.get("uncertain") is True, None, diagnostics)

    def read_tag(self):
        """The EPC of the tag in the field, or None when there is none."""
        try:
            return self.run({"action": "inventory"})["epc"]
        except Kx20Error as error:
            if error.code == "no_tag":
                return None
            raise

    def write_epc(self, device, expected, new_epc, deadline=None):
        """Writes new_epc to the tag holding expected. After an uncertain failure
        (or a run that ended without its line) it reads the tag again: the EPC
        found tells whether the write took; it never retries blindly. Returns the
        EPC the tag holds now."""
        request = {"action": "write", "device": device, "expected": expected, "epc": new_epc}
        try:
            return self.run(request, deadline)["epc"]
        except Kx20Error as error:
            if not error.uncertain:
                raise  # nothing was written
            found = self.read_tag()
            if found == new_epc:
                return found  # the write took even though its confirmation did not come back
            error.found = found  # the old EPC: nothing was written; another: see the host guide before any write
            raise error
