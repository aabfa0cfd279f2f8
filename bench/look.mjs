// What a person sees, frozen at chosen instants, to compare two builds frame by frame:
// the dashboard (idle and critical orbs) and a widget. Every CSS animation of the page is
// paused and set to the same time, and every liquid clip to the same position, so the
// captures of two builds differ only where the look differs (and in the countdown texts).
// The frames are of the attended page (the shell's word that the window has the focus);
// before them, <scene>-rest.png is the pose the page comes to rest on when nobody looks.
//
// Holds port 8000: flock /tmp/qs-port-8000.lock node bench/look.mjs --out DIR [--app PATH]
// Writes DIR/<scene>-<ms>.png for each instant, and DIR/<scene>.png with the frames side by side.
//
// Then stepped against smooth: where no GPU composites (data-paint="software"), the motion is
// shown in steps; a page told otherwise (data-paint="gpu") runs it smooth. At
// instants inside a step, each look is captured both ways (the countdowns hidden, since they
// tick): the stepped one is within one step when it is the smooth one at an edge of that step
// (the smooth look one step before is printed beside, for scale).
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { parseArgs } from 'node:util';
import { setTimeout as sleep } from 'node:timers/promises';
import { launchApp, startXvfb, waitFor, repoRoot } from '../tests/e2e/harness.js';
import { FIGURES, serveFigures, popOutFirstWidget } from './fixture.mjs';

const { values: options } = parseArgs({
  options: {
    app: { type: 'string', default: join(repoRoot, 'build/release/quotasphere') },
    out: { type: 'string' },
    'reduced-motion': { type: 'boolean', default: false },
  },
});
if (!options.out) throw new Error('--out DIR is required');
const out = resolve(options.out);
mkdirSync(out, { recursive: true });
// Instants across the slowest cycle (the breathing, 2 s each way) and the heartbeat's (0.75 s).
const INSTANTS_MS = [0, 250, 500, 750, 1000, 1500, 2000, 3000];
const CLIP_SECONDS = 7.5;

// Pauses every animation at `ms` and every clip at CLIP_SECONDS; resolves once the clips have
// seeked. Nothing plays a clip after that (an earlier build's frame loops, callbacks named
// onFrame, are dropped too), so no liquid moves.
const FREEZE = `const [ms, clip, done] = arguments;
  if (!window.lookFrozen) {
    const native = window.requestAnimationFrame.bind(window);
    window.requestAnimationFrame = (callback) => (callback.name === 'onFrame' ? 0 : native(callback));
    HTMLMediaElement.prototype.play = () => Promise.resolve();
    window.lookFrozen = true;
  }
  // Keyframe animations only: a transition (a level gliding) is left to finish.
  for (const animation of document.getAnimations()) {
    if (animation.animationName === undefined) continue;
    animation.pause();
    animation.currentTime = ms;
  }
  const videos = [...document.querySelectorAll('video')];
  Promise.all(videos.map((v) => new Promise((seeked) => {
    v.pause();
    if (Math.abs(v.currentTime - clip) < 0.001) return seeked();
    v.addEventListener('seeked', seeked, { once: true });
    v.currentTime = clip;
  }))).then(() => requestAnimationFrame(() => requestAnimationFrame(() => done(true))));`;

// The shell's word on the window's focus, as it sends it.
const FOCUS = `window.dispatchEvent(new CustomEvent('quotasphere:attention', { detail: { focused: arguments[0] } }))`;

// Nobody looks: the page comes to rest by itself (or stands still under reduced motion); its
// clips are then set to the same position.
async function restPose(driver, scene) {
  await driver.executeScript(FOCUS, false);
  await waitFor(
    () => driver.executeScript(`return ['resting', 'still'].includes(document.documentElement.dataset.motion)
      && document.getAnimations().every((a) => a.effect.getComputedTiming().iterations !== Infinity || a.playState === 'paused')
      && !document.querySelector('video[data-frame-loop], video[data-liquid-moving]')`),
    { what: 'the page at rest', timeout: 60000, interval: 500 },
  );
  await driver.executeAsyncScript(`const [clip, done] = arguments;
    Promise.all([...document.querySelectorAll('video')].map((v) => new Promise((seeked) => {
      if (Math.abs(v.currentTime - clip) < 0.001) return seeked();
      v.addEventListener('seeked', seeked, { once: true });
      v.currentTime = clip;
    }))).then(() => requestAnimationFrame(() => requestAnimationFrame(() => done(true))));`, CLIP_SECONDS);
  await sleep(1000); // the highlight's fade
  writeFileSync(join(out, `${scene}-rest.png`), Buffer.from(await driver.takeScreenshot(), 'base64'));
  await driver.executeScript(FOCUS, true);
}

async function frames(driver, scene) {
  const files = [];
  for (const ms of INSTANTS_MS) {
    await driver.executeAsyncScript(FREEZE, ms, CLIP_SECONDS);
    await sleep(300);
    const file = join(out, `${scene}-${ms}.png`);
    writeFileSync(file, Buffer.from(await driver.takeScreenshot(), 'base64'));
    files.push(file);
  }
  execFileSync('montage', [...files, '-tile', `${Math.min(4, files.length)}x`, '-geometry', '+2+2', '-background', '#444', join(out, `${scene}.png`)]);
  console.log(`${scene}: ${files.length} frames`);
}

