// An orb left at rest lets its clip's decoder go and keeps the picture: a minute after the
// dashboard came to rest every clip has lost its source, the liquid on screen (its canvas) is
// the same picture as before, and the pointer entering brings each clip back at the very
// position it stopped on.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import {
  launchApp,
  startXvfb,
  waitFor,
  startUsageServer,
  replayFile,
  calmFigures,
  screenCapture,
  pointerThrough,
  strokesEnded,
} from './harness.js';

// The dashboard is centred on the 1280x800 screen; a place on its plate, one outside every window.
const INSIDE = { x: 640, y: 225 };
const OUTSIDE = { x: 0, y: 799 };
// Inside the first orb's inner ring, above its countdown: liquid only.
const LIQUID = { x: 335, y: 330, width: 50, height: 18 };

let xvfb, server, app, driver;

const pointerTo = ({ x, y }) =>
  execFileSync('xdotool', ['mousemove', String(x), String(y)], { env: { ...process.env, DISPLAY: xvfb.display } });
const inPage = (expression) => driver.executeScript(`return ${expression}`);
const CLIPS = `[...document.querySelectorAll('.spheres-grid video')]`;
const CANVASES = `[...document.querySelectorAll('.spheres-grid canvas.video-blob')]`;

/** Mean difference per channel between two captures of the same rectangle, 0 to 255. */
function difference(a, b) {
  let sum = 0;
  for (let y = 0; y < a.height; y++) {
    for (let x = 0; x < a.width; x++) {
      const [p, q] = [a.pixel(x, y), b.pixel(x, y)];
      sum += Math.abs(p[0] - q[0]) + Math.abs(p[1] - q[1]) + Math.abs(p[2] - q[2]);
    }
  }
  return sum / (a.width * a.height * 3);
}

/** Mean brightness of a capture, 0 to 255. */
function brightness(image) {
  let sum = 0;
  for (let y = 0; y < image.height; y++) for (let x = 0; x < image.width; x++) sum += image.pixel(x, y).slice(0, 3).reduce((s, v) => s + v, 0);
  return sum / (image.width * image.height * 3);
}

before(async () => {
  xvfb = await startXvfb();
  pointerTo(OUTSIDE);
  server = await startUsageServer(['--replay', replayFile([{ data: calmFigures() }])]);
  app = await launchApp({ display: xvfb.display });
  driver = app.driver;
  await waitFor(() => inPage(`${CLIPS}.length === 3 && ${CLIPS}.every((v) => v.readyState >= 2)`), {
    what: 'three orbs with their clips loaded',
    timeout: 60000,
  });
});

after(async () => {
  await app?.stop();
  await server?.stop();
  xvfb?.stop();
});

test('a minute at rest the clips go and the liquid stays on screen; a look brings them back where they stopped', async (t) => {
  // The window took the focus on showing; a pointer passing through and out takes it away.
  await pointerThrough(xvfb.display, driver, INSIDE, OUTSIDE);
  // Each stroke runs to its end before the pose holds.
  await strokesEnded(driver);
  const positions = await inPage(`${CLIPS}.map((v) => v.currentTime)`);
  const held = screenCapture(xvfb.display, 'clip-release-held', LIQUID);

  await waitFor(() => inPage(`${CLIPS}.every((v) => !v.hasAttribute('src'))`), { what: 'the clips let go', timeout: 90000, interval: 1000 });
  assert.deepEqual(await inPage(`${CLIPS}.map((v) => v.readyState)`), [0, 0, 0]);
  // Each picture is drawn at the size its box is seen at on this 1x screen, 140 % of the
  // 198 px inside the glass at the grid's zoom of 0.8 (222 px), not at the clip's 448 px.
  const seenAt = await inPage(`${CANVASES}.map((c) => [c.hidden, c.width === c.height && c.width >= 215 && c.width <= 230])`);
  assert.deepEqual(seenAt, [[false, true], [false, true], [false, true]]);
  // What is on screen now was drawn after the clips let go.
  await driver.executeAsyncScript('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
  const released = screenCapture(xvfb.display, 'clip-release-released', LIQUID);
  t.diagnostic(`liquid brightness ${brightness(held).toFixed(1)}, still picture off by ${difference(held, released).toFixed(1)}`);
  // The liquid is lit (not the dark glass of an empty sphere) and is the picture it was.
  assert.ok(brightness(held) > 40, `the liquid was lit before: ${brightness(held).toFixed(1)}`);
  assert.ok(difference(held, released) < 6, `the still picture differs by ${difference(held, released).toFixed(1)} per channel`);

  pointerTo(INSIDE);
  await waitFor(() => inPage(`${CLIPS}.every((v) => v.hasAttribute('src') && v.readyState >= 2 && !v.seeking)`), {
    what: 'the clips back',
    timeout: 30000,
  });
  assert.deepEqual(await inPage(`${CLIPS}.map((v) => v.currentTime)`), positions);
});
