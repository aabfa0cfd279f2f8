// The application with its own usage server reading live figures from fakes of
// each assistant's sources: a Claude Code login and a Codex session log under a
// temporary HOME, both usage services on a local HTTP fake, and a stand-in for
// Antigravity's language server.
// Run under `flock /tmp/qs-port-8000.lock`: the port is shared with other suites.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { appendFileSync, mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchApp, startXvfb, waitFor, portOpen, repoRoot } from './harness.js';

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const CLAUDE_TOKEN = 'fake-claude-token';
const CSRF_TOKEN = 'fake-csrf-token';
const python = execFileSync('python3', ['-c', 'import sys; print(sys.executable)'], { encoding: 'utf8' }).trim();

let xvfb;
let home;
let usageFake;
before(async () => {
  xvfb = await startXvfb();
  home = mkdtempSync(join(tmpdir(), 'qs-live-home-'));
});
after(async () => {
  xvfb?.stop();
  await usageFake?.stop();
  rmSync(home, { recursive: true, force: true });
});

// Both remote usage services: Claude answers with figures; Codex refuses the
// login, so its session log is where its figures come from.
async function startUsageFake(claudeAnswer) {
  const requests = [];
  const server = createServer((request, response) => {
    requests.push({ path: request.url, headers: request.headers });
    const [status, body] = request.url === '/claude' ? [200, claudeAnswer] : [401, { error: 'unauthorized' }];
    response.writeHead(status, { 'Content-Type': 'application/json' });
    response.end(JSON.stringify(body));
  });
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  const base = `http://127.0.0.1:${server.address().port}`;
  return {
    requests,
    claudeUrl: `${base}/claude`,
    codexUrl: `${base}/codex`,
    stop: () => new Promise((done) => server.close(done)),
  };
}

