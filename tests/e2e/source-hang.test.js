// A source that never answers holds neither the application's figures nor its server's exit:
// Claude's credentials file as a FIFO (an open of it would wait for a writer for ever).
// Run under `flock /tmp/qs-port-8000.lock` (or `unshare -n`): the port is shared with other suites.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchApp, startXvfb, waitFor, portOpen, descendants, processAlive, readDashboard, repoRoot } from './harness.js';

const HOUR = 3_600_000;
const python = execFileSync('python3', ['-c', 'import sys; print(sys.executable)'], { encoding: 'utf8' }).trim();

let xvfb;
before(async () => {
  xvfb = await startXvfb();
});
after(() => xvfb?.stop());

test("a FIFO as Claude's credentials holds nothing: the file put right shows its figures, and SIGTERM ends the server within 2 s", async () => {
  assert.equal(await portOpen(8000), false, 'port 8000 is taken: run under flock /tmp/qs-port-8000.lock');
  const home = mkdtempSync(join(tmpdir(), 'qs-fifo-home-'));
  const claudeDir = join(home, '.claude');
  mkdirSync(claudeDir);
  const credentials = join(claudeDir, '.credentials.json');
  execFileSync('mkfifo', [credentials]);
  const now = Date.now();
  const service = createServer((_request, response) => {
    response.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify({
      five_hour: { utilization: 37, resets_at: new Date(now + 2 * HOUR).toISOString() },
      seven_day: { utilization: 12.5, resets_at: new Date(now + 80 * HOUR).toISOString() },
    }));
  });
  await new Promise((done) => service.listen(0, '127.0.0.1', done));
  const app = await launchApp({
    display: xvfb.display,
    env: {
      HOME: home,
      CLAUDE_CONFIG_DIR: claudeDir,
      CODEX_HOME: join(home, 'no-codex'),
      XDG_STATE_HOME: join(home, 'state'),
      GAUGEWELL_PYTHON: python,
      GAUGEWELL_SERVER: join(repoRoot, 'server/server.py'),
      GAUGEWELL_CLAUDE_USAGE_URL: `http://127.0.0.1:${service.address().port}/claude`,
      GAUGEWELL_POLL_SECONDS: '2',
    },
  });
  try {
    const { driver } = app;
    await waitFor(async () => (await readDashboard(driver)).badge === 'LIVE_SYNC', { what: 'LIVE_SYNC', timeout: 45000 });
    // A poll of the FIFO has come back: Claude's orb says why it has no figures.
    const claudeStatus = "return document.querySelector('.spheres-grid .orb-wrapper').querySelector('.orb-status')?.textContent ?? null";
    await waitFor(async () => (await driver.executeScript(claudeStatus)) === "Cannot read Claude Code's login file", {
      what: "Claude's login file found unreadable",
    });

    // Put right, as a sign-in would: the next poll reads it.
    const written = join(claudeDir, 'credentials.tmp');
    writeFileSync(written, JSON.stringify({
      claudeAiOauth: { accessToken: 'fake-claude-token', expiresAt: now + 8 * HOUR, scopes: ['user:inference'], subscriptionType: 'max' },
    }));
    rmSync(credentials);
    renameSync(written, credentials);
    await waitFor(async () => (await readDashboard(driver)).orbs[0]?.captions[0] === 'CLAUDE REMAINING 63%', {
      what: "Claude's figures once the file is put right", timeout: 20000, interval: 250,
    });

    const server = descendants(app.appPid).find((p) => p.argv.some((arg) => arg.endsWith('server/server.py')));
    assert.ok(server, 'the usage server runs under the application');
    const signalled = Date.now();
    process.kill(server.pid, 'SIGTERM');
    await waitFor(() => !processAlive(server.pid), { what: 'the server gone after SIGTERM', timeout: 10000, interval: 50 });
    assert.ok(Date.now() - signalled < 2000, `the server took ${Date.now() - signalled} ms to end`);
  } finally {
    await app.stop();
    await new Promise((done) => service.close(done));
    rmSync(home, { recursive: true, force: true });
  }
});
