// Claude's figures with no login at all: a stand-in for Claude Code runs the status-line command
// its settings name as Claude Code does (through the shell, its JSON on a pipe, several times a
// second); the person ticks "only from Claude Code" under Data Source; the dashboard's Claude orb
// then shows the figures the command recorded, says where they come from, and the usage service
// is never asked.
// Run under `flock /tmp/qs-port-8000.lock`: the port is shared with other suites.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { binary, byText, closeSettings, launchApp, openSettings, openSettingsTab, portOpen, repoRoot, screenshot, startXvfb, waitFor } from './harness.js';

const python = execFileSync('python3', ['-c', 'import sys; print(sys.executable)'], { encoding: 'utf8' }).trim();
const ONLY_FROM_CLAUDE_CODE = "Read Claude's figures only from Claude Code (never use its login)";

let xvfb;
let home;
before(async () => {
  xvfb = await startXvfb();
  home = mkdtempSync(join(tmpdir(), 'qs-statusline-home-'));
});
after(() => {
  xvfb?.stop();
  rmSync(home, { recursive: true, force: true });
});

// Claude Code's input for one redraw, its windows resetting from `now`.
function claudeCodeInput(now) {
  const seconds = Math.floor(now / 1000);
  return JSON.stringify({
    session_id: 'e2e', transcript_path: join(home, 'transcript.jsonl'), cwd: home,
    model: { id: 'claude-opus-4', display_name: 'Opus' }, workspace: { current_dir: home }, version: '2.1.216',
    cost: { total_cost_usd: 1.37 },
    rate_limits: {
      five_hour: { used_percentage: 14.0, resets_at: seconds + 80 * 60 },
      seven_day: { used_percentage: 3, resets_at: seconds + 4 * 86400 },
      seven_day_sonnet: { used_percentage: 3, resets_at: null },
    },
  });
}

// One run of the configured command as Claude Code runs it: `sh -c COMMAND`, input on a pipe,
// the first line of its output kept.
function runStatusLine(command, env, input) {
  return new Promise((done, reject) => {
    const started = process.hrtime.bigint();
    const child = spawn('sh', ['-c', command], { env, stdio: ['pipe', 'pipe', 'inherit'] });
    let output = '';
    child.stdout.on('data', (chunk) => (output += chunk));
    child.once('error', reject);
    child.once('close', (code) => done({ code, line: output.split('\n')[0], ms: Number(process.hrtime.bigint() - started) / 1e6 }));
    child.stdin.end(input);
  });
}

// A usage service that counts what it is asked; it must be asked nothing.
async function startCountingService() {
  const requests = [];
  const server = createServer((request, response) => {
    requests.push(request.url);
    response.writeHead(500).end();
  });
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  return { requests, url: `http://127.0.0.1:${server.address().port}/claude`, stop: () => new Promise((done) => server.close(done)) };
}

test('the status line prints from its pipe and records; the dashboard shows Claude from it with no login', async () => {
  assert.equal(await portOpen(8000), false, 'port 8000 is taken: run under flock /tmp/qs-port-8000.lock');
  // Claude Code's settings name the command; nothing of ours writes them.
  const claudeDir = join(home, '.claude');
  mkdirSync(claudeDir);
  writeFileSync(join(claudeDir, 'settings.json'), JSON.stringify({ statusLine: { type: 'command', command: `${binary} statusline` } }));
  const service = await startCountingService();
  const env = {
    ...process.env,
    HOME: home,
    XDG_STATE_HOME: join(home, 'state'),
    XDG_CONFIG_HOME: join(home, 'config'),
  };
  const app = await launchApp({
    display: xvfb.display,
    env: {
      HOME: home,
      XDG_STATE_HOME: env.XDG_STATE_HOME,
      XDG_CONFIG_HOME: env.XDG_CONFIG_HOME,
      GAUGEWELL_PYTHON: python,
      GAUGEWELL_SERVER: join(repoRoot, 'server/server.py'),
      GAUGEWELL_CLAUDE_USAGE_URL: service.url,
      GAUGEWELL_POLL_SECONDS: '2',
    },
  });
  try {
    const { driver } = app;
    await openSettings(driver);
    await openSettingsTab(driver, 'DATA SOURCE');
    const box = await byText(driver, '.checkbox-option span', ONLY_FROM_CLAUDE_CODE);
    assert.ok(box, 'the Data Source choice');
    // The choice is the tab's last: scrolled to, as a person would.
    await driver.executeScript("arguments[0].scrollIntoView({ block: 'center' })", box);
    await box.click();
    const sources = join(env.XDG_CONFIG_HOME, 'Gaugewell', 'sources.toml');
    await waitFor(() => existsSync(sources) && readFileSync(sources, 'utf8').includes('claude = "statusline"'), { what: 'sources.toml' });
    await closeSettings(driver);

    // Before any run: the orb says how to set the status line up.
    await waitFor(async () => {
      const status = await driver.executeScript("return document.querySelector('.spheres-grid .orb-wrapper .orb-status')?.textContent ?? null");
      return status?.startsWith('No figures from Claude Code yet') ? status : null;
    }, { what: 'the set-up advice', timeout: 30000 });

    // Five redraws a second for three seconds, as Claude Code redraws while it works.
    const command = JSON.parse(readFileSync(join(claudeDir, 'settings.json'), 'utf8')).statusLine.command;
    const runs = [];
    for (let i = 0; i < 15; i++) {
      runs.push(await runStatusLine(command, env, claudeCodeInput(Date.now())));
      await new Promise((done) => setTimeout(done, 200));
    }
    for (const run of runs) {
      assert.equal(run.code, 0);
      assert.match(run.line, /^Opus · 5h \x1b\[32m14%\x1b\[0m ↻1:(20|19) · 7d \x1b\[32m3%\x1b\[0m/);
    }
    const times = runs.map((run) => run.ms).sort((a, b) => a - b);
    console.log(`# status line runs through sh -c: median ${times[7].toFixed(1)} ms, slowest ${times[14].toFixed(1)} ms`);
    const recorded = JSON.parse(readFileSync(join(env.XDG_STATE_HOME, 'Gaugewell', 'claude-statusline.json'), 'utf8'));
    assert.equal(recorded.readings.length, 1);
    assert.equal(recorded.readings[0].claude_version, '2.1.216');
    assert.deepEqual(Object.keys(recorded.readings[0].windows), ['five_hour', 'seven_day', 'seven_day_sonnet']);

    const orb = await waitFor(async () => {
      const first = await driver.executeScript(`
        const orb = document.querySelector('.spheres-grid .orb-wrapper');
        return { captions: [...orb.querySelectorAll('.orb-subtitle')].map((e) => e.textContent),
                 status: orb.querySelector('.orb-status')?.textContent ?? null };`);
      return first.captions[0] === 'CLAUDE REMAINING 86%' ? first : null;
    }, { what: "Claude's figures from Claude Code", timeout: 30000 });
    assert.deepEqual(orb, { captions: ['CLAUDE REMAINING 86%', 'WEEKLY REMAINING 97%'], status: 'From Claude Code, just now' });
    assert.equal(existsSync(join(claudeDir, '.credentials.json')), false);
    assert.deepEqual(service.requests, []);
    // The orbs' rings and liquid settle before the picture.
    await new Promise((done) => setTimeout(done, 2000));
    await screenshot(driver, 'statusline-claude-from-claude-code');
  } finally {
    await app.stop();
    await service.stop();
  }
});
