// The cost of the assistants' tokens, end to end: the application with its own usage server on a
// home whose Claude Code and Codex logs are written here, its history dialog's Cost tab drawn from
// what the server read and priced.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { linkSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { binary, launchApp, startXvfb, startSessionBus, startDesktopSession, waitFor, portOpen, portFree, screenshot, repoRoot } from './harness.js';

const python = execFileSync('python3', ['-c', 'import sys; print(sys.executable)'], { encoding: 'utf8' }).trim();
const now = Date.now();
// Noon of today and of the days before, local time: a run that does not cross midnight sees
// them on these days (the server takes a later hour of today as today too).
const noon = (daysBack) => {
  const today = new Date(now);
  return new Date(today.getFullYear(), today.getMonth(), today.getDate() - daysBack, 12).getTime();
};
const at = (daysBack) => new Date(noon(daysBack)).toISOString();
const localDate = (t) => {
  const date = new Date(t);
  return `${date.getFullYear()}-${String(date.getMonth() + 1).padStart(2, '0')}-${String(date.getDate()).padStart(2, '0')}`;
};

const claudeLine = (id, model, usage, daysBack) =>
  JSON.stringify({ type: 'assistant', requestId: `req_${id}`, timestamp: at(daysBack), sessionId: 's',
    message: { id: `msg_${id}`, type: 'message', role: 'assistant', model, content: [{ type: 'text', text: 'words' }], usage } });
const sonnet = claudeLine('1', 'claude-sonnet-4-5-20250929',
  { input_tokens: 1000, output_tokens: 2000, cache_creation_input_tokens: 10000, cache_read_input_tokens: 100000 }, 0);

let xvfb, bus, desktop, app, driver, home;

// The home and folders the application's server reads, its usage services nowhere.
const serverEnv = () => ({
  HOME: home,
  CLAUDE_CONFIG_DIR: join(home, '.claude'),
  CODEX_HOME: join(home, '.codex'),
  XDG_STATE_HOME: join(home, 'state'),
  XDG_CONFIG_HOME: join(home, '.config'),
  GAUGEWELL_PYTHON: python,
  GAUGEWELL_SERVER: join(repoRoot, 'server/server.py'),
  GAUGEWELL_CLAUDE_USAGE_URL: 'http://127.0.0.1:9/claude',
  GAUGEWELL_CODEX_USAGE_URL: 'http://127.0.0.1:9/codex',
});

function write(path, lines) {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, lines.map((line) => `${line}\n`).join(''));
}

before(async () => {
  assert.equal(await portOpen(8000), false, 'port 8000 is taken: run in a network namespace of its own');
  xvfb = await startXvfb();
  bus = await startSessionBus();
  desktop = await startDesktopSession(bus.address);
  home = mkdtempSync(join(tmpdir(), 'qs-cost-home-'));
  const project = join(home, '.claude', 'projects', '-home-me-work');
  write(join(project, 'first.jsonl'), [
    JSON.stringify({ type: 'user', timestamp: at(0), message: { role: 'user', content: 'a question' } }),
    sonnet,
    claudeLine('2', 'claude-experimental-9', { input_tokens: 500, output_tokens: 500 }, 0),
    claudeLine('3', 'claude-opus-4-5-20251101', { input_tokens: 2000, output_tokens: 10000 }, 1),
    claudeLine('4', 'claude-haiku-4-5-20251001', { input_tokens: 100000, output_tokens: 20000 }, 3),
  ]);
  write(join(project, 'resumed.jsonl'), [sonnet]); // the same message again: counted once
  // Old sessions to keep the first scan busy for a while (200 days back, out of every total):
  // one 16 MB log under 150 names, each read, its messages counted once.
  const old = join(home, 'old.jsonl');
  write(old, Array.from({ length: 6000 }, (_, i) =>
    claudeLine(`old${i}`, 'claude-haiku-4-5', { input_tokens: 1, output_tokens: 1 }, 200).replace('"words"', JSON.stringify('x'.repeat(2600)))));
  for (let i = 0; i < 150; i++) {
    const folder = join(home, '.claude', 'projects', `-old-${i}`);
    mkdirSync(folder);
    linkSync(old, join(folder, 'old.jsonl'));
  }
  const usage = { input_tokens: 50000, cached_input_tokens: 40000, output_tokens: 3000, reasoning_output_tokens: 1000 };
  write(join(home, '.codex', 'sessions', '2027', '01', '04', 'rollout-a.jsonl'), [
    JSON.stringify({ timestamp: at(0), type: 'turn_context', payload: { cwd: '/w', model: 'gpt-5-codex' } }),
    JSON.stringify({ timestamp: at(0), type: 'event_msg',
      payload: { type: 'token_count', info: { total_token_usage: usage, last_token_usage: usage }, rate_limits: {
        // Figures for Codex's orb, whose captions open the history.
        primary: { used_percent: 20, window_minutes: 300, resets_at: Math.floor(now / 1000) + 3600 },
        secondary: { used_percent: 5, window_minutes: 10080, resets_at: Math.floor(now / 1000) + 86400 } } } }),
  ]);

  app = await launchApp({ display: xvfb.display, env: { ...serverEnv(), DBUS_SESSION_BUS_ADDRESS: bus.address } });
  driver = app.driver;
});

