// Every orb look in the real web view: the gallery document, served over http and
// opened in the application's main view, with the usage server supplying the clip.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { launchApp, startXvfb, startUsageServer, waitFor, screenshot, readImage, repoRoot, within } from './harness.js';

const uiDir = join(repoRoot, 'app/ui');
const C1 = 2 * Math.PI * 65;
const C2 = 2 * Math.PI * 47;

// Per look (keyed by the gallery's caption): state class, remaining percentages that
// set the ring offsets (null: one-ring layout), the second countdown line and the captions.
const looks = {
  'normal · two rings': {
    state: '', primary: 62, secondary: 81, second: '3d:04:10',
    captions: ['CLAUDE REMAINING 62%', 'WEEKLY REMAINING 81%'],
  },
  'one ring · credits': { state: '', primary: 74, secondary: null, second: '↺ 2 LEFT', captions: ['CODEX REMAINING 74%'] },
  'two rings side by side': {
    state: '', primary: 88, secondary: 45, second: '05:47:12',
    captions: ['GEMINI REMAINING 88%', 'CLAUDE REMAINING 45%'],
  },
  'critical · low %': {
    state: 'critical-state', primary: 6, secondary: 70, second: '2d:11:05',
    captions: ['CLAUDE REMAINING 6%', 'WEEKLY REMAINING 70%'],
  },
  'critical · near reset': {
    state: 'critical-state', primary: 55, secondary: null, second: '↺ 1 LEFT', captions: ['CODEX REMAINING 55%'],
  },
  exhausted: { state: 'exhausted-state', primary: 0, secondary: null, second: '↺ 0 LEFT', captions: ['CODEX REMAINING 0%'] },
  offline: { state: 'offline-state', primary: 0, secondary: 0, second: null, captions: ['OFFLINE · OPEN ANTIGRAVITY'] },
  // As the server sends it: no figures, so 0 % used; drawn as no figures: empty rings, no countdown.
  'unavailable · status': {
    state: 'offline-state', primary: 0, secondary: 0, second: null, captions: ['OFFLINE · OPEN CLAUDE'],
    status: 'Sign in with Claude',
  },
  // Last known figures: still and dimmed, never the breathing of a live orb.
  'stale · last known': {
    state: '', primary: 59, secondary: null, second: null, captions: ['CODEX REMAINING 59%'],
    animation: 'none', tag: 'STALE · 17 MIN',
  },
  'no caption · READY': { state: '', primary: 42.5, secondary: null, second: null, captions: ['43% REMAINING'] },
  // A weekly window not yet started: its ring has a track and no arc, and no figure.
  'weekly not started': {
    state: '', primary: 80, secondary: 100, innerNotStarted: true, second: 'NOT STARTED',
    captions: ['CLAUDE REMAINING 80%', 'WEEKLY · NOT STARTED'],
  },
  'over 100 % · days': {
    state: '', primary: 100, secondary: 100, second: '06:00:00',
    captions: ['GEMINI REMAINING 100%', 'CLAUDE REMAINING 100%'],
  },
};

const animationByState = {
  '': 'orb-breathe',
  'critical-state': 'orb-heartbeat',
  'exhausted-state': 'none',
  'offline-state': 'none',
};

let xvfb;
let gallery;
let usageServer;
let app;
let driver;

before(async () => {
  execFileSync('npx', ['vite', 'build', '--config', 'vite.gallery.config.ts', '--logLevel', 'warn'], { cwd: uiDir });
  xvfb = await startXvfb();
  // An origin the usage server lets fetch its clip (the pages fetch it whole before playing it).
  // The benchmark that also serves on it holds port 8000's lock as well, as every test file does.
  const port = 5173;
  const server = spawn(
    'python3',
    ['-m', 'http.server', '--bind', '127.0.0.1', '--directory', join(uiDir, 'dist-gallery'), String(port)],
    { stdio: 'ignore' },
  );
  gallery = { url: `http://127.0.0.1:${port}/gallery.html`, stop: () => server.kill('SIGKILL') };
  await waitFor(() => fetch(gallery.url).then((r) => r.ok), { what: 'gallery server' });
  usageServer = await startUsageServer(['--demo']);
  // Keep the pointer off the window, so no gauge counts as hovered.
  execFileSync('xdotool', ['mousemove', '0', '0'], { env: { ...process.env, DISPLAY: xvfb.display } });
});

// Every stop runs even when one fails: a leftover child would keep this file (and the port lock) alive.
after(async () => {
  const failures = [];
  for (const stop of [() => app?.stop(), () => usageServer?.stop(), () => gallery?.stop(), () => xvfb?.stop()]) {
    try {
      await stop();
    } catch (error) {
      failures.push(error);
    }
  }
  if (failures.length) throw failures[0];
});

