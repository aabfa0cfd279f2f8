// `quotasphere status` as people run it: against a replayed usage server on port 8000, and
// with none, when it runs the server once itself; --watch on the stream; and the window
// program started without a display. Run under `flock /tmp/qs-port-8000.lock` (or in a
// private network namespace): the replayed server takes port 8000.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createServer } from 'node:net';
import { readFileSync } from 'node:fs';
import { createInterface } from 'node:readline';
import { once } from 'node:events';
import { binary, portFree, portOpen, replayFile, startUsageServer, waitFor } from './harness.js';

const root = mkdtempSync(join(tmpdir(), 'qs-status-'));
after(() => rmSync(root, { recursive: true, force: true }));

// A home with no login of any assistant, and no display: what an SSH session sees.
function environment(extra = {}) {
  const home = mkdtempSync(join(root, 'home-'));
  const env = { ...process.env, HOME: home, XDG_STATE_HOME: join(home, 'state'), XDG_CONFIG_HOME: join(home, 'config'), ...extra };
  for (const name of ['DISPLAY', 'WAYLAND_DISPLAY', 'GAUGEWELL_PYTHON', 'GAUGEWELL_SERVER', 'CLAUDE_CONFIG_DIR', 'CODEX_HOME', 'NO_COLOR']) {
    delete env[name];
  }
  return env;
}

function status(args, env = environment()) {
  const started = Date.now();
  const run = spawnSync(binary, ['status', ...args], { encoding: 'utf8', env, timeout: 20000 });
  return { ...run, seconds: (Date.now() - started) / 1000 };
}

const inAnHour = new Date(Date.now() + 3600_000 + 30_000).toISOString().replace(/\.\d+Z$/, 'Z');
const snapshotA = {
  claude: {
    available: true, stale: false, status: 'Live',
    windows: [
      { id: 'primary', label: '5-hour', used_pct: 38, resets_at: inAnHour, length_seconds: 18000 },
      { id: 'secondary', label: 'Weekly', used_pct: 12, resets_at: null, length_seconds: 604800 },
    ],
    pace: { primary: { expected_pct: 80, delta_pct: -42, stage: 'far_behind', runs_out_at: null, lasts_to_reset: true }, secondary: null },
  },
  codex: {
    available: true, stale: true, status: 'From the newest Codex session log',
    windows: [{ id: 'primary', label: '5-hour', used_pct: 74, resets_at: inAnHour, length_seconds: 18000 }],
  },
  antigravity: { available: false, stale: false, status: 'Start Antigravity', windows: [] },
};
const snapshotB = structuredClone(snapshotA);
snapshotB.codex.windows[0].used_pct = 95;

async function withReplay(steps, body) {
  await portFree();
  const server = await startUsageServer(['--replay', replayFile(steps)]);
  try {
    return await body();
  } finally {
    await server.stop();
  }
}

test('the window program without a display says so in one line and exits 1', () => {
  const run = spawnSync(binary, [], { encoding: 'utf8', env: environment(), timeout: 20000 });
  assert.equal(run.signal, null, `ended by ${run.signal}: ${run.stderr}`);
  assert.equal(run.status, 1, run.stderr);
  assert.match(run.stderr, /^quotasphere: cannot open its window \(.*display.*\); `quotasphere status` shows the figures without one\n$/i);
});

