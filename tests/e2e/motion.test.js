// Motion follows attention in the real application: a dashboard nobody looks at runs no
// animation and plays no clip, the real X pointer entering its window starts them again,
// and the Motion choice made in the settings reaches an open widget.
//
// The figures are critical, so everything that can move does while someone looks: the
// heartbeat, the liquid's clip and the header mark.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { setTimeout as sleep } from 'node:timers/promises';
import {
  launchApp,
  startXvfb,
  waitFor,
  startUsageServer,
  replayFile,
  pointerThrough,
  byText,
  openSettings,
  openSettingsTab,
} from './harness.js';

// The dashboard's window on the 1280x800 screen (centred), a place inside it and one outside every window.
const INSIDE = { x: 640, y: 420 };
const OUTSIDE = { x: 0, y: 799 };

const inHours = (hours) => new Date(Date.now() + hours * 3600_000).toISOString();
const CRITICAL = {
  claude: { rate_limit_pct: 95, rate_limit_pct_secondary: 19, resetsAt: inHours(2.2), resetsAt_secondary: inHours(76) },
  codex: { rate_limit_pct: 96, resetsAt: inHours(4.9), reset_credits: 2 },
  antigravity: { rate_limit_pct: 45, rate_limit_pct_secondary: 93, resetsAt: inHours(5.8), resetsAt_secondary: inHours(1.1), available: true },
};

let xvfb, server, app, driver, dashboard;

const pointerTo = ({ x, y }) =>
  execFileSync('xdotool', ['mousemove', String(x), String(y)], { env: { ...process.env, DISPLAY: xvfb.display } });

// What moves in the document now: endless keyframe animations running, clips playing (and
// marked as moving liquid), whether any clip's position changes over half a second, and how
// many pictures of the liquid were drawn on its canvases meanwhile.
const MOTION = `const [ms, done] = arguments;
  if (window.liquidDraws === undefined) {
    window.liquidDraws = 0;
    const draw = CanvasRenderingContext2D.prototype.drawImage;
    CanvasRenderingContext2D.prototype.drawImage = function (...args) {
      window.liquidDraws += 1;
      return draw.apply(this, args);
    };
  }
  const drawsBefore = window.liquidDraws;
  const endless = document.getAnimations().filter((a) => a.effect?.getComputedTiming().iterations === Infinity);
  const videos = [...document.querySelectorAll('video')];
  const before = videos.map((v) => v.currentTime);
  setTimeout(() => done({
    state: document.documentElement.dataset.motion,
    endless: endless.length,
    running: endless.filter((a) => a.playState === 'running').length,
    playing: videos.filter((v) => !v.paused && v.hasAttribute('data-liquid-moving')).length,
    clipsMoved: videos.some((v, i) => v.currentTime !== before[i]),
    drawn: window.liquidDraws - drawsBefore,
    highlight: [...document.querySelectorAll('.critical-state')].map((b) => getComputedStyle(b).filter),
  }), ms);`;
const motion = (ms = 500) => driver.executeAsyncScript(MOTION, ms);

before(async () => {
  xvfb = await startXvfb();
  pointerTo(OUTSIDE);
  server = await startUsageServer(['--replay', replayFile([{ data: CRITICAL }])]);
  app = await launchApp({ display: xvfb.display });
  driver = app.driver;
  dashboard = await driver.getWindowHandle();
  await waitFor(
    () =>
      driver.executeScript(`return document.querySelectorAll('.spheres-grid .critical-state').length === 3
        && [...document.querySelectorAll('.spheres-grid video')].every((v) => v.readyState >= 2)`),
    { what: 'three critical orbs with their clips loaded', timeout: 60000 },
  );
});

after(async () => {
  await app?.stop();
  await server?.stop();
  xvfb?.stop();
});