async function loadGallery(query) {
  const previous = app;
  app = undefined;
  // A stop that cannot reach a web process that stopped answering is left to the file's end.
  await within(20000, previous?.stop(), 'end of the previous application').catch(() => {});
  // The gallery holds every look of the orb at once, each with its own clip: several times
  // what a dashboard holds, so it gets more room than the web process's default limit.
  app = await launchApp({ display: xvfb.display, env: { GAUGEWELL_WEB_MEMORY_LIMIT_MB: '2000' } });
  driver = app.driver;
  await driver.get(gallery.url + query);
  await waitFor(() => driver.executeScript('return document.querySelectorAll(".orb-wrapper").length'), {
    what: 'gauges rendered',
  });
  await waitFor(
    () => driver.executeScript('return [...document.querySelectorAll("video")].every((v) => v.readyState >= 2)'),
    { timeout: 30000, what: 'every liquid clip loaded' },
  );
}

// Each page of the gallery is opened in an application of its own, and once more if the first
// does not get there in time: on a busy machine WebKit's web process has been seen to stop
// answering for good while a dozen clips load at once (a script run against it never came
// back, and the file waited until it ran out of time).
async function openGallery(t, query = '') {
  for (let attempt = 1; ; attempt++) {
    try {
      await within(90000, loadGallery(query), `gallery${query} loaded with its clips`);
      break;
    } catch (error) {
      if (attempt === 2) throw error;
      t.diagnostic(`opened again: ${error.message}`);
    }
  }
  // Someone looks at the gallery for as long as the test runs: the shell's word that its
  // window has the focus, so the gauges never come to rest under the pointer-free checks.
  await driver.executeScript(`window.dispatchEvent(new CustomEvent('quotasphere:attention', { detail: { focused: true } }))`);
}

// The share of a box's pixels (its middle, inside the glass's rim) that are strongly coloured.
function colouredShare(image, box) {
  const left = Math.max(0, Math.round(box.x + box.width * 0.15));
  const top = Math.max(0, Math.round(box.y + box.height * 0.15));
  const right = Math.min(image.width, left + Math.round(box.width * 0.7));
  const bottom = Math.min(image.height, top + Math.round(box.height * 0.7));
  let coloured = 0;
  for (let y = top; y < bottom; y++) {
    for (let x = left; x < right; x++) {
      const [r, g, b] = image.pixel(x, y);
      if (Math.max(r, g, b) - Math.min(r, g, b) >= 60) coloured += 1;
    }
  }
  return coloured / Math.max(1, (right - left) * (bottom - top));
}

// The page scrolled row by row, so every look is on some screenshot, each row waited for until
// the compositor has painted it: every look in colour (its rings and liquid), but an offline
// one, which is grey. scrollIntoView also scrolls the widget sheet's body, which hides its overflow.
async function screenshotRows(name) {
  const rowStarts = await driver.executeScript(`
    const tops = [...document.querySelectorAll('.gallery-cell')].map((cell) => Math.round(cell.offsetTop));
    return tops.flatMap((top, index) => (tops.indexOf(top) === index ? [index] : []));`);
  for (const [row, index] of rowStarts.entries()) {
    const { top, bottom, height, cells } = await driver.executeScript(
      `const all = [...document.querySelectorAll('.gallery-cell')];
       const cell = all[arguments[0]];
       cell.scrollIntoView({ block: 'start' });
       const box = cell.getBoundingClientRect();
       const cells = all.filter((c) => c.offsetTop === cell.offsetTop).map((c) => {
         const glass = c.querySelector('.orb-glass').getBoundingClientRect();
         return {
           caption: c.querySelector('figcaption').textContent,
           grey: c.querySelector('.orb-glass-breather').classList.contains('offline-state'),
           glass: { x: glass.x, y: glass.y, width: glass.width, height: glass.height },
         };
       });
       return { top: box.top, bottom: box.bottom, height: innerHeight, cells };`,
      index,
    );
    assert.ok(top >= -1 && bottom <= height + 1, `row ${row + 1} not in view (${top}..${bottom} of ${height})`);
    let seen;
    const painted = async () => {
      const shot = readImage(await screenshot(driver, `${name}-row${row + 1}`));
      seen = cells.map((cell) => ({ caption: cell.caption, grey: cell.grey, coloured: colouredShare(shot, cell.glass) }));
      return seen.every((cell) => (cell.grey ? cell.coloured < 0.002 : cell.coloured > 0.01));
    };
    await waitFor(painted, { what: `row ${row + 1} painted`, timeout: 10000, interval: 250 }).catch(() =>
      assert.fail(`row ${row + 1} on screen, the share of each look's glass in colour: ${JSON.stringify(seen)}`),
    );
  }
}