test('with a replayed server: --json is its snapshot, --waybar and the table its figures', async () => {
  await withReplay([{ after: 0, data: snapshotA }], async () => {
    const json = status(['--json']);
    assert.equal(json.status, 0, json.stderr);
    assert.deepEqual(JSON.parse(json.stdout), {
      ...snapshotA,
      server: { name: 'quotasphere-usage-server', version: JSON.parse(json.stdout).server.version, mode: 'replay' },
    });

    const waybar = status(['--waybar']);
    assert.equal(waybar.status, 0, waybar.stderr);
    assert.equal(waybar.stdout.split('\n').length, 2, 'one line');
    const module = JSON.parse(waybar.stdout);
    assert.equal(module.text, 'C 62% · X 26% · A off');
    assert.equal(module.class, 'warning');
    assert.equal(module.percentage, 26);
    assert.match(module.tooltip, /^Claude 5-hour: 62% left, resets in 1h 00m, 42% in reserve\nClaude Weekly: 88% left, not started\n/);
    assert.match(module.tooltip, /Codex 5-hour: 26% left, resets in 1h 00m \(stale\)\nAntigravity: offline \(Start Antigravity\)$/);

    const table = status([]);
    assert.equal(table.status, 0, table.stderr);
    assert.doesNotMatch(table.stdout, /\x1b/, 'no colour into a pipe');
    assert.deepEqual(table.stdout.split('\n').map((line) => line.split(/\s{2,}/)), [
      ['PROVIDER', 'WINDOW', 'LEFT', 'RESETS IN', 'PACE'],
      ['Claude', '5-hour', '62%', '1h 00m', '42% in reserve'],
      ['Claude', 'Weekly', '88%', 'not started'],
      ['Codex', '5-hour', '26%', '1h 00m', 'STALE'],
      ['Antigravity', '-', '-', '-', 'OFFLINE: Start Antigravity'],
      [''],
    ]);

    const one = status(['--i3blocks', '--provider', 'antigravity']);
    assert.equal(one.status, 1, 'no figures for the one provider asked for');
    assert.equal(one.stdout, 'Antigravity off\nAntigravity off\n#8b949e\n');
    const critical = status(['--i3blocks', '--critical', '30']);
    assert.equal(critical.status, 33, 'i3blocks reads 33 as urgent');
  });
});

test('a plan without a five-hour window: its weekly windows by its rings, extra usage in money, and what the server could not place', async () => {
  const claude = {
    available: true, stale: false, status: 'Live', rings: ['secondary', 'weekly_claude_fable_1'], unknown: ['limits kind weekly_team'],
    windows: [
      { id: 'extra_usage', label: 'Extra usage', used_pct: 72.43, resets_at: null, length_seconds: null, spent: 217.3, limit: 300, currency: 'EUR' },
      { id: 'weekly_claude_fable_1', label: 'Weekly Fable', used_pct: 40, resets_at: inAnHour, length_seconds: 604800 },
      { id: 'secondary', label: 'Weekly', used_pct: 12, resets_at: inAnHour, length_seconds: 604800 },
    ],
  };
  await withReplay([{ after: 0, data: { ...snapshotA, claude } }], async () => {
    const table = status(['--provider', 'claude']);
    assert.equal(table.status, 0, table.stderr);
    assert.deepEqual(table.stdout.split('\n').map((line) => line.split(/\s{2,}/)), [
      ['PROVIDER', 'WINDOW', 'LEFT', 'RESETS IN', 'PACE'],
      ['Claude', 'Weekly', '88%', '1h 00m'],
      ['Claude', 'Weekly Fable', '60%', '1h 00m'],
      ['Claude', 'Extra usage', '28%', 'not started'],
      ['Claude', 'Extra usage: €217.30 of €300.00'],
      ['Claude sent windows this version does not read: limits kind weekly_team'],
      [''],
    ]);
    const tooltip = JSON.parse(status(['--waybar']).stdout).tooltip;
    assert.match(tooltip, /\nClaude Extra usage: €217\.30 of €300\.00\nClaude sent windows this version does not read: limits kind weekly_team$/);
  });
});

test('a server that is not ours is not believed: the figures come from a run of ours', async () => {
  await withReplay([{ after: 0, data: { ...snapshotA, server: { name: 'something-else' } } }], async () => {
    const run = status(['--json']);
    assert.equal(run.status, 1, run.stderr);
    const snapshot = JSON.parse(run.stdout);
    assert.equal(snapshot.server.name, 'quotasphere-usage-server');
    assert.equal(snapshot.server.mode, 'live');
  });
});