test('an unattended dashboard rests: no animation, no clip playing; the pointer entering starts them again', async () => {
  // Just shown and its figures just arrived: someone may be looking. The clips play once
  // they can (the first half second after loading may still be theirs).
  await waitFor(
    async () => {
      const now = await motion();
      return now.state === 'moving' && now.running >= 3 && now.playing === 3 && now.clipsMoved ? now : false;
    },
    { what: 'the dashboard moving as shown', timeout: 10000, interval: 300 },
  );

  // The dashboard takes the focus when it first shows. No window manager runs, so the focus
  // then follows the pointer: one passing through the window and out leaves it unfocused.
  await pointerThrough(xvfb.display, driver, INSIDE, OUTSIDE);

  // 20 s later nobody has come near: each stroke runs to its end and stops there.
  const rest = await waitFor(
    async () => {
      const now = await motion();
      return now.state === 'resting' && now.running === 0 && now.playing === 0 && !now.clipsMoved && now.drawn === 0 ? now : false;
    },
    { what: 'the dashboard at rest', timeout: 40000, interval: 500 },
  );
  assert.ok(rest.endless >= 3, 'the animations are paused, not removed');
  // A critical orb keeps its still highlight.
  assert.deepEqual(rest.highlight, ['brightness(1.3)', 'brightness(1.3)', 'brightness(1.3)']);
  // The point: still at rest a while later, not only at the moment it came to rest.
  await sleep(2000);
  const later = await motion();
  assert.ok(later.running === 0 && later.playing === 0 && !later.clipsMoved && later.drawn === 0, JSON.stringify(later));

  pointerTo(INSIDE);
  const back = await waitFor(
    async () => {
      const now = await motion();
      return now.state === 'moving' && now.running >= 3 && now.playing === 3 && now.clipsMoved ? now : false;
    },
    { what: 'motion again with the pointer inside', timeout: 5000, interval: 100 },
  );
  assert.equal(back.running, back.endless);
  // The three liquids are drawn picture by picture again: about 24 a second each, fewer on a
  // loaded machine (a busy CI run drew 14 in half a second), none at rest.
  const drawing = await motion(1000);
  assert.ok(drawing.drawn >= 12, JSON.stringify(drawing));

  pointerTo(OUTSIDE);
  await waitFor(async () => (await motion()).running === 0, { what: 'at rest once the pointer has left', timeout: 40000, interval: 500 });
});

test('a Motion choice in the settings reaches an open widget', async () => {
  const before = await driver.getAllWindowHandles();
  const widget = await waitFor(
    async () => {
      await driver.switchTo().window(dashboard);
      await driver.executeScript(`document.querySelector('.orb-popout-btn').click()`);
      return waitFor(async () => (await driver.getAllWindowHandles()).find((h) => !before.includes(h)), {
        what: 'a new window',
        timeout: 5000,
      }).catch(() => undefined);
    },
    { what: 'the widget', timeout: 60000, interval: 200 },
  );
  const widgetState = async () => {
    await driver.switchTo().window(widget);
    return motion();
  };
  await waitFor(async () => (await widgetState()).state === 'moving', { what: 'the new widget moving' });

  await driver.switchTo().window(dashboard);
  await openSettings(driver);
  await openSettingsTab(driver, 'APPEARANCE');
  const select = await driver.findElement({ css: 'select#motion' });
  assert.equal(await select.getAttribute('value'), 'attended');
  await (await byText(driver, 'select#motion option', 'Never')).click();

  // The liquid and the heartbeat stop at once; the still highlight fades in over 0.6 s.
  const still = await waitFor(
    async () => {
      const now = await widgetState();
      const lit = now.highlight.length === 1 && now.highlight[0] === 'brightness(1.3)';
      return now.state === 'still' && now.playing === 0 && !now.clipsMoved && lit ? now : false;
    },
    { what: 'the widget still, with its still highlight', interval: 300 },
  );
  assert.equal(still.endless, 0);

  // "While I look": nobody has looked at the widget since it was shown, so once its first
  // 20 s are over it rests.
  await driver.switchTo().window(dashboard);
  await (await byText(driver, 'select#motion option', 'While I look')).click();
  await waitFor(async () => (await widgetState()).state === 'resting', {
    what: 'the unlooked-at widget at rest',
    timeout: 40000,
    interval: 500,
  });

  // "Always" moves it though nobody looks at it (the machine is on mains power).
  await driver.switchTo().window(dashboard);
  await (await byText(driver, 'select#motion option', 'Always')).click();
  const always = await waitFor(
    async () => {
      const now = await widgetState();
      return now.state === 'moving' && now.running >= 1 && now.clipsMoved ? now : false;
    },
    { what: 'the widget moving with "Always"', interval: 300 },
  );
  assert.equal(always.running, always.endless);
});