after(async () => {
  await app?.stop();
  desktop?.stop();
  bus?.stop();
  xvfb?.stop();
  if (home) rmSync(home, { recursive: true, force: true });
});

async function openCostTab() {
  await waitFor(() => driver.executeScript("return !!document.querySelector('.orb-history-opener')"), { what: 'the orbs', timeout: 30_000 });
  await driver.executeScript(`[...document.querySelectorAll('.spheres-grid .orb-wrapper')]
    .find((o) => o.querySelector('.orb-title')?.textContent === 'CODEX').querySelector('.orb-history-opener').click();`);
  await waitFor(() => driver.executeScript("return !!document.querySelector('.history-tab')"), { what: 'the history dialog' });
  await driver.executeScript("[...document.querySelectorAll('.history-tab')].find((b) => b.textContent === 'COST').click()");
}

test('while the first scan runs, the Cost tab says how far it has read', async () => {
  await openCostTab();
  const said = await waitFor(
    () => driver.executeScript("const s = document.querySelector('.cost-scan'); return s && s.textContent"),
    { what: 'the scan under way' },
  );
  assert.match(said, /^Reading Claude Code's logs: \d{1,2} %$/);
  await screenshot(driver, 'cost-tab-scanning');
  // It is asked again while it runs, and the words go once it is done.
  await waitFor(
    () => driver.executeScript("const s = document.querySelector('.cost-scan'); return s && s.textContent !== arguments[0]", said),
    { what: 'the progress moving', timeout: 20_000 },
  );
  await waitFor(() => driver.executeScript("return !document.querySelector('.cost-scan')"), { what: 'the scan done', timeout: 60_000 });
});

test('the Cost tab: a bar per day stacked by provider, the totals, and the models of a day under the pointer', async () => {
  // What the server read, counted by hand: Sonnet 1000*3 + 2000*15 + 10000*3.75 + 100000*0.3,
  // GPT-5-Codex 10000*1.25 + 3000*10 + 40000*0.125 (the cached input apart), Opus 2000*5 + 10000*25,
  // Haiku 100000*1 + 20000*5, per million.
  const cost = await waitFor(async () => {
    const answer = await (await fetch('http://127.0.0.1:8000/api/cost?days=7')).json();
    return answer.scan.done && answer.rows.length === 5 && answer;
  }, { what: 'the logs read', timeout: 60_000 });
  const byModel = Object.fromEntries(cost.rows.map((row) => [row.model, [row.date, row.provider, row.usd]]));
  assert.deepEqual(byModel, {
    'claude-sonnet-4-5-20250929': [localDate(noon(0)), 'claude', 0.1005],
    'claude-experimental-9': [localDate(noon(0)), 'claude', null],
    'gpt-5-codex': [localDate(noon(0)), 'codex', 0.0475],
    'claude-opus-4-5-20251101': [localDate(noon(1)), 'claude', 0.26],
    'claude-haiku-4-5-20251001': [localDate(noon(3)), 'claude', 0.2],
  });
  assert.deepEqual(cost.unpriced_models, ['claude-experimental-9']);

  // Drawn again from the start: the dialog closed and the tab opened afresh.
  await driver.executeScript("document.querySelector('.history-close').click()");
  await openCostTab();
  const bars = await waitFor(
    () =>
      driver.executeScript(`const days = [...document.querySelectorAll('.cost-day')];
        return days.length === 7 && days.map((day) => Object.fromEntries([...day.querySelectorAll('.cost-bar')]
          .map((bar) => [bar.dataset.provider, Math.round(Number(bar.getAttribute('height')))])));`),
    { what: 'the cost chart' },
  );
  // The scale tops at $0.50 over 200 units: today $0.1005 + $0.0475, a day back $0.26, three back $0.20.
  assert.deepEqual(bars, [
    { claude: 0, codex: 0 }, { claude: 0, codex: 0 }, { claude: 0, codex: 0 },
    { claude: 80, codex: 0 }, { claude: 0, codex: 0 }, { claude: 104, codex: 0 }, { claude: 40, codex: 19 },
  ]);
  const totals = await driver.executeScript("return [...document.querySelectorAll('.cost-total')].map((t) => t.textContent)");
  assert.deepEqual(totals, ['TODAY$0.15 + 1.0 k tokens', '7 DAYS$0.61 + 1.0 k tokens', '30 DAYS$0.61 + 1.0 k tokens']);
  // Nothing but the cost shows: the windows' chart is hidden.
  assert.equal(await driver.executeScript("return getComputedStyle(document.querySelector('.history-chart')).display"), 'none');

  // The pointer on today's bar, the last.
  const chart = await driver.findElement({ css: '.cost-chart' });
  const { width } = await chart.getRect();
  await driver.actions().move({ origin: chart, x: Math.floor(width / 2) - 12, y: 0 }).perform();
  const readout = await waitFor(
    () => driver.executeScript("const m = [...document.querySelectorAll('.cost-model')]; return m.length > 0 && m.map((v) => v.textContent)"),
    { what: 'the models under the pointer' },
  );
  assert.deepEqual(readout, [
    'claude-sonnet-4-5-20250929: $0.10 · 113 k tokens',
    'gpt-5-codex: $0.05 · 53 k tokens',
    'claude-experimental-9: 1.0 k tokens, no price',
  ]);
  assert.match(await driver.executeScript("return document.querySelector('.cost-readout .history-time').textContent"), /· \$0\.15 · 167 k tokens$/);
  assert.match(await driver.executeScript("return document.querySelector('.cost-footnote').textContent"),
    /list prices of \d{4}-\d\d-\d\d, not what a subscription costs\. 1 model has no price: claude-experimental-9\./);
  await new Promise((done) => setTimeout(done, 500));
  await screenshot(driver, 'cost-tab');

  await driver.executeScript("[...document.querySelectorAll('.cost-view .history-day')].find((b) => b.textContent === '30 DAYS').click()");
  await waitFor(() => driver.executeScript("return document.querySelectorAll('.cost-day').length === 30"), { what: 'thirty days' });
  await screenshot(driver, 'cost-tab-30-days');
});

const statusIn = (env) => (...args) => spawnSync(binary, ['status', ...args], { encoding: 'utf8', env, timeout: 20_000 });

// `status --cost`, as a table and as JSON, shows what the logs hold.
function assertCostShown(status) {
  const table = status('--cost');
  assert.equal(table.status, 0, table.stderr);
  assert.match(table.stdout, /^What the tokens in the logs would cost at list prices \(of \d{4}-\d\d-\d\d\), not what a subscription costs\n/);
  assert.match(table.stdout, /\nToday {4}\$0\.15 \+ 1\.0 k tokens\n7 days {3}\$0\.61 \+ 1\.0 k tokens\n/);
  assert.match(table.stdout, /\n {2}claude {2}claude-opus-4-5-20251101 +\$0\.26 +12 k tokens\n/);
  assert.match(table.stdout, /\n1 model has no price: claude-experimental-9\n$/);
  const json = status('--cost', '--json');
  assert.equal(json.status, 0, json.stderr);
  assert.deepEqual(JSON.parse(json.stdout).totals.today, { usd: 0.148, tokens: 167000, unpriced_tokens: 1000 });
}

test('quotasphere status --cost prints the same figures, and the Waybar tooltip gains today\'s', () => {
  const status = statusIn({ ...process.env, HOME: home });
  assertCostShown(status);
  const waybar = status('--waybar');
  assert.match(JSON.parse(waybar.stdout).tooltip, /\nCost today at list prices: \$0\.15 \+ 1\.0 k tokens \(167 k tokens\)$/);
});

test('with the application gone, status --cost reads the logs itself, on from the history its server left', async () => {
  await app.stop();
  app = null;
  await portFree();
  // The server's run: the same home and folders; the 150 old logs are only looked at, not read again.
  assertCostShown(statusIn({ ...process.env, ...serverEnv() }));
});
