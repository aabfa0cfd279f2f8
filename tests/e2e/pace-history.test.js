// Pace, the run-out forecast and the history, end to end: the application with its own usage
// server, whose Claude usage service is a local fake that answers a rising 5-hour figure. The
// server records the figures in its SQLite history under a temporary state directory; the
// notification service is the fake desktop session's.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  launchApp,
  startXvfb,
  startSessionBus,
  startDesktopSession,
  waitFor,
  portOpen,
  repoRoot,
  python,
  UNAUTHORIZED,
  startUsageFake,
  claudeLogin,
  ownServerEnv,
} from './harness.js';

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;

// The 5-hour window began two hours ago and resets in three: even pace stands at 40 %. Each
// answer uses a little more; from 42 % on, the burn since the window began empties it before
// the reset. The weekly window is far behind its pace and lasts.
const RISING = [30, 34, 38, 42, 46, 50, 54, 58, 62];

let xvfb, bus, desktop, usageFake, app, driver, home;
const start = Date.now();
const fiveHourReset = new Date(start + 3 * HOUR).toISOString();

// The week before, as the server would have recorded it: two 5-hour windows a day, each rising
// from 5 % every half hour, and the weekly window's last period and the start of this one. None of
// it falls in the current 5-hour window, so the burn rate comes from the live figures alone.
const SEEDED_WINDOWS = 12;
const SEEDED_FIVE_HOUR_POINTS = SEEDED_WINDOWS * 10;
function seedHistory(stateHome) {
  const script = `
import os, sys, time
sys.path.insert(0, sys.argv[1])
from usage_server.history import open_store
now = time.time()
current = now - 2 * 3600  # this 5-hour window's start
rows = []
for k in range(${SEEDED_WINDOWS}):
    begin = current - (k // 2 + 1) * 86400 - (k % 2) * 6 * 3600
    top = 40 + 4 * k
    rows += [("claude", "primary", begin + i * 1800, round(5 + (top - 5) * i / 9, 1), begin + 5 * 3600) for i in range(10)]
weekly_reset = now - 88 * 3600
rows += [("claude", "secondary", now - 7 * 86400 + i * 6 * 3600, 40 + 2 * i, weekly_reset) for i in range(14)]
rows += [("claude", "secondary", weekly_reset + i * 12 * 3600, i, now + 80 * 3600) for i in range(1, 7)]
store = open_store({"XDG_STATE_HOME": sys.argv[2]})
store.add(rows)
store.close()
`;
  execFileSync(python, ['-c', script, join(repoRoot, 'server'), stateHome]);
}

before(async () => {
  assert.equal(await portOpen(8000), false, 'port 8000 is taken: run in a network namespace of its own');
  xvfb = await startXvfb();
  bus = await startSessionBus();
  desktop = await startDesktopSession(bus.address);
  home = mkdtempSync(join(tmpdir(), 'qs-pace-home-'));
  claudeLogin(join(home, '.claude'), 'fake-claude-token');

  seedHistory(join(home, 'state'));

  let asked = 0;
  const fake = await startUsageFake((request) => {
    if (request.url !== '/claude') return UNAUTHORIZED;
    const used = RISING[Math.min(asked++, RISING.length - 1)];
    return [
      200,
      {
        five_hour: { utilization: used, resets_at: fiveHourReset },
        seven_day: { utilization: 10, resets_at: new Date(start + 80 * HOUR).toISOString() },
      },
    ];
  });
  usageFake = { ...fake, asked: () => asked };

  app = await launchApp({ display: xvfb.display, env: ownServerEnv(home, fake, { DBUS_SESSION_BUS_ADDRESS: bus.address }) });
  driver = app.driver;
});

after(async () => {
  await app?.stop();
  await usageFake?.stop();
  desktop?.stop();
  bus?.stop();
  xvfb?.stop();
  if (home) rmSync(home, { recursive: true, force: true });
});