// Instants a little way into a step, across both strokes of the breathing and several heartbeats.
const COMPARE_MS = [20, 270, 520, 790, 1020, 1270, 1520, 2020, 2790, 3020];
// One step of the first sphere's motion as the style sheets cut it where no GPU composites: its
// length over its keyframes' segments times the steps of each.
const STEP_MS = `document.documentElement.dataset.paint = 'software';
  const style = getComputedStyle(document.querySelector('.orb-glass-breather'));
  const steps = Number(/steps\\((\\d+)/.exec(style.animationTimingFunction)?.[1] ?? 1);
  let keyframes = 0;
  for (const sheet of document.styleSheets) {
    let rules = [];
    try {
      rules = sheet.cssRules; // another origin's sheet (the web font's) cannot be read
    } catch {}
    for (const rule of rules) if (rule instanceof CSSKeyframesRule && rule.name === style.animationName) keyframes = rule.cssRules.length;
  }
  return (Number.parseFloat(style.animationDuration) * 1000) / ((keyframes - 1) * steps);`;
const HIDE_TICKING = `const style = document.getElementById('look-still') ?? document.head.appendChild(document.createElement('style'));
  style.id = 'look-still';
  style.textContent = '.orb-timer-wrapper, .credits-readout, .branding-readout { visibility: hidden !important; }';
  return true;`;
const PAINT = `document.documentElement.dataset.paint = arguments[0]; return true;`;
// The stepped look is the smooth one at an edge of its step: as good as no pixel apart, or a
// twentieth of what the smooth one moves over that step (the header mark, whose steps are not
// the sphere's, may stand a step off).
const SAME_PICTURE = 25;

/** Pixels that differ between two captures (each channel within 2 %: the same picture). */
function differing(a, b) {
  try {
    execFileSync('compare', ['-metric', 'AE', '-fuzz', '2%', a, b, 'null:'], { stdio: ['ignore', 'ignore', 'pipe'] });
    return 0;
  } catch (error) {
    return Number.parseFloat(String(error.stderr)) || Infinity;
  }
}

async function capture(driver, paint, ms, file) {
  await driver.executeScript(PAINT, paint);
  await driver.executeAsyncScript(FREEZE, ms, CLIP_SECONDS);
  await sleep(200);
  writeFileSync(file, Buffer.from(await driver.takeScreenshot(), 'base64'));
  return file;
}

/** Each instant stepped and smooth, against the smooth look one step before and at the step's start. */
async function stepsAgainstSmooth(driver, name) {
  await driver.executeScript(HIDE_TICKING);
  const step = await driver.executeScript(STEP_MS);
  const rows = [];
  for (const ms of COMPARE_MS) {
    const at = (paint, t) => capture(driver, paint, t, join(out, `${name}-${paint}-${t.toFixed(1)}.png`));
    const stepped = await at('software', ms);
    const smooth = await at('gpu', ms);
    const stepBefore = await at('gpu', Math.max(0, ms - step));
    // A stroke on its way back holds the step's far end: the nearer of the step's two edges.
    const edges = [Math.floor(ms / step) * step, (Math.floor(ms / step) + 1) * step];
    const atEdges = [];
    for (const edge of edges) atEdges.push(differing(stepped, await at('gpu', edge)));
    const row = {
      ms,
      steppedVsSmooth: differing(stepped, smooth),
      oneStepOfSmooth: differing(stepBefore, smooth),
      steppedVsStepStart: Math.min(...atEdges),
    };
    row.within = row.steppedVsStepStart <= Math.max(SAME_PICTURE, row.oneStepOfSmooth / 20);
    rows.push(row);
  }
  await driver.executeScript(PAINT, 'software');
  console.log(`${name}: stepped against smooth, differing pixels (step ${step.toFixed(1)} ms)`);
  console.log('      ms  stepped/smooth  smooth over one step  stepped/smooth at a step edge  within one step');
  for (const r of rows) {
    console.log(
      `${String(r.ms).padStart(8)}  ${String(r.steppedVsSmooth).padStart(14)}  ${String(r.oneStepOfSmooth).padStart(20)}  ${String(r.steppedVsStepStart).padStart(29)}  ${r.within ? 'yes' : 'NO'}`,
    );
  }
  return rows;
}

async function scene(display, name, used, { widget = false } = {}) {
  const server = await serveFigures(used);
  const env = {};
  if (options['reduced-motion']) {
    // WebKitGTK answers prefers-reduced-motion from GTK's animation setting.
    const config = mkdtempSync(join(tmpdir(), 'qs-config-'));
    mkdirSync(join(config, 'gtk-3.0'));
    writeFileSync(join(config, 'gtk-3.0/settings.ini'), '[Settings]\ngtk-enable-animations=0\n');
    env.XDG_CONFIG_HOME = config;
  }
  const app = await launchApp({ display, env, binary: resolve(options.app) });
  const { driver } = app;
  try {
    await waitFor(
      () => driver.executeScript(`return document.querySelector('.status-text')?.textContent === 'LIVE_SYNC'
        && [...document.querySelectorAll('.spheres-grid video')].filter((v) => v.readyState >= 2).length === 3`),
      { what: 'three loaded orbs', timeout: 60000 },
    );
    if (widget) {
      const handle = await popOutFirstWidget(driver);
      await driver.switchTo().window(handle);
      await waitFor(() => driver.executeScript(`return document.querySelector('video')?.readyState >= 2`), { what: 'the widget loaded' });
    }
    await sleep(4000); // the first countdown tick, the level transitions (1.5 s)
    await restPose(driver, name);
    await frames(driver, name);
    if (!options['reduced-motion']) await stepsAgainstSmooth(driver, name);
  } finally {
    await app.stop();
    await server.stop();
  }
}

const xvfb = await startXvfb();
try {
  execFileSync('xdotool', ['mousemove', '0', '799'], { env: { ...process.env, DISPLAY: xvfb.display } });
  await scene(xvfb.display, 'idle', FIGURES.idle);
  await scene(xvfb.display, 'critical', FIGURES.critical);
  await scene(xvfb.display, 'widget', FIGURES.idle, { widget: true });
} finally {
  xvfb.stop();
}
