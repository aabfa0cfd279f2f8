// The dashboard with live figures from the reference usage server on port 8000.
// Run under `flock /tmp/qs-port-8000.lock`: the port is shared with other suites.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  launchApp,
  startXvfb,
  startUsageServer,
  replayFile,
  readDashboard,
  readImage,
  screenCapture,
  screenshot,
  waitFor,
  portOpen,
} from './harness.js';

const HOUR = 3600_000;

let xvfb;
let server;
let app;
before(async () => {
  assert.equal(await portOpen(8000), false, 'port 8000 is taken: run under flock /tmp/qs-port-8000.lock');
  xvfb = await startXvfb();
  const now = Date.now();
  const iso = (ms) => new Date(ms).toISOString();
  server = await startUsageServer([
    '--replay',
    replayFile([
      {
        after: 0,
        data: {
          claude: {
            provider: 'Claude',
            rate_limit_pct: 38,
            rate_limit_pct_secondary: 61,
            resetsAt: iso(now + 2 * HOUR + 13 * 60_000),
            resetsAt_secondary: iso(now + 4 * 24 * HOUR + 3 * HOUR),
          },
          codex: { provider: 'Codex', rate_limit_pct: 27, resetsAt: iso(now + 47 * 60_000), reset_credits: 2 },
          antigravity: {
            provider: 'Antigravity',
            rate_limit_pct: 12,
            rate_limit_pct_secondary: 45,
            resetsAt: iso(now + 5 * HOUR),
            resetsAt_secondary: iso(now + 1.5 * HOUR),
            available: true,
          },
        },
      },
    ]),
  ]);
  app = await launchApp({ display: xvfb.display });
});
after(async () => {
  await app?.stop();
  await server?.stop();
  xvfb?.stop();
});

const WEEKDAYS = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'];
const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
const clockAt = (d) =>
  `${WEEKDAYS[d.getDay()]} ${MONTHS[d.getMonth()]} ${d.getDate()}   ${d.getHours() % 12 || 12}:` +
  `${String(d.getMinutes()).padStart(2, '0')} ${d.getHours() < 12 ? 'AM' : 'PM'}`;

test('three orbs, Claude, Codex and Antigravity, with the served figures, LIVE_SYNC and the clock', async () => {
  const { driver } = app;
  const view = await waitFor(async () => {
    const v = await readDashboard(driver);
    return v.badge === 'LIVE_SYNC' && v.orbs[1]?.captions[0] === 'CODEX REMAINING 73%' && /\d/.test(v.orbs[0].timer) && v.orbs[0].timer !== '00:00:00'
      ? v
      : null;
  }, { what: 'the served figures', timeout: 20000 });

  assert.equal(view.led, 'status-led live');
  assert.deepEqual(
    view.orbs.map(({ title, captions }) => ({ title, captions })),
    [
      { title: 'CLAUDE', captions: ['CLAUDE REMAINING 62%', 'WEEKLY REMAINING 39%'] },
      { title: 'CODEX', captions: ['CODEX REMAINING 73%'] },
      // Crossed: the main ring is the Gemini window (the _secondary figures).
      { title: 'ANTIGRAVITY', captions: ['GEMINI REMAINING 55%', 'CLAUDE REMAINING 88%'] },
    ],
  );
  assert.match(view.orbs[0].timer, /^02:1[23]:\d\d$/);
  assert.match(view.orbs[0].secondLine, /^4d:0[23]:\d\d$/);
  assert.match(view.orbs[1].timer, /^00:4[67]:\d\d$/);
  assert.equal(view.orbs[1].secondLine, '↺ 2 LEFT');
  assert.match(view.orbs[2].timer, /^01:(29|30):\d\d$/);
  assert.match(view.orbs[2].secondLine, /^0[45]:\d\d:\d\d$/);

  const shownAt = Date.now();
  assert.ok(
    [clockAt(new Date(shownAt)), clockAt(new Date(shownAt - 60_000))].includes(view.clock),
    `clock text "${view.clock}"`,
  );
  assert.equal(view.branding, 'Quotasphere');
  assert.equal(await driver.executeScript('return document.querySelector(".popover-title").textContent'), 'Quotasphere');
  assert.deepEqual(
    await driver.executeScript(
      'return [...document.querySelectorAll(".spheres-grid .orb-wrapper")].map((o) => getComputedStyle(o).zoom)',
    ),
    ['0.8', '0.8', '0.8'],
  );
});