// Claude's orb: its pace marks, its line of pace and its captions.
const claudeOrb = () =>
  driver.executeScript(`
    const orb = [...document.querySelectorAll('.spheres-grid .orb-wrapper')]
      .find((o) => o.querySelector('.orb-title')?.textContent === 'CLAUDE');
    const line = orb.querySelector('.orb-pace');
    return {
      marks: [...orb.querySelectorAll('.orb-pace-mark')].map((m) => ({ stage: m.dataset.stage, turn: m.getAttribute('transform') })),
      line: line && line.textContent,
      runsOut: !!line && line.classList.contains('orb-runs-out'),
      captions: [...orb.querySelectorAll('.orb-subtitle')].map((c) => c.textContent),
    };`);

const runOutNotes = () => desktop.notifications().filter((note) => note.summary === 'Claude runs out before its reset');

test('a rising 5-hour window: the pace marks, then "Runs out in …" and one warning, with the tray naming it', async () => {
  const early = await waitFor(async () => {
    const orb = await claudeOrb();
    return orb.marks.length === 2 && orb.line ? orb : null;
  }, { what: 'Claude with a pace', timeout: 45_000 });
  // The 5-hour tick sits where 60 % would remain (216° round the ring, the minute the server
  // rounds to aside); the weekly one where 47.6 % would (88 of 168 hours gone), far behind it.
  const turn = (mark) => Number(mark.turn.match(/^rotate\(([\d.]+) 100 100\)$/)[1]);
  assert.ok(Math.abs(turn(early.marks[0]) - 216) <= 1.5, early.marks[0].turn);
  assert.equal(early.marks[1].stage, 'far_behind');
  assert.ok(Math.abs(turn(early.marks[1]) - 171.4) <= 0.5, early.marks[1].turn);

  const late = await waitFor(async () => {
    const orb = await claudeOrb();
    return orb.runsOut ? orb : null;
  }, { what: '"Runs out in …"', timeout: 60_000 });
  assert.match(late.line, /^Runs out in [12]:\d\d$/);
  assert.ok(['slightly_ahead', 'ahead', 'far_ahead', 'on_track'].includes(late.marks[0].stage), late.marks[0].stage);

  const [note] = await waitFor(() => runOutNotes().length > 0 && runOutNotes(), { what: 'the run-out warning', timeout: 30_000 });
  assert.match(note.body, /^Claude's 5-hour window runs out in about (\d+ min|[12] h( \d+ min)?), \d:\d\d before it resets$/);
  // The figures keep rising and the forecast keeps changing: still one warning this period.
  await waitFor(() => usageFake.asked() > RISING.length + 3, { what: 'the series risen to its top', timeout: 60_000 });
  // The point: no second warning over a while that holds one of the dashboard's 10 s checks.
  await new Promise((done) => setTimeout(done, 12_000));
  assert.equal(runOutNotes().length, 1);

  const tray = await waitFor(async () => {
    const { properties } = await desktop.request({ properties: true });
    return /runs out in/.test(properties.Title) && properties;
  }, { what: 'the tray naming the run-out' });
  assert.match(tray.Title, /^Claude 5-hour \d+ % · [^\n]+ · runs out in (\d+ min|[12] h( \d+ min)?)$/m);
});

test('a widget shows the same line of pace', async () => {
  const dashboard = await driver.getWindowHandle();
  const before = await driver.getAllWindowHandles();
  await driver.executeScript(`[...document.querySelectorAll('.spheres-grid .orb-wrapper')]
    .find((o) => o.querySelector('.orb-title')?.textContent === 'CLAUDE').querySelector('.orb-popout-btn').click();`);
  const handle = await waitFor(async () => (await driver.getAllWindowHandles()).find((h) => !before.includes(h)), {
    what: "Claude's widget",
  });
  const shown = (await claudeOrb()).line;
  await driver.switchTo().window(handle);
  const line = await waitFor(
    () => driver.executeScript("const l = document.querySelector('.widget-container .orb-pace'); return l && l.textContent"),
    { what: "the widget's line of pace", timeout: 20_000 },
  );
  assert.match(line, /^Runs out in [12]:\d\d$/);
  // Both read the same forecast; a minute may pass between the two reads.
  assert.ok(Math.abs(minutesOf(line) - minutesOf(shown)) <= 1, `${line} against ${shown}`);
  assert.equal(await driver.executeScript("return document.querySelectorAll('.widget-container .orb-pace-mark').length"), 2);
  await driver.switchTo().window(dashboard);
});

function minutesOf(text) {
  const [, hours, minutes] = text.match(/(\d+):(\d\d)$/);
  return Number(hours) * 60 + Number(minutes);
}

test("a click on Claude's captions opens its history: the recorded points, the even pace, the figures under the pointer", async () => {
  // What the server recorded, asked the way the page asks it.
  const recorded = async (window) =>
    (await (await fetch(`http://127.0.0.1:8000/api/history?provider=claude&window=${window}&days=7`)).json()).points;
  const fiveHour = await recorded('primary');
  assert.equal(fiveHour.length, SEEDED_FIVE_HOUR_POINTS + RISING.length);
  const live = fiveHour.slice(SEEDED_FIVE_HOUR_POINTS);
  assert.deepEqual(live.map((point) => point.used_pct), RISING, 'each new figure of the series recorded once');
  assert.ok(live.every((point) => point.resets_at === fiveHourReset.replace(/\.\d+Z$/, 'Z')));

  await driver.executeScript(`[...document.querySelectorAll('.spheres-grid .orb-wrapper')]
    .find((o) => o.querySelector('.orb-title')?.textContent === 'CLAUDE').querySelector('.orb-history-opener').click();`);
  const series = await waitFor(
    () =>
      driver.executeScript(`const groups = [...document.querySelectorAll('.history-dialog .history-series')];
        return groups.length === 2 && groups.map((g) => ({
          window: g.dataset.window,
          points: Number(g.dataset.points),
          drawn: !!g.querySelector('.history-used').getAttribute('d'),
          evenPace: g.querySelectorAll('.history-even-pace').length,
          resets: g.querySelectorAll('.history-reset').length,
        }));`),
    { what: 'the history chart' },
  );
  // Each seeded 5-hour window ended in a reset; the weekly window reset once in the week.
  assert.deepEqual(series, [
    { window: 'primary', points: fiveHour.length, drawn: true, evenPace: 1, resets: SEEDED_WINDOWS },
    { window: 'secondary', points: (await recorded('secondary')).length, drawn: true, evenPace: 1, resets: 1 },
  ]);

  // The pointer at the right edge, where the last figures stand.
  const chart = await driver.findElement({ css: '.history-chart' });
  const { width } = await chart.getRect();
  await driver.actions().move({ origin: chart, x: Math.floor(width / 2) - 2, y: 0 }).perform();
  const readout = await waitFor(
    () => driver.executeScript("return [...document.querySelectorAll('.history-value')].map((v) => v.textContent)"),
    { what: 'the figures under the pointer' },
  );
  assert.deepEqual(readout, ['5-hour window: 62 % used', 'weekly window: 10 % used']);
  assert.notEqual(await driver.executeScript("return document.querySelector('.history-time').textContent"), '');

  // One day instead of seven asks again and draws the same points.
  await driver.executeScript("[...document.querySelectorAll('.history-day')].find((b) => b.textContent === '1 DAY').click()");
  await waitFor(
    () => driver.executeScript("return document.querySelector('.history-day.active').textContent === '1 DAY' && document.querySelector('.history-series').dataset.points"),
    { what: 'the one-day chart' },
  );
  await driver.executeScript("document.querySelector('.history-close').click()");
  assert.equal(await driver.executeScript("return document.querySelector('.history-dialog')"), null);
});