test('with no server, in an empty home, it runs the server once: every provider offline, status 1, within 10 s', async () => {
  await portFree();
  const table = status([]);
  assert.ok(table.seconds < 10, `took ${table.seconds} s`);
  assert.equal(table.status, 1, table.stderr);
  const lines = table.stdout.trim().split('\n');
  assert.equal(lines.length, 4, table.stdout);
  for (const [line, name] of lines.slice(1).map((line, i) => [line, ['Claude', 'Codex', 'Antigravity'][i]])) {
    assert.match(line, new RegExp(`^${name}\\s+-\\s+-\\s+-\\s+OFFLINE: (?!no usage server)`), line);
  }

  const json = status(['--json']);
  assert.ok(json.seconds < 10, `took ${json.seconds} s`);
  assert.equal(json.status, 1);
  const snapshot = JSON.parse(json.stdout);
  assert.equal(snapshot.server.name, 'quotasphere-usage-server');
  for (const key of ['claude', 'codex', 'antigravity']) assert.equal(snapshot[key].available, false, key);

  const waybar = status(['--waybar']);
  assert.equal(waybar.status, 1);
  assert.equal(JSON.parse(waybar.stdout).class, 'offline');
  assert.equal(await portOpen(8000), false, 'no server left listening');
});

test('usage errors: one line on stderr and status 2', () => {
  for (const args of [['--nope'], ['--provider', 'gemini'], ['--warn', '120'], ['--critical', 'x']]) {
    const run = status(args);
    assert.equal(run.status, 2, args.join(' '));
    assert.equal(run.stdout, '');
    assert.match(run.stderr, /^quotasphere status: [^\n]+\n$/, run.stderr);
  }
});