// Pixels of the window as shown; kept in artifacts/ to be looked at.
test('the window at 860x470: plate, grain, window buttons in the header space left free', async () => {
  const { driver } = app;
  const rect = await driver.manage().window().getRect();
  assert.deepEqual([rect.width, rect.height], [860, 470]);

  // The first frame can take some seconds under software rendering.
  const screen = await waitFor(() => {
    const capture = screenCapture(xvfb.display, 'dashboard-screen', rect);
    // The plate is dark grey; black is a window that shows nothing yet.
    return capture.pixel(430, 455).slice(0, 3).every((v) => v >= 10 && v < 60) ? capture : null;
  }, { what: 'the document on screen', timeout: 30000, interval: 1000 });
  const document = readImage(await screenshot(driver, 'dashboard-document'));
  assert.deepEqual([document.width, document.height], [860, 470]);

  // The plate: the overlay's #17181c over the base plate, between and below the orbs.
  for (const [x, y] of [
    [290, 120],
    [570, 120],
    [430, 390],
  ]) {
    const [r, g, b] = document.pixel(x, y);
    assert.ok(Math.abs(r - 0x17) <= 6 && Math.abs(g - 0x18) <= 6 && Math.abs(b - 0x1c) <= 6, `plate at (${x}, ${y}) is rgb(${r}, ${g}, ${b})`);
  }
  // The window buttons: three dots left of the title group, inside the header.
  const layout = await driver.executeScript(`
    const box = (s) => document.querySelector(s).getBoundingClientRect();
    return { title: box('.popover-title-group').left, header: box('.popover-header-section').bottom };`);
  assert.equal(layout.title, 80);
  const near = (p, [r, g, b]) => Math.abs(p[0] - r) <= 24 && Math.abs(p[1] - g) <= 24 && Math.abs(p[2] - b) <= 24;
  const buttons = [
    ['close', [0xff, 0x5f, 0x57]],
    ['minimize', [0xfe, 0xbc, 0x2e]],
    ['maximize', [0x28, 0xc8, 0x40]],
  ].map(([name, colour]) => {
    const xs = [];
    const ys = [];
    for (let y = 0; y < 60; y++)
      for (let x = 0; x < 160; x++)
        if (near(screen.pixel(x, y), colour)) {
          xs.push(x);
          ys.push(y);
        }
    assert.ok(xs.length > 20, `${name} button not found on screen`);
    return { name, left: Math.min(...xs), right: Math.max(...xs), top: Math.min(...ys), bottom: Math.max(...ys) };
  });
  assert.ok(buttons[0].right < buttons[1].left && buttons[1].right < buttons[2].left, JSON.stringify(buttons));
  assert.ok(buttons[2].right < layout.title, `the buttons reach x=${buttons[2].right}, the title starts at ${layout.title}`);
  assert.ok(buttons.every((b) => b.bottom < layout.header), JSON.stringify(buttons));

  // The grain: fractal noise multiplied onto the overlay darkens the plate a little.
  await driver.executeScript('document.querySelector(".concrete-overlay").style.backgroundImage = "none"');
  const sum = (p) => p[0] + p[1] + p[2];
  const plain = await waitFor(async () => {
    const shot = readImage(await screenshot(driver, 'dashboard-without-grain'));
    return sum(shot.pixel(290, 120)) !== sum(document.pixel(290, 120)) ? shot : null;
  }, { what: 'the plate to change without the grain', timeout: 10000, interval: 500 });
  await driver.executeScript('document.querySelector(".concrete-overlay").style.backgroundImage = ""');
  for (const [x, y] of [
    [290, 120],
    [430, 390],
  ]) {
    const darkening = sum(plain.pixel(x, y)) - sum(document.pixel(x, y));
    assert.ok(darkening >= 1 && darkening <= 15, `grain darkens (${x}, ${y}) by ${darkening}`);
  }
});

// Transparent window: the plate's rounded corners show what lies under the
// window, black on a bare X screen.
test('where the document paints nothing, at its rounded corners, the window paints nothing either', async () => {
  const rect = await app.driver.manage().window().getRect();
  const screen = screenCapture(xvfb.display, 'dashboard-corners', rect);
  for (const [x, y] of [
    [0, 0],
    [859, 0],
    [0, 469],
    [859, 469],
  ]) {
    assert.deepEqual(screen.pixel(x, y).slice(0, 3), [0, 0, 0], `corner (${x}, ${y})`);
  }
});
