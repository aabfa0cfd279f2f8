// What a dashboard at rest draws on the screen, read from the X server (its DAMAGE extension):
// once a second the countdowns change, and without a GPU every change is a software repaint
// of everything under it, so only the countdowns' lines may be drawn again, never whole orbs.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { launchApp, startXvfb, waitFor, startUsageServer, replayFile, calmFigures, repoRoot } from './harness.js';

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
  pointerTo(window.x + window.width / 2, window.y + 40);
  await sleep(300);
  pointerTo(0, 799);
  await waitFor(() => driver.executeScript(`return document.documentElement.dataset.motion === 'resting'`), {
    what: 'the dashboard at rest',
    timeout: 60_000,
    interval: 500,
  });
  // Each stroke runs to its end once at rest.
  await sleep(6000);
  // The footer clock turns with the minute in the same picture as a countdown, and WebKit then
  // draws the box around both: a watch that the turn of a minute (or the page's tick just after
  // it) fell into is watched again. The start of a watch can lag the clock a good while on a
  // loaded machine, so this is checked after the watch, not guessed before it.
  const minute = (ms) => Math.floor(ms / 60_000);
  const timers = () => driver.executeScript(`return [...document.querySelectorAll('.orb-timer')].map((t) => t.textContent)`);
  let before, drawn;
  for (let watch = 0; ; watch++) {
    const intoMinute = new Date().getSeconds();
    if (intoMinute >= 54) await sleep((61 - intoMinute) * 1000);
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
