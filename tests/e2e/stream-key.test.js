// The application's own streams prove themselves to the usage server it starts with a key
// made for the run: only they may set the server's pace and use the slots kept for the
// application. Anyone on the machine can claim the application's Origin.
// Run under `flock /tmp/qs-port-8000.lock` (or `unshare -n`): the port is shared with other suites.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { appendFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer, request } from 'node:http';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchApp, startXvfb, waitFor, within, portOpen, bridge, descendants, readDashboard, repoRoot } from './harness.js';

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const APP_ORIGIN = 'quotasphere://localhost';
const python = execFileSync('python3', ['-c', 'import sys; print(sys.executable)'], { encoding: 'utf8' }).trim();

let xvfb;
before(async () => {
  xvfb = await startXvfb();
});
after(() => xvfb?.stop());

const tokenCount = (at, usedPercent) =>
  JSON.stringify({
    timestamp: new Date(at).toISOString(),
    type: 'event_msg',
    payload: {
      type: 'token_count',
      rate_limits: { primary: { used_percent: usedPercent, window_minutes: 300, resets_at: Math.floor((at + 3 * HOUR) / 1000) } },
    },
  }) + '\n';

// A HOME with a Codex login and session log, and Codex's usage service on a local fake that
// refuses the login (so the log's figures show) and counts the calls.
async function codexOnly() {
  const home = mkdtempSync(join(tmpdir(), 'qs-key-home-'));
  const codexDir = join(home, '.codex');
  const sessions = join(codexDir, 'sessions', ...new Date().toISOString().slice(0, 10).split('-'));
  mkdirSync(sessions, { recursive: true });
  writeFileSync(join(codexDir, 'auth.json'), JSON.stringify({ tokens: { access_token: 'fake-codex-token', account_id: 'acct' } }));
  const log = join(sessions, 'rollout-2026-01-01T00-00-00-fake.jsonl');
  writeFileSync(log, tokenCount(Date.now(), 42));
  let calls = 0;
  const service = createServer((_request, response) => {
    calls += 1;
    response.writeHead(401, { 'Content-Type': 'application/json' }).end('{}');
  });
  await new Promise((done) => service.listen(0, '127.0.0.1', done));
  return {
    home,
    log,
    calls: () => calls,
    env: {
      HOME: home,
      CODEX_HOME: codexDir,
      CLAUDE_CONFIG_DIR: join(home, 'no-claude'),
      XDG_STATE_HOME: join(home, 'state'),
      GAUGEWELL_PYTHON: python,
      GAUGEWELL_SERVER: join(repoRoot, 'server/server.py'),
      GAUGEWELL_CODEX_USAGE_URL: `http://127.0.0.1:${service.address().port}/codex`,
      GAUGEWELL_POLL_SECONDS: '2',
    },
    async stop() {
      await new Promise((done) => service.close(done));
      rmSync(home, { recursive: true, force: true });
    },
  };
}

// Whether the server has answered or closed each of `clients` that never read: an answer waits
// in the kernel's receive queue (/proc/net/tcp: "sl local rem st tx_queue:rx_queue ...", ports
// in hex; 01 is ESTABLISHED); a connection closed is no longer established, or gone.
function answeredOrRefused(clients) {
  const rows = readFileSync('/proc/net/tcp', 'utf8')
    .split('\n')
    .slice(1)
    .map((line) => line.trim().split(/\s+/))
    .filter((f) => f.length > 9 && f[2] === '0100007F:1F40');
  return clients.every((client) => {
    const port = client.port();
    if (port === undefined) return false;
    const row = rows.find((f) => parseInt(f[1].split(':')[1], 16) === port);
    return !row || row[3] !== '01' || parseInt(row[4].split(':')[1], 16) > 0;
  });
}

const codexCaption = async (driver) => (await readDashboard(driver)).orbs[1]?.captions[0];

// A stream request as any local program can make it: the application's Origin, no key.
function forgedStream(path, { read = true } = {}) {
  if (!read) {
    // Never reads: a raw socket whose answer stays in the kernel's buffers.
    const socket = connect(8000, '127.0.0.1');
    socket.write(`GET ${path} HTTP/1.1\r\nHost: 127.0.0.1:8000\r\nOrigin: ${APP_ORIGIN}\r\n\r\n`);
    socket.pause();
    return { close: () => socket.destroy(), port: () => socket.localPort };
  }
  const answer = new Promise((resolve, reject) => {
    // Resolves with the stream's first message: by then the server has taken the request in.
    const req = request({ host: '127.0.0.1', port: 8000, path, headers: { Origin: APP_ORIGIN } }, (response) => {
      response.on('data', () => resolve({ status: response.statusCode, close: () => req.destroy() }));
    });
    req.on('error', reject);
    req.end();
  });
  return answer;
}

