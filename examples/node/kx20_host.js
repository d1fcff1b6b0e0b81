// Running kx20 from a Node host: one action at a time, each with its deadline.
// Copy what you need. Standard library only; runs on Node 18 and later.
//
//   const { Kx20 } = require('./kx20_host');
//   const reader = new Kx20('kx20');                 // the tool's path
//   const line = await reader.run({ action: 'identify' });
//   await reader.writeEpc(device, expected, newEpc); // a write that never retries blindly
//
// On the deadline the tool is sent SIGTERM: it puts the reader's mode back and
// still writes its line. SIGKILL (child.kill('SIGKILL'), or a timeout option
// that sends it) leaves no line and the mode for the next run to put back.
//
// Its standard error holds the run's only diagnostics (which reader it saw,
// why none was taken, a mode it put back): each line goes to the log function
// (console.warn unless another is given), and an error carries them in
// `diagnostics`.
'use strict';

const { spawn } = require('child_process');

// The host guide's worst case of each action in seconds, the recovery of a killed
// write included (a host cannot know whether one is pending), and the bound
// from a stop signal to the line; what a run may wait for another one to
// finish with the reader; and what a busy machine adds to a bound.
const WORST_CASE = { identify: 19.8, inventory: 41.3, get_power: 19.8, set_power: 24.1, write: 64.1 };
const STOP_BOUND = { identify: 17.6, inventory: 17.6, get_power: 17.6, set_power: 17.6, write: 17.6 };
const LOCK_WAIT = 60;
const SLACK = 1;

// What the host should do about each error code.
const ADVICE = {
  invalid_request: 'fix the request',
  disconnected: 'plug the reader in; check KX20_READER (kx20-list shows the readers)',
  multiple_readers: 'name one reader with KX20_READER, as kx20-list shows it',
  hid_open_failed: 'check access to the reader, or wait for the other program using it',
  invalid_hid_descriptor: 'replug; the device may not be a KX20',
  hid_send_failed: 'replug the reader and retry',
  identify_failed: 'retry; replug if it persists',
  invalid_epc: 'fix the EPCs or the reader identity of the request',
  tag_changed: 'check which reader and tag are present',
  read_config_failed: "retry; if it persists, set the reader's mode back to 0, 1 or 2 with the software that changed it",
  set_config_failed: 'retry',
  write_failed: 'read the tag, then retry',
  verify_failed: 'read the tag, keep it still, retry',
  restore_failed: "retry any request (the next run that takes the reader's turn puts the mode back); replug if it persists",
  reader_changed: 'check the device of the request',
  invalid_power: 'use a level from 0 to 17',
  power_read_failed: 'retry',
  power_write_failed: 'retry; read the level with get_power',
  power_verify_failed: 'read the level with get_power; retry',
  read_timeout: 'retry; replug if it persists',
  no_tag: 'put a tag on the reader',
  invalid_inventory: 'retry; try another tag',
  interrupted: 'the run was cancelled; read the tag if uncertain',
};

// An error line: its code, whether the write may have happened, what to do,
// and what the tool said on standard error.
class Kx20Error extends Error {
  constructor(code, uncertain, message, diagnostics = '') {
    super(message || `${code} (${ADVICE[code] || 'unexpected failure'})`);
    this.code = code;
    this.uncertain = uncertain;
    this.diagnostics = diagnostics;
  }
}

// The tool ended without a line that could be read: someone killed it
// (SIGKILL, the OOM killer), it crashed, or it printed something else. Its
// code is null; `ended` says how it ended. A write may have happened.
class Kx20NoResult extends Kx20Error {
  constructor(action, exitCode, signal, what, diagnostics) {
    const ended = signal ? `killed by ${signal}` : `exit status ${exitCode}`;
    super(null, action === 'write', `${what} from kx20 (${ended})`, diagnostics);
    this.ended = ended;
  }
}

// The result line as an object, or null when it is not one.
function parseLine(line) {
  try {
    const result = JSON.parse(line);
    return result !== null && typeof result === 'object' && !Array.isArray(result) ? result : null;
  } catch {
    return null;
  }
}

class Kx20 {
  constructor(tool = 'kx20', env = process.env, log = console.warn) {
    this.tool = tool;
    this.env = env;
    this.log = log;
  }

  // Runs one request; resolves to the success line as an object, or rejects
  // with a Kx20Error (or the error of a tool that could not be started).
  run(request, deadlineSeconds) {
    const action = request.action;
    const deadline = deadlineSeconds ?? (WORST_CASE[action] ?? WORST_CASE.write) + LOCK_WAIT;
    const afterStop = (STOP_BOUND[action] ?? STOP_BOUND.write) + SLACK;
    return new Promise((resolve, reject) => {
      const child = spawn(this.tool, [], { env: this.env, stdio: ['pipe', 'pipe', 'pipe'] });
      let out = '';
      let diagnostics = '';
      child.stdout.setEncoding('utf8');
      child.stdout.on('data', (chunk) => { out += chunk; });
      child.stderr.setEncoding('utf8');
      child.stderr.on('data', (chunk) => { diagnostics += chunk; });
      let killer = null;
      const stopper = setTimeout(() => {
        child.kill('SIGTERM'); // the tool stops at a safe point and answers
        killer = setTimeout(() => child.kill('SIGKILL'), afterStop * 1000);
      }, deadline * 1000);
      const settle = () => {
        clearTimeout(stopper);
        if (killer) clearTimeout(killer);
      };
      child.on('error', (error) => {
        settle();
        reject(error);
      });
      child.on('close', (exitCode, signal) => {
        settle();
        for (const said of diagnostics.split('\n').filter((text) => text !== '')) this.log(said);
        const line = out.split('\n')[0];
        const result = parseLine(line);
        if (result === null) {
          reject(new Kx20NoResult(action, exitCode, signal, line ? 'an unreadable line' : 'no line', diagnostics));
        } else if (result.ok === true) {
          resolve(result);
        } else {
          reject(new Kx20Error(result.error, result.uncertain === true, undefined, diagnostics));
        }
      });
      child.stdin.on('error', () => {}); // a tool that ended early closed its input
      child.stdin.end(JSON.stringify(request) + '\n');
    });
  }

  // The EPC of the tag in the field, or null when there is none.
  async readTag() {
    try {
      return (await this.run({ action: 'inventory' })).epc;
    } catch (error) {
      if (error instanceof Kx20Error && error.code === 'no_tag') return null;
      throw error;
    }
  }

  // Writes newEpc to the tag holding expected. After an uncertain failure (or
  // a run that ended without its line) it reads the tag again: the EPC found
  // tells whether the write took; it never retries blindly. Resolves to the
  // EPC the tag holds now.
  async writeEpc(device, expected, newEpc, deadlineSeconds) {
    try {
      return (await this.run({ action: 'write', device, expected, epc: newEpc }, deadlineSeconds)).epc;
    } catch (error) {
      if (!(error instanceof Kx20Error) || !error.uncertain) throw error; // nothing was written
      const found = await this.readTag();
      if (found === newEpc) return found; // the write took though its confirmation did not come back
      error.found = found; // the old EPC: nothing was written; another: see the host guide before any write
      throw error;
    }
  }
}

module.exports = { Kx20, Kx20Error, Kx20NoResult, ADVICE, WORST_CASE, STOP_BOUND, LOCK_WAIT };