function readLooks() {
  return driver.executeScript(`
    return [...document.querySelectorAll('.gallery-cell')].map((cell) => {
      const number = (el, name) => (el ? Number.parseFloat(el.getAttribute(name)) : null);
      const breather = cell.querySelector('.orb-glass-breather');
      const ring = (r) => [...cell.querySelectorAll('.orb-rings-svg circle')].filter((c) => c.getAttribute('r') === r);
      const liquid = cell.querySelector('canvas.video-blob');
      const style = getComputedStyle(breather);
      return {
        caption: cell.querySelector('figcaption').textContent,
        state: [...breather.classList].filter((c) => c !== 'orb-glass-breather').join(' '),
        animation: style.animationName,
        filter: style.filter,
        outer: ring('65').map((c) => number(c, 'stroke-dashoffset')),
        inner: ring('47').map((c) => number(c, 'stroke-dashoffset')),
        band: ring('45').length,
        separator: ring('54').length,
        outerTrackOpacity: number(ring('65')[0], 'opacity'),
        timer: cell.querySelector('.orb-timer').textContent,
        second: cell.querySelector('.orb-timer-secondary')?.textContent ?? null,
        captions: [...cell.querySelectorAll('.orb-subtitle')].map((p) => p.textContent),
        status: cell.querySelector('.orb-status')?.textContent ?? null,
        offlineTooltip: cell.querySelector('.orb-offline')?.title ?? null,
        tag: cell.querySelector('.orb-stale-tag')?.textContent ?? null,
        rings: Number(getComputedStyle(cell.querySelector('.orb-rings-svg')).opacity),
        glass: getComputedStyle(cell.querySelector('.orb-glass')).width,
        groundGlow: getComputedStyle(cell.querySelector('.orb-ground-glow')).display,
        liquid: [getComputedStyle(liquid).transform, Number(getComputedStyle(liquid).opacity)],
      };
    });`);
}

// What holds for a look in either variant.
function checkLook(look, variant) {
  const want = looks[look.caption];
  assert.ok(want, `unexpected look "${look.caption}"`);
  const where = `${variant} · ${look.caption}`;
  assert.equal(look.state, want.state, `${where}: state class`);
  assert.equal(look.animation, want.animation ?? animationByState[want.state], `${where}: breathing`);
  assert.equal(look.filter.includes('grayscale'), want.state === 'offline-state', `${where}: grey only when offline`);
  assert.equal(look.second, want.second, `${where}: second line`);
  // An orb without figures counts down nothing: READY would say its quota had reset.
  if (want.state === 'offline-state') assert.equal(look.timer, '', `${where}: no countdown`);
  assert.deepEqual(look.captions, want.captions, `${where}: captions`);
  assert.equal(look.tag, want.tag ?? null, `${where}: stale tag`);
  assert.equal(look.rings < 1, Boolean(want.tag), `${where}: rings dimmed only when stale`);
  // The status has room under the caption on the dashboard; the widget keeps it as a tooltip.
  assert.equal(look.status, variant === 'dashboard' ? want.status ?? null : null, `${where}: status line`);
  if (want.status) assert.equal(look.offlineTooltip, want.status, `${where}: status tooltip`);

  // [track, progress]: the track has no dash offset; the arc's offset follows the clamped level.
  assert.equal(look.outer.length, 2, `${where}: outer track and arc`);
  assert.ok(Math.abs(look.outer[1] - (C1 - (C1 * want.primary) / 100)) < 0.01, `${where}: outer offset ${look.outer[1]}`);
  if (want.secondary === null) {
    assert.deepEqual([look.inner.length, look.band], [0, 1], `${where}: inner band, no inner ring`);
  } else if (want.innerNotStarted) {
    assert.deepEqual([look.inner.length, look.band], [1, 0], `${where}: inner track without an arc, no band`);
  } else {
    assert.deepEqual([look.inner.length, look.band], [2, 0], `${where}: inner ring, no band`);
    assert.ok(Math.abs(look.inner[1] - (C2 - (C2 * want.secondary) / 100)) < 0.01, `${where}: inner offset ${look.inner[1]}`);
  }

  // The liquid shrinks with the level and fades out below 8 %.
  const scale = Math.max(0.01, want.primary / 100);
  assert.equal(look.liquid[0], `matrix(${scale}, 0, 0, ${scale}, 0, 0)`, `${where}: liquid scale`);
  assert.ok(Math.abs(look.liquid[1] - Math.min(1, want.primary / 8)) < 1e-6, `${where}: liquid opacity`);
}

