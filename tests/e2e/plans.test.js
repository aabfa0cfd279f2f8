// A Claude plan without a five-hour window, end to end: the application with its own usage
// server, whose Claude usage service is a local fake answering as the largest plan does now
// (`five_hour` null, the weekly window and a model's own weekly one in `limits`, extra usage in
// money, and a kind of limit this version does not read).
// Run under `flock /tmp/qs-port-8000.lock`: the port is shared with other suites.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchApp, startXvfb, waitFor, portOpen, UNAUTHORIZED, startUsageFake, claudeLogin, ownServerEnv } from './harness.js';

const HOUR = 3_600_000;

let xvfb, usageFake, app, driver, home;
const start = Date.now();
const iso = (hours) => new Date(start + hours * HOUR).toISOString();

const ANSWER = {
  five_hour: null,
  seven_day: { utilization: 40, resets_at: iso(80) },
  seven_day_opus: null,
  seven_day_sonnet: null,
  limits: [
    { kind: 'weekly_all', group: 'weekly', percent: 40, resets_at: iso(80), is_active: true, scope: null },
    {
      kind: 'weekly_scoped',
      group: 'weekly',
      percent: 75,
      resets_at: iso(30),
      is_active: true,
      severity: 'warning',
      scope: { model: { id: 'claude-fable-1', display_name: 'Fable' } },
    },
    { kind: 'weekly_team', group: 'weekly', percent: 10, is_active: true, scope: null },
  ],
  extra_usage: { is_enabled: true, monthly_limit: 30000, used_credits: 21730, utilization: 72.43, currency: 'EUR', spend_limit_reached: false },
  spend: { used: { amount_minor: 21730, currency: 'EUR' }, limit: { amount_minor: 30000, currency: 'EUR' } },
};

before(async () => {
  assert.equal(await portOpen(8000), false, 'port 8000 is taken: run under flock /tmp/qs-port-8000.lock');
  xvfb = await startXvfb();
  home = mkdtempSync(join(tmpdir(), 'qs-plans-home-'));
  claudeLogin(join(home, '.claude'), 'fake-claude-token');
  usageFake = await startUsageFake((request) => (request.url === '/claude' ? [200, ANSWER] : UNAUTHORIZED));
  app = await launchApp({ display: xvfb.display, env: ownServerEnv(home, usageFake) });
  driver = app.driver;
});

after(async () => {
  await app?.stop();
  await usageFake?.stop();
  xvfb?.stop();
  if (home) rmSync(home, { recursive: true, force: true });
});

// Claude's orb as a person meets it: captions, countdowns, arcs, the sphere's tooltip.
const claudeOrb = () =>
  driver.executeScript(`
    const orb = [...document.querySelectorAll('.spheres-grid .orb-wrapper')]
      .find((o) => o.querySelector('.orb-title')?.textContent === 'CLAUDE');
    return {
      captions: [...orb.querySelectorAll('.orb-subtitle')].map((c) => c.textContent),
      timers: [...orb.querySelectorAll('.orb-timer, .orb-timer-secondary')].map((t) => t.textContent),
      arcs: orb.querySelectorAll('circle[stroke-dasharray]').length,
      tooltip: orb.querySelector('.orb-glass').getAttribute('title'),
      text: orb.textContent,
    };`);

test("the weekly ring, the model's weekly one inside it, no NOT STARTED; every window in the tooltip", async () => {
  const orb = await waitFor(async () => {
    const shown = await claudeOrb();
    // The countdowns read 00:00:00 until their first tick.
    return shown.captions[0] === 'WEEKLY REMAINING 60%' && shown.timers[0] !== '00:00:00' ? shown : null;
  }, { what: "Claude's weekly ring, counting down", timeout: 45_000 });
  assert.deepEqual(orb.captions, ['WEEKLY REMAINING 60%', 'WEEKLY FABLE REMAINING 25%']);
  assert.equal(orb.arcs, 2);
  assert.match(orb.timers[0], /^3d:0[78]:\d\d$/); // beyond 72 hours in days
  assert.match(orb.timers[1], /^(29|30):\d\d:\d\d$/);
  assert.doesNotMatch(orb.text, /NOT STARTED/);
  const [action, windows, unread] = orb.tooltip.split('\n\n');
  assert.equal(action, 'Pop out as desktop widget');
  const lines = windows.split('\n');
  assert.equal(lines[0], 'Windows:');
  assert.match(lines[1], /^Weekly: 60 % left · 3d:0[78]:\d\d$/);
  assert.match(lines[2], /^Weekly Fable: 25 % left · (29|30):\d\d:\d\d$/);
  assert.equal(lines[3], 'Extra usage: €217.30 of €300.00');
  assert.equal(lines.length, 4);
  assert.equal(unread, 'Claude sent windows this version does not read: limits kind weekly_team');
});

test("the history lists the model's weekly window beside the weekly one", async () => {
  // Whether the server keeps the model's window's history decides how the page lists it.
  const answer = await fetch('http://127.0.0.1:8000/api/history?provider=claude&window=weekly_claude_fable_1&days=7');
  const fableRecorded = answer.ok;
  await driver.executeScript(`[...document.querySelectorAll('.spheres-grid .orb-wrapper')]
    .find((o) => o.querySelector('.orb-title')?.textContent === 'CLAUDE').querySelector('.orb-history-opener').click();`);
  const history = await waitFor(
    () =>
      driver.executeScript(`
        const series = [...document.querySelectorAll('.history-series')];
        if (series.length === 0) return null;
        return {
          title: document.querySelector('#history-title').textContent,
          series: series.map((s) => s.dataset.window),
          recorded: Object.fromEntries(series.map((s) => [s.dataset.window, Number(s.dataset.points)])),
          legend: [...document.querySelectorAll('.history-legend > span')].map((s) => s.textContent),
          note: document.querySelector('.history-note')?.textContent ?? null,
        };`),
    { what: 'the history drawn', timeout: 20_000 },
  );
  assert.equal(history.title, 'CLAUDE · HISTORY');
  assert.deepEqual(history.series, ['secondary', 'weekly_claude_fable_1', 'extra_usage']);
  assert.ok(history.recorded.secondary > 0, 'the weekly window recorded');
  assert.equal(history.legend[0], '━ weekly window');
  assert.equal(history.legend[1], fableRecorded ? '━ Weekly Fable window' : '━ Weekly Fable window (not recorded)');
  assert.equal(history.note, null);
  if (fableRecorded) assert.ok(history.recorded.weekly_claude_fable_1 > 0, "the model's weekly window drawn");
});
