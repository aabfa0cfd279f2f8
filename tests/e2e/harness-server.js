// The reference usage server as the fixture, and the local ports it and the
// driver listen on.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer, connect } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { endsWithThisFile, repoRoot, waitFor } from './harness-common.js';

export async function freePort() {
  return new Promise((resolvePort, reject) => {
    const server = createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolvePort(port));
    });
    server.on('error', reject);
  });
}

export async function portOpen(port) {
  return new Promise((done) => {
    const socket = connect(port, '127.0.0.1');
    socket.once('connect', () => {
      socket.destroy();
      done(true);
    });
    socket.once('error', () => done(false));
  });
}

// Waits until nothing listens on the contract port 8000: a server the previous run killed
// may take a moment to let go of it, and any other holder fails the wait.
export async function portFree(timeout = 10000) {
  await waitFor(async () => !(await portOpen(8000)), {
    what: 'port 8000 free (run under flock /tmp/qs-port-8000.lock)',
    timeout,
  });
}

// What the servers of one test file keep (what their notices said) goes to a state folder of
// the file's own, kept across their restarts and removed with the file's end.
let stateHome;
function privateStateHome() {
  if (!stateHome) {
    stateHome = mkdtempSync(join(tmpdir(), 'qs-server-state-'));
    endsWithThisFile(() => rmSync(stateHome, { recursive: true, force: true }));
  }
  return stateHome;
}

// The reference usage server on its contract port 8000; `args` picks its mode, `env` adds to
// its environment (XDG_CONFIG_HOME: the preferences file it reads).
export async function startUsageServer(args = [], env = {}) {
  const server = spawn('python3', [join(repoRoot, 'server/server.py'), ...args], {
    stdio: ['ignore', 'ignore', 'inherit'],
    env: { ...process.env, XDG_STATE_HOME: privateStateHome(), XDG_CONFIG_HOME: join(privateStateHome(), 'config'), ...env },
  });
  const forget = endsWithThisFile(() => server.kill('SIGKILL'));
  await waitFor(() => portOpen(8000), { what: 'usage server on 8000' });
  return {
    pid: server.pid,
    stop: async () => {
      forget();
      server.kill('SIGKILL');
      await waitFor(async () => !(await portOpen(8000)), { what: 'usage server gone' });
    },
  };
}

export function replayFile(steps) {
  const dir = mkdtempSync(join(tmpdir(), 'qs-replay-'));
  const file = join(dir, 'replay.json');
  writeFileSync(file, JSON.stringify(steps));
  return file;
}

/** An ISO time `hours` from now. */
export const inHours = (hours) => new Date(Date.now() + hours * 3600_000).toISOString();

/** An ISO time `minutes` from now, to the second. */
const inMinutes = (minutes) => new Date(Date.now() + minutes * 60_000).toISOString().replace(/\.\d+Z$/, 'Z');

/** Every window full, resets hours or days away, but Codex `codexUsed` % used and resetting in 100 minutes. */
export function codexUsedFigures(codexUsed) {
  const full = (more = {}) => ({ rate_limit_pct: 0, resetsAt: inMinutes(300), available: true, stale: false, ...more });
  return {
    claude: full({ rate_limit_pct_secondary: 0, resetsAt_secondary: inMinutes(6000) }),
    codex: full({ rate_limit_pct: codexUsed, resetsAt: inMinutes(100), reset_credits: null }),
    antigravity: full({ rate_limit_pct_secondary: 0, resetsAt_secondary: inMinutes(200) }),
  };
}

/** Figures with nothing to alarm: every orb well filled, every reset hours away. */
export function calmFigures() {
  return {
    claude: { rate_limit_pct: 38, rate_limit_pct_secondary: 19, resetsAt: inHours(2.2), resetsAt_secondary: inHours(76) },
    codex: { rate_limit_pct: 26, resetsAt: inHours(4.9), reset_credits: 2 },
    antigravity: {
      rate_limit_pct: 45,
      rate_limit_pct_secondary: 12,
      resetsAt: inHours(5.8),
      resetsAt_secondary: inHours(1.1),
      available: true,
    },
  };
}