test("a forged client asking for an hourly refresh slows neither the application's stream nor Codex's usage service", async () => {
  assert.equal(await portOpen(8000), false, 'port 8000 is taken: run under flock /tmp/qs-port-8000.lock');
  const codex = await codexOnly();
  const app = await launchApp({ display: xvfb.display, env: codex.env });
  let key;
  try {
    const { driver } = app;
    await waitFor(async () => (await codexCaption(driver)) === 'CODEX REMAINING 58%', { what: 'the Codex orb live', timeout: 45000 });

    const forged = await within(10000, forgedStream('/api/stream?refresh=3600'), "the forged stream's first message");
    assert.equal(forged.status, 200);
    try {
      const callsBefore = codex.calls();
      const written = Date.now();
      appendFileSync(codex.log, tokenCount(written, 70));
      await waitFor(async () => (await codexCaption(driver)) === 'CODEX REMAINING 30%', {
        what: 'the new session-log line despite the forged refresh', timeout: 10000, interval: 200,
      });
      // The service keeps its own pace (2 s here), whatever any stream asks for.
      await waitFor(() => codex.calls() >= callsBefore + 2, { what: "Codex's usage service asked again", timeout: 10000 });
    } finally {
      forged.close();
    }

    // The key reaches the server in its environment, never on its command line, and the
    // documents through the bridge.
    const server = descendants(app.appPid).find((p) => p.argv.some((arg) => arg.endsWith('server/server.py')));
    assert.ok(server, 'the usage server runs under the application');
    const environ = readFileSync(`/proc/${server.pid}/environ`, 'utf8').split('\0');
    key = environ.find((entry) => entry.startsWith('GAUGEWELL_STREAM_KEY='))?.split('=')[1];
    assert.match(key ?? '', /^[0-9a-f]{64}$/);
    assert.ok(!readFileSync(`/proc/${server.pid}/cmdline`, 'utf8').includes(key), 'the key is not on the command line');
    assert.deepEqual(await bridge(driver, 'usage_stream_key'), { ok: key });
  } finally {
    await app.stop();
    // Neither the server's log nor the application's output names the key.
    const serverLog = join(codex.home, 'state/Gaugewell/server.log');
    assert.ok(existsSync(serverLog));
    if (key) {
      assert.ok(!readFileSync(serverLog, 'utf8').includes(key), 'the key is not in the server log');
      assert.ok(!app.output().includes(key), "the key is not in the application's output");
    }
    await codex.stop();
  }
});

test("68 clients that never read, with the application's Origin, do not lock its streams out", async () => {
  assert.equal(await portOpen(8000), false, 'port 8000 is taken: run under flock /tmp/qs-port-8000.lock');
  const codex = await codexOnly();
  const app = await launchApp({ display: xvfb.display, env: codex.env });
  const forged = [];
  try {
    const { driver } = app;
    const dashboard = await driver.getWindowHandle();
    await waitFor(async () => (await codexCaption(driver)) === 'CODEX REMAINING 58%', { what: 'the Codex orb live', timeout: 45000 });

    for (let i = 0; i < 68; i++) forged.push(forgedStream('/api/stream', { read: false }));
    await waitFor(() => answeredOrRefused(forged), { what: 'every client that never reads answered or refused' });

    // A widget opens a stream of its own now: it gets one of the kept slots.
    const before = await driver.getAllWindowHandles();
    await driver.executeScript(
      `const orb = [...document.querySelectorAll('.spheres-grid .orb-wrapper')]
         .find((o) => o.querySelector('.orb-title')?.textContent === 'CODEX');
       orb.querySelector('.orb-popout-btn').click();`,
    );
    const widget = await waitFor(async () => (await driver.getAllWindowHandles()).find((h) => !before.includes(h)), {
      what: "the Codex widget's window",
    });
    await driver.switchTo().window(widget);
    await waitFor(
      () => driver.executeScript("return document.querySelector('.widget-container .orb-subtitle')?.textContent === 'CODEX REMAINING 58%'"),
      { what: "the widget's live figures", timeout: 15000, interval: 200 },
    );
    await driver.switchTo().window(dashboard);
    assert.equal((await readDashboard(driver)).badge, 'LIVE_SYNC');
  } finally {
    for (const client of forged) client.close();
    await app.stop();
    await codex.stop();
  }
});