test('dashboard looks: state classes, breathing, ring offsets, captions and liquid level', async (t) => {
  await openGallery(t);
  const found = await readLooks();
  assert.deepEqual(found.map((l) => l.caption).sort(), Object.keys(looks).sort());
  for (const look of found) {
    checkLook(look, 'dashboard');
    assert.equal(look.glass, '200px', `${look.caption}: sphere size`);
    assert.equal(look.separator, 1, `${look.caption}: separator ring`);
    assert.equal(look.outerTrackOpacity, 0.55);
    assert.notEqual(look.groundGlow, 'none');
  }
  await screenshotRows('gallery-dashboard');
});

test('widget looks: the same states at 160 px, without separator or ground glow', async (t) => {
  await openGallery(t, '?page=widget');
  const found = await readLooks();
  assert.deepEqual(found.map((l) => l.caption).sort(), Object.keys(looks).sort());
  for (const look of found) {
    checkLook(look, 'widget');
    assert.equal(look.glass, '160px', `${look.caption}: sphere size`);
    assert.equal(look.separator, 0, `${look.caption}: no separator ring`);
    assert.equal(look.outerTrackOpacity, 0.15);
    assert.equal(look.groundGlow, 'none');
  }
  await screenshotRows('gallery-widget');
});

test("the dashboard's orb grid zooms each gauge to 0.8", async (t) => {
  await openGallery(t, '?page=hosted');
  const zoom = await driver.executeScript(
    'return [...document.querySelectorAll(".spheres-grid .orb-wrapper")].map((g) => getComputedStyle(g).zoom)',
  );
  assert.deepEqual(zoom, ['0.8', '0.8', '0.8']);
});

test('an idle gauge never plays or moves its clip; an active one plays it', async (t) => {
  await openGallery(t);
  // Count position writes per clip from here on; the start positions are already set.
  await driver.executeScript(`
    const proto = HTMLMediaElement.prototype;
    const { get, set } = Object.getOwnPropertyDescriptor(proto, 'currentTime');
    window.positionWrites = new Map();
    Object.defineProperty(proto, 'currentTime', {
      configurable: true,
      get,
      set(value) {
        positionWrites.set(this, (positionWrites.get(this) ?? 0) + 1);
        set.call(this, value);
      },
    });`);
  const sample = () =>
    driver.executeScript(`
      return [...document.querySelectorAll('.gallery-cell')].map((cell) => {
        const video = cell.querySelector('video');
        return {
          caption: cell.querySelector('figcaption').textContent,
          writes: positionWrites.get(video) ?? 0,
          playing: !video.paused,
          position: video.currentTime,
        };
      });`);

  // Only a critical gauge with figures moves untouched: an offline one shows no figures, so it
  // raises no alarm whatever its last percentage was.
  const idle = new Set([
    'no caption · READY',
    'normal · two rings',
    'offline',
    'one ring · credits',
    'over 100 % · days',
    'stale · last known',
    'two rings side by side',
    'unavailable · status',
    'weekly not started',
  ]);
  // The active gauges' clips play once they have loaded.
  await waitFor(async () => (await sample()).filter((g) => !idle.has(g.caption)).every((g) => g.playing), {
    timeout: 30000,
    what: 'active gauges playing',
  });
  const start = await sample();
  // The point: what each clip did over a few seconds.
  await sleep(3000);
  const end = await sample();

  for (const [i, gauge] of end.entries()) {
    const writes = gauge.writes - start[i].writes;
    if (idle.has(gauge.caption)) {
      assert.equal(writes, 0, `${gauge.caption}: idle gauge wrote its clip position`);
      assert.equal(gauge.playing, false, `${gauge.caption}: idle clip plays`);
      // Reading back a completed seek may differ in the last digits from the value written.
      assert.ok(Math.abs(gauge.position - start[i].position) < 1e-6, `${gauge.caption}: idle clip moved`);
    } else {
      // Critical and exhausted both count as critical for the liquid's speed. The clip plays
      // on by itself: at most one write in 3 s, its return to the start.
      assert.ok(gauge.playing && writes <= 1, `${gauge.caption}: active gauge playing ${gauge.playing}, ${writes} writes in 3 s`);
      const moved = (gauge.position - start[i].position + 60) % 20;
      assert.ok(moved > 1, `${gauge.caption}: active clip moved only ${moved} s in 3 s`);
    }
  }
  // Each gauge picked its own start frame.
  const idlePositions = end.filter((g) => idle.has(g.caption)).map((g) => g.position);
  assert.ok(new Set(idlePositions).size > 1, `idle start positions ${idlePositions}`);
});