// `status --watch` with its output on a pipe, read line by line.
function watch(args, env = environment()) {
  const child = spawn(binary, ['status', '--watch', ...args], { env, stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = [];
  createInterface({ input: child.stdout }).on('line', (line) => lines.push(line));
  const ended = once(child, 'exit');
  return { child, lines, ended };
}

test('--watch prints a new line when the snapshot changes, and ends cleanly on SIGTERM', async () => {
  await withReplay([{ after: 0, data: snapshotA }, { after: 2, data: snapshotB }], async () => {
    const { child, lines, ended } = watch(['--polybar']);
    await waitFor(() => lines.length >= 2, { what: 'two lines', timeout: 10000 });
    assert.deepEqual(lines.slice(0, 2), [
      'C 62% · %{F#f2c94c}X 26% %{F-}· %{F#8b949e}A off %{F-}',
      'C 62% · %{F#ff5c5c}X 5% %{F-}· %{F#8b949e}A off %{F-}',
    ]);
    child.kill('SIGTERM');
    const [code, signal] = await ended;
    assert.deepEqual({ code, signal }, { code: 0, signal: null });
  });
});

test('--watch prints the offline line without a server, picks the stream up when one comes, and ends when its reader goes', async () => {
  await portFree();
  const { child, lines, ended } = watch(['--waybar']);
  try {
    await waitFor(() => lines.length >= 1, { what: 'the offline line', timeout: 5000 });
    assert.equal(JSON.parse(lines[0]).class, 'offline');
    await withReplay([{ after: 0, data: snapshotB }], async () => {
      await waitFor(() => lines.some((line) => JSON.parse(line).class === 'critical'), {
        what: 'a line from the stream after reconnecting',
        timeout: 8000,
      });
    });
    // The reader closes the pipe: the program notices while it waits and ends without a word.
    child.stdout.destroy();
    const [code, signal] = await Promise.race([ended, new Promise((_, no) => setTimeout(() => no(new Error('still running')), 8000))]);
    assert.deepEqual({ code, signal }, { code: 0, signal: null });
  } finally {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
  }
});

// A server on 127.0.0.1:8000 that is not the usage server, written byte by byte (no chunked
// bodies: the usage server sends none): each route a function of the socket. Counts the
// requests per path.
async function withFakeServer(routes, body) {
  await portFree();
  const asked = {};
  const sockets = new Set();
  const server = createServer((socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
    socket.on('error', () => {});
    let head = '';
    const onData = (bytes) => {
      head += bytes.toString('latin1');
      if (!head.includes('\r\n\r\n')) return;
      socket.off('data', onData);
      const path = head.split(' ')[1];
      asked[path] = (asked[path] ?? 0) + 1;
      (routes[path] ?? ((s) => s.end('HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n')))(socket);
    };
    socket.on('data', onData);
  });
  await new Promise((done) => server.listen(8000, '127.0.0.1', done));
  try {
    return await body(asked);
  } finally {
    for (const socket of sockets) socket.destroy();
    await new Promise((done) => server.close(done));
  }
}

const answer = (status, type, text) => (socket) =>
  socket.end(`HTTP/1.1 ${status}\r\nContent-Type: ${type}\r\nContent-Length: ${Buffer.byteLength(text)}\r\n\r\n${text}`);

// Writes `chunk` for as long as the client reads, never ending the line or the event.
function endless(contentType, first, chunk) {
  return (socket) => {
    socket.write(`HTTP/1.1 200 OK\r\nContent-Type: ${contentType}\r\n\r\n${first}`);
    const more = () => {
      while (!socket.destroyed && socket.write(chunk));
    };
    socket.on('drain', more);
    more();
  };
}

const residentKB = (pid) => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? 0);

test('--watch against a stream that never ends its line or its event: memory stays small and it connects again', async () => {
  for (const [what, first, chunk] of [
    ['a line', 'data: ', 'x'.repeat(65536)],
    ['an event', '', `data: ${'y'.repeat(1000)}\n`.repeat(64)],
  ]) {
    await withFakeServer({ '/api/stream': endless('text/event-stream', first, chunk) }, async (asked) => {
      const { child, lines, ended } = watch(['--waybar']);
      try {
        let highest = 0;
        await waitFor(() => {
          highest = Math.max(highest, residentKB(child.pid));
          return asked['/api/stream'] >= 3 || highest >= 60_000;  // a growing program is stopped at once
        }, { what: `a third stream connection after ${what} past any snapshot`, timeout: 20000 });
        assert.ok(highest < 60_000, `${what}: ${highest} KB resident`);
        assert.equal(JSON.parse(lines[0]).class, 'offline', 'no figures came');
        child.kill('SIGTERM');
        assert.deepEqual(await ended, [0, null]);
      } finally {
        if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
      }
    });
  }
});

test('--watch with every stream slot taken shows the snapshot, not "offline"', async () => {
  const snapshot = JSON.stringify({ ...snapshotA, server: { name: 'quotasphere-usage-server', mode: 'live' } });
  await withFakeServer({
    '/api/stream': answer('503 Service Unavailable', 'text/plain', 'every stream slot is taken'),
    '/api/snapshot': answer('200 OK', 'application/json', snapshot),
  }, async (asked) => {
    const { child, lines, ended } = watch(['--waybar']);
    try {
      await waitFor(() => lines.length >= 1, { what: 'a line', timeout: 8000 });
      assert.equal(JSON.parse(lines[0]).text, 'C 62% · X 26% · A off');
      assert.equal(asked['/api/stream'], 1);
      assert.equal(asked['/api/snapshot'], 1);
      child.kill('SIGTERM');
      assert.deepEqual(await ended, [0, null]);
    } finally {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
    }
  });
});

test('a one-shot call against an endless answer reads the sources itself', async () => {
  await withFakeServer({ '/api/snapshot': endless('application/json', '{"server": "', 'z'.repeat(65536)) }, async (asked) => {
    // Held to 800 MB of address space (the program needs about 450): the endless answer read whole could not fit.
    // Spawned, not run synchronously: this process's event loop is the fake server's.
    const child = spawn('sh', ['-c', `ulimit -v 800000; exec "$0" status --json`, binary], {
      env: environment(), stdio: ['ignore', 'pipe', 'pipe'],
    });
    const run = { stdout: '', stderr: '' };
    child.stdout.on('data', (bytes) => { run.stdout += bytes; });
    child.stderr.on('data', (bytes) => { run.stderr += bytes; });
    [run.status, run.signal] = await once(child, 'exit');
    assert.equal(run.signal, null, run.stderr);
    assert.equal(asked['/api/snapshot'], 1);
    const snapshot = JSON.parse(run.stdout);
    assert.equal(snapshot.server.mode, 'live', 'the figures of its own run of the server');
    assert.equal(run.status, 1, 'no figures in an empty home');
  });
});