// The stand-in language server, started through a link whose name and arguments
// look like Antigravity's own, so the usage server finds it in /proc.
async function startLanguageServer(answerFile) {
  const dir = mkdtempSync(join(tmpdir(), 'qs-ls-'));
  const executable = join(dir, 'language_server_linux_x64');
  symlinkSync(python, executable);
  const child = spawn(
    executable,
    [join(repoRoot, 'server/tests/fakes/language_server.py'), '--app_data_dir', 'antigravity', '--csrf_token', CSRF_TOKEN, '--answer', answerFile],
    { stdio: ['ignore', 'pipe', 'inherit'] },
  );
  const port = await new Promise((done, reject) => {
    let text = '';
    child.stdout.on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) done(Number(text.trim()));
    });
    child.once('exit', (code) => reject(new Error(`fake language server exited with ${code}`)));
  });
  return {
    port,
    stop: async () => {
      child.kill('SIGKILL');
      await waitFor(async () => !(await portOpen(port)), { what: 'fake language server gone' });
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

const tokenCount = (at, usedPercent, resetsAt) =>
  JSON.stringify({
    timestamp: new Date(at).toISOString(),
    type: 'event_msg',
    payload: {
      type: 'token_count',
      rate_limits: {
        primary: { used_percent: usedPercent, window_minutes: 300, resets_at: Math.floor(resetsAt / 1000) },
        secondary: null,
      },
    },
  }) + '\n';

// Each orb's captions, second lines, status line and stale tag, in document order.
function readOrbs(driver) {
  return driver.executeScript(`
    const text = (el) => (el ? el.textContent : null);
    return [...document.querySelectorAll('.spheres-grid .orb-wrapper')].map((orb) => ({
      captions: [...orb.querySelectorAll('.orb-subtitle')].map(text),
      status: text(orb.querySelector('.orb-status')),
      tag: text(orb.querySelector('.orb-stale-tag')),
      offline: orb.querySelector('.offline-state') !== null,
      stale: orb.classList.contains('orb-stale'),
    }));`);
}

test('live figures from every source; a new session-log line shows within 10 s; a stopped language server turns Antigravity offline', async () => {
  assert.equal(await portOpen(8000), false, 'port 8000 is taken: run under flock /tmp/qs-port-8000.lock');
  const now = Date.now();

  const claudeDir = join(home, '.claude');
  mkdirSync(claudeDir);
  writeFileSync(
    join(claudeDir, '.credentials.json'),
    JSON.stringify({
      claudeAiOauth: { accessToken: CLAUDE_TOKEN, expiresAt: now + 8 * HOUR, scopes: ['user:inference'], subscriptionType: 'max' },
    }),
  );
  usageFake = await startUsageFake({
    five_hour: { utilization: 37, resets_at: new Date(now + 2 * HOUR).toISOString() },
    seven_day: { utilization: 12.5, resets_at: new Date(now + 80 * HOUR).toISOString() },
    seven_day_opus: null,
  });

  const codexDir = join(home, '.codex');
  const day = new Date(now).toISOString().slice(0, 10).split('-');
  const sessions = join(codexDir, 'sessions', ...day);
  mkdirSync(sessions, { recursive: true });
  writeFileSync(join(codexDir, 'auth.json'), JSON.stringify({ tokens: { access_token: 'fake-codex-token', account_id: 'acct' } }));
  const log = join(sessions, 'rollout-2026-01-01T00-00-00-fake.jsonl');
  // Written a quarter of an hour ago: the figures are the last ones known, and stale.
  writeFileSync(log, JSON.stringify({ type: 'session_meta', payload: {} }) + '\n' + tokenCount(now - 15 * MINUTE, 42, now + 3 * HOUR));

  const answerFile = join(home, 'antigravity-answer.json');
  writeFileSync(
    answerFile,
    JSON.stringify({
      userStatus: {
        cascadeModelConfigData: {
          clientModelConfigs: [
            { label: 'Gemini 3 Pro (High)', modelId: 'M1', quotaInfo: { remainingFraction: 0.8, resetTime: new Date(now + HOUR).toISOString() } },
            { label: 'Claude Sonnet 4.5', modelId: 'M2', quotaInfo: { remainingFraction: 0.35, resetTime: new Date(now + 4 * HOUR).toISOString() } },
            { label: 'Without quota', modelId: 'M3' },
          ],
        },
      },
    }),
  );
  let languageServer = await startLanguageServer(answerFile);

  const app = await launchApp({
    display: xvfb.display,
    env: {
      HOME: home,
      CLAUDE_CONFIG_DIR: claudeDir,
      CODEX_HOME: codexDir,
      XDG_STATE_HOME: join(home, 'state'),
      GAUGEWELL_PYTHON: python,
      GAUGEWELL_SERVER: join(repoRoot, 'server/server.py'),
      GAUGEWELL_CLAUDE_USAGE_URL: usageFake.claudeUrl,
      GAUGEWELL_CODEX_USAGE_URL: usageFake.codexUrl,
      GAUGEWELL_POLL_SECONDS: '2',
    },
  });
  try {
    const { driver } = app;
    const first = await waitFor(async () => {
      const orbs = await readOrbs(driver);
      return orbs.length === 3 && orbs.every((o) => !o.offline) && orbs[2].captions[0] === 'GEMINI REMAINING 80%' ? orbs : null;
    }, { what: 'the three orbs live', timeout: 45000 });
    assert.deepEqual(first, [
      { captions: ['CLAUDE REMAINING 63%', 'WEEKLY REMAINING 88%'], status: null, tag: null, offline: false, stale: false },
      { captions: ['CODEX REMAINING 58%'], status: null, tag: 'STALE · 15 MIN', offline: false, stale: true },
      { captions: ['GEMINI REMAINING 80%', 'CLAUDE REMAINING 35%'], status: null, tag: null, offline: false, stale: false },
    ]);
    // Claude's figures came from its own service, asked with its own login.
    const claudeCall = usageFake.requests.find((r) => r.path === '/claude');
    assert.equal(claudeCall.headers.authorization, `Bearer ${CLAUDE_TOKEN}`);
    assert.equal(claudeCall.headers['anthropic-beta'], 'oauth-2025-04-20');
    assert.ok(usageFake.requests.some((r) => r.path === '/codex'), 'Codex usage service asked');

    // Antigravity gone: its orb goes offline and says what to do.
    await languageServer.stop();
    languageServer = null;
    const offline = await waitFor(async () => {
      const orbs = await readOrbs(driver);
      return orbs[2].offline ? orbs : null;
    }, { what: 'Antigravity offline', timeout: 40000 });
    assert.deepEqual(offline[2].captions, ['OFFLINE · OPEN ANTIGRAVITY']);
    assert.equal(offline[2].status, 'Start Antigravity');
    assert.equal(offline[1].tag, 'STALE · 15 MIN');
    // One source gone is no lost stream.
    await waitFor(() => driver.executeScript("return document.querySelector('.status-text').textContent === 'LIVE_SYNC'"), {
      what: 'the stream connected',
    });

    // Codex writes a new rate-limit line: it shows within 10 s, fresh.
    const written = Date.now();
    appendFileSync(log, tokenCount(written, 70, written + 3 * HOUR));
    await waitFor(async () => {
      const orbs = await readOrbs(driver);
      return orbs[1].captions[0] === 'CODEX REMAINING 30%' && orbs[1].tag === null && !orbs[1].stale;
    }, { what: 'the new session-log line', timeout: 10000, interval: 200 });
    assert.ok(Date.now() - written < 10000, `the new line took ${Date.now() - written} ms`);
  } finally {
    await app.stop();
    await languageServer?.stop();
  }
});
