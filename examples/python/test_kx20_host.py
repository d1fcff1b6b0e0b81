"""The Python host example against kx20-sim, started as the README describes.

    KX20_TOOL=build/kx20 KX20_SIM=build/kx20-sim python3 -m unittest examples/python/test_kx20_host.py
"""

import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kx20_host import Kx20, Kx20Error, Kx20NoResult  # noqa: E402

DEVICE = "000FA00102030BC0FF"
FIRST_EPC = "300833B2DDD9014000000001"
NEW_EPC = "300833B2DDD9014000000002"


class Simulator:
    """kx20-sim in a directory of the test's own, its console on pipes."""

    def __init__(self, work, *options):
        self.proc = subprocess.Popen([os.environ["KX20_SIM"], "--dir", os.path.join(work, "kx20"), *options],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        first = self.line()
        if not first.startswith("KX20_SIM_DIR="):
            self.stop()
            raise RuntimeError("kx20-sim did not start: %r" % first)
        self.dir = first.split("=", 1)[1]

    def line(self):
        ready, _, _ = select.select([self.proc.stdout], [], [], 10)
        return self.proc.stdout.readline().rstrip("\n") if ready else ""

    def command(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        return self.line()

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)  # by PID, never by name
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdin.close()
        self.proc.stdout.close()


class HostExample(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="kx20-python-host.")
        self.sim = Simulator(self.work, "--mode", "2")
        env = dict(os.environ, KX20_SIM_DIR=self.sim.dir, KX20_STATE_DIR=os.path.join(self.work, "state"))
        self.reader = Kx20(os.environ["KX20_TOOL"], env)

    def tearDown(self):
        self.sim.stop()
        shutil.rmtree(self.work, ignore_errors=True)

    def test_identify_inventory_and_power(self):
        self.assertEqual(self.reader.run({"action": "identify"})["device"], DEVICE)
        self.assertEqual(self.reader.read_tag(), FIRST_EPC)
        self.assertEqual(self.reader.run({"action": "set_power", "device": DEVICE, "power": "12"})["power"], 12)
        self.assertEqual(self.reader.run({"action": "get_power", "device": DEVICE})["power"], 12)

    def test_a_write_is_read_back(self):
        self.assertEqual(self.reader.write_epc(DEVICE, FIRST_EPC, NEW_EPC), NEW_EPC)
        self.assertEqual(self.reader.read_tag(), NEW_EPC)
        self.assertEqual(self.sim.command("state"), "ok mode=2 power=20 tag=" + NEW_EPC)

    def test_a_refused_write_is_read_again_and_not_retried_blindly(self):
        self.assertEqual(self.sim.command("fault writeepc status 0"), "ok")
        with self.assertRaises(Kx20Error) as raised:
            self.reader.write_epc(DEVICE, FIRST_EPC, NEW_EPC)
        self.assertEqual(raised.exception.code, "write_failed")
        self.assertTrue(raised.exception.uncertain)
        self.assertEqual(raised.exception.found, FIRST_EPC)  # not written: a retry is safe

    def test_a_cancelled_write_gets_its_line_and_the_tag_read_tells_the_rest(self):
        # The reader takes its time over the write; the deadline passes meanwhile:
        # SIGTERM, the mode goes back, the line comes, the tag is read again.
        self.assertEqual(self.sim.command("fault writeepc delay 1900"), "ok")
        try:
            now = self.reader.write_epc(DEVICE, FIRST_EPC, NEW_EPC, deadline=1.5)
        except Kx20Error as error:
            # Stopped before the write command went out (a slow machine): nothing was written.
            self.assertEqual((error.code, error.uncertain), ("interrupted", False))
            now = FIRST_EPC
        self.assertEqual(self.sim.command("state"), "ok mode=2 power=20 tag=" + now)

    def fake_tool(self, name, script):
        """A program in the tool's place that misbehaves as the script says."""
        path = os.path.join(self.work, name)
        with open(path, "w") as f:
            f.write("#!/bin/sh\nread request\n" + script + "\n")
        os.chmod(path, 0o755)
        return Kx20(path, self.reader.env)

    def test_a_write_that_ends_without_a_readable_line_may_have_happened(self):
        for name, script, ended in [("killed", "kill -KILL $$", "killed by signal 9"),
                                    ("garbled", "echo 'Segmentation fault'; exit 139", "exit status 139")]:
            with self.subTest(name):
                with self.assertRaises(Kx20NoResult) as raised:
                    self.fake_tool(name, script).run(
                        {"action": "write", "device": DEVICE, "expected": FIRST_EPC, "epc": NEW_EPC})
                self.assertTrue(raised.exception.uncertain)  # so the tag is read before any retry
                self.assertIsNone(raised.exception.code)
                self.assertEqual(raised.exception.ended, ended)
                with self.assertRaises(Kx20NoResult) as raised:
                    self.fake_tool(name, script).run({"action": "inventory"})
                self.assertFalse(raised.exception.uncertain)
        # The host goes on: the real tool still answers.
        self.assertEqual(self.reader.read_tag(), FIRST_EPC)

    def test_a_request_the_tool_refuses_with_its_diagnostics_kept(self):
        with self.assertLogs("kx20", "INFO") as logged, self.assertRaises(Kx20Error) as raised:
            self.reader.run({"action": "write", "device": DEVICE, "expected": FIRST_EPC, "epc": "12"})
        self.assertEqual(raised.exception.code, "invalid_epc")
        self.assertFalse(raised.exception.uncertain)
        reason = 'kx20: "epc" is 2 characters long: an EPC is 4 to 124 hexadecimal digits, a multiple of 4'
        self.assertEqual(raised.exception.diagnostics, "KX20 HID input=64 output=64\n" + reason + "\n")
        self.assertEqual(logged.output, ["INFO:kx20:KX20 HID input=64 output=64", "INFO:kx20:" + reason])


if __name__ == "__main__":
    unittest.main()
