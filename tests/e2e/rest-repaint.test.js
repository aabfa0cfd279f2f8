// What a dashboard at rest draws on the screen, read from the X server (its DAMAGE extension):
// once a second the countdowns change, and without a GPU every change is a software repaint
// of everything under it, so only the countdowns' lines may be drawn again, never whole orbs.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { join } from 'node:path';
import {
  calmFigures,
  launchApp,
  pointerThrough,
  replayFile,
  repoRoot,
  startUsageServer,
  startXvfb,
  strokesEnded,
  waitFor,
} from './harness.js';

// A sphere is 200 px, shown at 0.8 in the dashboard; the countdowns' two lines take less than
// half its height, a whole orb (sphere and captions) more than twice it.
const SPHERE_ON_SCREEN = 160;

let xvfb, server, app, driver;

const pointerTo = (x, y) =>
  execFileSync('xdotool', ['mousemove', String(x), String(y)], { env: { ...process.env, DISPLAY: xvfb.display } });

// The rectangles drawn on the screen over the next `seconds`.
async function drawnFor(seconds) {
  const watcher = spawn('python3', [join(repoRoot, 'tests/e2e/screen-damage.py'), String(seconds)], {
    env: { ...process.env, DISPLAY: xvfb.display },
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  let out = '';
  watcher.stdout.on('data', (chunk) => (out += chunk));
  const [code] = await new Promise((resolve) => watcher.once('exit', (...ended) => resolve(ended)));
  assert.equal(code, 0, 'the damage watcher ended with an error');
  const [ready, ...lines] = out.trim().split('\n');
  assert.equal(ready, 'ready');
  return lines.map((line) => {
    const [x, y, width, height] = line.split(' ').map(Number);
    return { x, y, width, height };
  });
}

before(async () => {
  xvfb = await startXvfb();
  pointerTo(0, 799);
  server = await startUsageServer(['--replay', replayFile([{ data: calmFigures() }])]);
  app = await launchApp({ display: xvfb.display });
  driver = app.driver;
  await waitFor(() => driver.executeScript('return document.querySelectorAll(".orb-timer").length === 3'), {
    what: 'the dashboard orbs',
  });
});

after(async () => {
  await app?.stop();
  await server?.stop();
  xvfb?.stop();
});

test('a dashboard at rest draws its countdowns again each second, and nothing else', async () => {
  // The pointer passes through and out: without a window manager the focus follows it.
  const window = await driver.manage().window().getRect();
  await pointerThrough(xvfb.display, driver, { x: window.x + window.width / 2, y: window.y + 40 }, { x: 0, y: 799 });
  // Each stroke runs to its end once at rest.
  await strokesEnded(driver);
  // The footer clock turns with the minute in the same picture as a countdown, and WebKit then
  // draws the box around both: a watch that the turn of a minute (or the page's tick just after
  // it) fell into is watched again. The start of a watch can lag the clock a good while on a
  // loaded machine, so this is checked after the watch, not guessed before it.
  const minute = (ms) => Math.floor(ms / 60_000);
  const timers = () => driver.executeScript(`return [...document.querySelectorAll('.orb-timer')].map((t) => t.textContent)`);
  const clock = () => driver.executeScript(`return document.querySelector('.credits-readout').textContent`);
  let before, drawn;
  for (let watch = 0; ; watch++) {
    // Too near the turn of the minute for a watch: it starts once the footer clock has turned.
    if (new Date().getSeconds() >= 54) {
      const shown = await clock();
      await waitFor(async () => (await clock()) !== shown, { what: 'the footer clock at the next minute', timeout: 10000 });
    }
    const start = Date.now();
    before = await timers();
    drawn = await drawnFor(4.5);
    if (minute(start - 1500) === minute(Date.now()) || watch === 2) break;
  }
  assert.notDeepEqual(await timers(), before, 'the countdowns did not tick');
  // WebKit also draws its whole view again now and then, of its own accord (every 11 s here),
  // whatever the page does; that is not the countdowns' doing.
  const wholeView = (r) => r.width >= window.width && r.height >= window.height;
  const ticks = drawn.filter((r) => !wholeView(r));
  assert.ok(ticks.length >= 3, `the countdowns were drawn ${ticks.length} times in 4.5 s`);
  const tall = ticks.filter((r) => r.height > SPHERE_ON_SCREEN / 2);
  assert.deepEqual(tall, [], 'drawn at rest: more than the countdowns\' lines');
});
