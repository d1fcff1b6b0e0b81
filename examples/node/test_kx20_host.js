// The Node host example against kx20-sim, started as the README describes.
//
//   KX20_TOOL=build/kx20 KX20_SIM=build/kx20-sim node examples/node/test_kx20_host.js
'use strict';

const assert = require('assert/strict');
const { spawn } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const readline = require('readline');
const { Kx20, Kx20Error, Kx20NoResult } = require('./kx20_host');

const DEVICE = '000FA00102030BC0FF';
const FIRST_EPC = '300833B2DDD9014000000001';
const NEW_EPC = '300833B2DDD9014000000002';

// kx20-sim in a directory of the test's own, its console on pipes.
class Simulator {
  static async start(work, options) {
    const sim = new Simulator();
    sim.child = spawn(process.env.KX20_SIM, ['--dir', path.join(work, 'kx20'), ...options],
      { stdio: ['pipe', 'pipe', 'inherit'] });
    sim.lines = readline.createInterface({ input: sim.child.stdout })[Symbol.asyncIterator]();
    const first = await sim.line();
    if (!first.startsWith('KX20_SIM_DIR=')) {
      sim.stop();
      throw new Error(`kx20-sim did not start: ${first}`);
    }
    sim.dir = first.slice('KX20_SIM_DIR='.length);
    return sim;
  }

  async line() {
    let timer;
    const next = await Promise.race([
      this.lines.next(),
      new Promise((resolve) => { timer = setTimeout(() => resolve({ value: '' }), 10000); }),
    ]);
    clearTimeout(timer);
    return next.value || '';
  }

  command(line) {
    this.child.stdin.write(line + '\n');
    return this.line();
  }

  stop() {
    return new Promise((resolve) => {
      if (this.child.exitCode !== null || this.child.signalCode !== null) {
        resolve();
        return;
      }
      this.child.once('exit', resolve);
      this.child.kill('SIGTERM'); // by PID, never by name
    });
  }
}

// A program in the tool's place that misbehaves as the script says.
function fakeTool(work, name, script) {
  const file = path.join(work, name);
  fs.writeFileSync(file, `#!/bin/sh\nread request\n${script}\n`, { mode: 0o755 });
  return file;
}

// Each case with a simulator of its own.
async function withReader(body) {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'kx20-node-host.'));
  const sim = await Simulator.start(work, ['--mode', '2']);
  try {
    const env = { ...process.env, KX20_SIM_DIR: sim.dir, KX20_STATE_DIR: path.join(work, 'state') };
    const logged = [];
    await body(new Kx20(process.env.KX20_TOOL, env, (line) => logged.push(line)), sim, work, env, logged);
  } finally {
    await sim.stop();
    fs.rmSync(work, { recursive: true, force: true });
  }
}

const cases = {
  async identifyInventoryAndPower() {
    await withReader(async (reader) => {
      assert.equal((await reader.run({ action: 'identify' })).device, DEVICE);
      assert.equal(await reader.readTag(), FIRST_EPC);
      assert.equal((await reader.run({ action: 'set_power', device: DEVICE, power: '12' })).power, 12);
      assert.equal((await reader.run({ action: 'get_power', device: DEVICE })).power, 12);
    });
  },

  async aWriteIsReadBack() {
    await withReader(async (reader, sim) => {
      assert.equal(await reader.writeEpc(DEVICE, FIRST_EPC, NEW_EPC), NEW_EPC);
      assert.equal(await reader.readTag(), NEW_EPC);
      assert.equal(await sim.command('state'), `ok mode=2 power=20 tag=${NEW_EPC}`);
    });
  },

  async aRefusedWriteIsReadAgainAndNotRetriedBlindly() {
    await withReader(async (reader, sim) => {
      assert.equal(await sim.command('fault writeepc status 0'), 'ok');
      await assert.rejects(reader.writeEpc(DEVICE, FIRST_EPC, NEW_EPC), (error) => {
        assert.ok(error instanceof Kx20Error);
        assert.equal(error.code, 'write_failed');
        assert.equal(error.uncertain, true);
        assert.equal(error.found, FIRST_EPC); // not written: a retry is safe
        return true;
      });
    });
  },

  async aCancelledWriteGetsItsLineAndTheTagReadTellsTheRest() {
    await withReader(async (reader, sim) => {
      // The reader takes its time over the write; the deadline passes meanwhile:
      // SIGTERM, the mode goes back, the line comes, the tag is read again.
      assert.equal(await sim.command('fault writeepc delay 1900'), 'ok');
      let now;
      try {
        now = await reader.writeEpc(DEVICE, FIRST_EPC, NEW_EPC, 1.5);
      } catch (error) {
        // Stopped before the write command went out (a slow machine): nothing was written.
        assert.deepEqual([error.code, error.uncertain], ['interrupted', false]);
        now = FIRST_EPC;
      }
      assert.equal(await sim.command('state'), `ok mode=2 power=20 tag=${now}`);
    });
  },

  async aWriteThatEndsWithoutAReadableLineMayHaveHappened() {
    await withReader(async (reader, sim, work, env) => {
      const write = { action: 'write', device: DEVICE, expected: FIRST_EPC, epc: NEW_EPC };
      for (const [name, script, ended] of [['killed', 'kill -KILL $$', 'killed by SIGKILL'],
        ['garbled', "echo 'Segmentation fault'; exit 139", 'exit status 139']]) {
        const tool = new Kx20(fakeTool(work, name, script), env);
        await assert.rejects(tool.run(write), (error) => {
          assert.ok(error instanceof Kx20NoResult);
          assert.equal(error.code, null);
          assert.equal(error.uncertain, true); // so the tag is read before any retry
          assert.equal(error.ended, ended);
          return true;
        });
        await assert.rejects(tool.run({ action: 'inventory' }), (error) => error.uncertain === false);
      }
      assert.equal(await reader.readTag(), FIRST_EPC); // the host goes on
    });
  },

  // The tool's standard error is kept: logged line by line, and carried by the error.
  async aRequestTheToolRefuses() {
    const reason = 'kx20: "epc" is 2 characters long: an EPC is 4 to 124 hexadecimal digits, a multiple of 4';
    await withReader(async (reader, sim, work, env, logged) => {
      await assert.rejects(reader.run({ action: 'write', device: DEVICE, expected: FIRST_EPC, epc: '12' }),
        (error) => error.code === 'invalid_epc' && error.uncertain === false &&
          error.diagnostics === `KX20 HID input=64 output=64\n${reason}\n`);
      assert.deepEqual(logged, ['KX20 HID input=64 output=64', reason]);
    });
  },
};

(async () => {
  let failed = 0;
  for (const [name, run] of Object.entries(cases)) {
    try {
      await run();
      console.log(`ok ${name}`);
    } catch (error) {
      failed += 1;
      console.log(`FAILED ${name}: ${error.stack}`);
    }
  }
  process.exitCode = failed ? 1 : 0;
})();
