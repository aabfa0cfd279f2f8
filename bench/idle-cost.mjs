// Idle cost of the shipped application against the same UI build in a Chromium app
// window, side by side in one run: the machine is shared and its load drifts, so every
// figure is printed as a ratio against Chromium's figure of the same round, and the
// contestants take turns (which goes first alternates between rounds).
//
// Rows, each unattended (the pointer off every window, no focus, the page at rest after its
// 20 s) and attended (the pointer resting inside the window): the dashboard with three
// normal orbs; one widget alone (dashboard hidden); the dashboard with one critical orb (its
// liquid moves while looked at). Then nothing shown, memory of the tree with three orbs at
// rest, start to the first orb on screen. CPU is the whole process tree's (the application
// with its WebKit helpers, Chromium with its renderer, GPU and utility processes), in
// percent of one core.
//
// The usage server replays normal figures (or one critical orb's for that row). Chromium
// runs with software rendering from a fresh profile, the documents served from app/dist on
// 127.0.0.1:5173 (the origin the usage server admits besides the application's own).
// --baseline adds an earlier build of the application.
//
// Holds ports 8000 and 5173:
//   flock /tmp/qs-port-8000.lock flock /tmp/qs-port-5173.lock node bench/idle-cost.mjs
// Options: --app PATH (default build/release/quotasphere) --dist DIR (default app/dist, the
//          documents Chromium gets) --baseline PATH --rounds 2
//          --app-env KEY=VALUE (repeatable: adds the application run with these variables)
//          --animations (also the resting dashboard with one thing stopped or changed at a time)
//          --seconds 15 (each CPU sample) --starts 2 (start measurements per round)
//          --rows idle,widget,hidden,critical,start (the rows to measure; default all)
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, existsSync } from 'node:fs';
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { loadavg, tmpdir } from 'node:os';
import { extname, join, resolve, normalize } from 'node:path';
import { parseArgs } from 'node:util';
import { setTimeout as sleep } from 'node:timers/promises';
import { launchApp, startXvfb, waitFor, bridge, repoRoot } from '../tests/e2e/harness.js';
import { FIGURES, serveFigures, popOutFirstWidget } from './fixture.mjs';
import { measureCpu, measurePss, measureDistinct, killTree } from './process-tree.mjs';

const { values: options } = parseArgs({
  options: {
    app: { type: 'string', default: join(repoRoot, 'build/release/quotasphere') },
    dist: { type: 'string', default: join(repoRoot, 'app/dist') },
    baseline: { type: 'string' },
    'app-env': { type: 'string', multiple: true, default: [] },
    rounds: { type: 'string', default: '2' },
    seconds: { type: 'string', default: '15' },
    starts: { type: 'string', default: '2' },
    animations: { type: 'boolean', default: false },
    rows: { type: 'string', default: 'idle,widget,hidden,critical,start' },
  },
});
const ROUNDS = Number(options.rounds);
const SECONDS = Number(options.seconds);
const STARTS = Number(options.starts);
const DEV_ORIGIN = 'http://127.0.0.1:5173';
const DIST = resolve(options.dist);
// The dashboard window's size and place: the application centres it on the 1280x800 screen.
const DASHBOARD = { width: 860, height: 470, x: 210, y: 165 };
// A widget's window and its slot on this screen (the dashboard pops them out there).
const WIDGET = { width: 240, height: 300, x: 874, y: 30 };
const SETTLE_MS = 5000;
// Where the pointer rests: off every window, or inside one (the dashboard's plate beside
// its header, the widget's orb).
const OFF = { x: 0, y: 799 };
const ON_DASHBOARD = { x: DASHBOARD.x + 430, y: DASHBOARD.y + 60 };
const ON_WIDGET = { x: WIDGET.x + 120, y: WIDGET.y + 120 };
// A page has rested once nobody has looked for 20 s; each stroke then runs to its end (at most 4 s).
const AT_REST = `document.documentElement.dataset.motion === 'resting'`;
// A minute at rest, each orb keeps its picture on a canvas and lets its clip's decoder go.
const CLIPS_RELEASED = `[...document.querySelectorAll('.spheres-grid video')].every((v) => !v.hasAttribute('src'))`;
const RELEASE_WAIT_MS = 90000;
const MEASURED = new Set(options.rows.split(','));

// ---- in-page checks, the same text for both engines

const orbsLoaded = (critical) => `(() => {
  const states = [...document.querySelectorAll('.spheres-grid .orb-glass-breather')];
  const videos = [...document.querySelectorAll('.spheres-grid video')];
  return document.querySelector('.status-text')?.textContent === 'LIVE_SYNC'
    && states.length === 3 && states.filter((b) => b.classList.contains('critical-state')).length === ${critical}
    && videos.length === 3 && videos.every((v) => v.readyState >= 2);
})()`;
const WIDGET_LOADED = `(() => { const v = document.querySelector('.widget-container video');
  return !!v && v.readyState >= 2 && document.querySelector('.orb-timer')?.textContent !== '00:00:00'; })()`;

// ---- the application, driven through WebKitWebDriver

async function openApp(binary, display, env) {
  const app = await launchApp({ display, binary, env });
  const { driver } = app;
  const dashboard = await driver.getWindowHandle();
  const evaluate = (expression) => driver.executeScript(`return ${expression}`);
  return {
    pid: app.appPid,
    evaluate,
    async evaluateWidget(expression) {
      await driver.switchTo().window(this.widget);
      try {
        return await evaluate(expression);
      } finally {
        await driver.switchTo().window(dashboard);
      }
    },
    async showWidgetAlone() {
      await driver.switchTo().window(dashboard);
      this.widget = await popOutFirstWidget(driver);
      await driver.switchTo().window(this.widget);
      await waitFor(() => evaluate(WIDGET_LOADED), { what: 'the widget loaded', timeout: 30000 });
      await driver.switchTo().window(dashboard);
      await bridge(driver, 'window|close');
      await waitFor(() => evaluate(`document.visibilityState === 'hidden'`), { what: 'the dashboard hidden' });
    },
    async hideAll() {
      await driver.switchTo().window(this.widget);
      await bridge(driver, 'window|close');
      await waitFor(async () => !(await driver.getAllWindowHandles()).includes(this.widget), { what: 'the widget closed' });
      await driver.switchTo().window(dashboard);
    },
    stop: () => app.stop(),
  };
}

// ---- Chromium, driven through its DevTools protocol on a pipe

function startStaticServer() {
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml', '.woff2': 'font/woff2', '.mp4': 'video/mp4' };
  const server = createServer(async (request, response) => {
    const path = normalize(decodeURIComponent(new URL(request.url, DEV_ORIGIN).pathname));
    try {
      const body = await readFile(join(DIST, path === '/' ? 'index.html' : path));
      response.writeHead(200, { 'Content-Type': types[extname(path)] ?? 'application/octet-stream' });
      response.end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  return new Promise((done, reject) => {
    server.once('error', reject);
    server.listen(5173, '127.0.0.1', () => done(server));
  });
}

const CHROMIUM_FLAGS = [
  '--no-sandbox',
  '--test-type', // no infobar about --no-sandbox over the page
  '--disable-gpu',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

function chromiumWindow(userDataDir, display, place, url, extra = []) {
  return spawn(
    'chromium',
    [...CHROMIUM_FLAGS, `--user-data-dir=${userDataDir}`, `--window-position=${place.x},${place.y}`, `--window-size=${place.width},${place.height}`, `--app=${url}`, ...extra],
    { env: { ...process.env, DISPLAY: display }, stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'] },
  );
}

/** Runtime.evaluate in the page whose URL contains `part`, over the browser's DevTools pipe. */
function devtools(browser) {
  let nextId = 1;
  let buffer = '';
  const waiting = new Map();
  browser.stdio[4].on('data', (chunk) => {
    buffer += chunk;
    for (let end; (end = buffer.indexOf('\0')) >= 0; ) {
      const message = JSON.parse(buffer.slice(0, end));
      buffer = buffer.slice(end + 1);
      const pending = waiting.get(message.id);
      if (pending) {
        waiting.delete(message.id);
        if (message.error) pending.reject(new Error(message.error.message));
        else pending.resolve(message.result);
      }
    }
  });
  const send = (method, params = {}, sessionId) =>
    new Promise((resolveCall, reject) => {
      const id = nextId++;
      waiting.set(id, { resolve: resolveCall, reject });
      browser.stdio[3].write(JSON.stringify({ id, method, params, sessionId }) + '\0');
    });
  const sessions = new Map();
  return async (part, expression) => {
    if (!sessions.has(part)) {
      const { targetInfos } = await send('Target.getTargets');
      const page = targetInfos.find((t) => t.type === 'page' && t.url.includes(part));
      if (!page) return undefined;
      const { sessionId } = await send('Target.attachToTarget', { targetId: page.targetId, flatten: true });
      sessions.set(part, sessionId);
    }
    const { result } = await send('Runtime.evaluate', { expression, returnByValue: true }, sessions.get(part));
    return result.value;
  };
}

function xdotool(display, ...args) {
  return execFileSync('xdotool', args, { env: { ...process.env, DISPLAY: display }, encoding: 'utf8' });
}

const windowsOfClass = (display, page) =>
  xdotool(display, 'search', '--classname', `127.0.0.1__${page}`).split('\n').filter(Boolean);

// No window manager runs to minimise a window: do what one does, mark it hidden and unmap it.
function minimise(display, id) {
  execFileSync('xprop', ['-id', id, '-f', '_NET_WM_STATE', '32a', '-set', '_NET_WM_STATE', '_NET_WM_STATE_HIDDEN'], {
    env: { ...process.env, DISPLAY: display },
  });
  xdotool(display, 'windowunmap', id);
}

async function openChromium(display) {
  const userDataDir = mkdtempSync(join(tmpdir(), 'qs-chromium-'));
  const browser = chromiumWindow(userDataDir, display, DASHBOARD, `${DEV_ORIGIN}/index.html`, ['--remote-debugging-pipe']);
  const evaluateIn = devtools(browser);
  return {
    pid: browser.pid,
    evaluate: (expression) => evaluateIn('/index.html', expression),
    evaluateWidget: (expression) => evaluateIn('/widget.html', expression),
    async showWidgetAlone() {
      // A second start with the same profile opens the window in the running browser,
      // which keeps its own size and place for it: set them as the widget's.
      const opener = chromiumWindow(userDataDir, display, WIDGET, `${DEV_ORIGIN}/widget.html?orb=claude`);
      await new Promise((done) => opener.once('exit', done));
      const widget = await waitFor(() => windowsOfClass(display, 'widget.html')[0], { what: 'the Chromium widget window' });
      xdotool(display, 'windowsize', widget, String(WIDGET.width), String(WIDGET.height), 'windowmove', widget, String(WIDGET.x), String(WIDGET.y));
      await waitFor(() => evaluateIn('/widget.html', WIDGET_LOADED), { what: 'the Chromium widget loaded', timeout: 30000 });
      for (const id of windowsOfClass(display, 'index.html')) minimise(display, id);
    },
    async hideAll() {
      for (const id of windowsOfClass(display, 'widget.html')) minimise(display, id);
    },
    async stop() {
      await killTree(browser.pid);
      rmSync(userDataDir, { recursive: true, force: true });
    },
  };
}

// ---- start to the first orb on screen

// Where the dashboard's first orb appears; its rings are saturated colour, the plate grey.
const FIRST_ORB = { x: 250, y: 200, width: 240, height: 280 };
const ORB_PIXELS = 800;

/** A screen grabber for FIRST_ORB's rectangle; `colouredPixels()` takes one capture. */
function screenGrabber(display) {
  const grab = spawn('python3', [join(repoRoot, 'bench/screen-grab.py'), ...Object.values(FIRST_ORB).map(String)], {
    env: { ...process.env, DISPLAY: display },
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const size = FIRST_ORB.width * FIRST_ORB.height * 4;
  let chunks = [];
  let received = 0;
  let deliver;
  grab.stdout.on('data', (chunk) => {
    chunks.push(chunk);
    received += chunk.length;
    if (received >= size) {
      const pixels = Buffer.concat(chunks);
      chunks = [];
      received = 0;
      deliver(pixels);
    }
  });
  return {
    async colouredPixels() {
      const capture = new Promise((done) => (deliver = done));
      grab.stdin.write('\n');
      const bgrx = await capture;
      let count = 0;
      for (let i = 0; i < bgrx.length; i += 4) {
        const max = Math.max(bgrx[i], bgrx[i + 1], bgrx[i + 2]);
        if (max > 180 && max - Math.min(bgrx[i], bgrx[i + 1], bgrx[i + 2]) > 120) count++;
      }
      return count;
    },
    stop: () => grab.kill(),
  };
}

/** Seconds from starting the process to the first capture that shows an orb. */
async function timeToFirstOrb(grabber, start) {
  const home = mkdtempSync(join(tmpdir(), 'qs-start-'));
  const began = process.hrtime.bigint();
  const pid = start(home);
  try {
    for (;;) {
      const count = await grabber.colouredPixels();
      const seconds = Number(process.hrtime.bigint() - began) / 1e9;
      if (count >= ORB_PIXELS) return seconds;
      if (seconds > 60) return Infinity;
    }
  } finally {
    await killTree(pid);
    rmSync(home, { recursive: true, force: true });
  }
}

const startApp = (binary, display, env) => (home) =>
  spawn(binary, [], {
    stdio: 'ignore',
    env: {
      ...process.env,
      ...env,
      DISPLAY: display,
      XDG_DATA_HOME: join(home, 'data'),
      XDG_CACHE_HOME: join(home, 'cache'),
      GAUGEWELL_PYTHON: '/nonexistent/python',
      GAUGEWELL_SERVER: '/nonexistent/server.py',
    },
  }).pid;
const startChromium = (display) => (home) => chromiumWindow(home, display, DASHBOARD, `${DEV_ORIGIN}/index.html`).pid;

// ---- run

const ROWS = [
  ['dashboard, three normal orbs, unattended', 'cpu', 'idle', 'rest'],
  ['dashboard, three normal orbs, attended', 'cpu', 'idle', 'look'],
  ['dashboard, one critical orb, unattended', 'cpu', 'critical', 'rest'],
  ['dashboard, one critical orb, attended', 'cpu', 'critical', 'look'],
  ['one widget alone, unattended', 'cpu', 'widget', 'rest'],
  ['one widget alone, attended', 'cpu', 'widget', 'look'],
  ['nothing shown', 'cpu', 'hidden', ''],
  ['memory, three orbs at rest, clips held (PSS MB)', 'pss', 'idle', 'held'],
  ['memory, three orbs at rest (PSS MB)', 'pss', 'idle', 'rest'],
  ['memory, clips held (distinct MB)', 'distinct', 'idle', 'held'],
  ['memory, at rest (distinct MB)', 'distinct', 'idle', 'rest'],
  ['start to first orb (s)', 'start', 'start', ''],
];

const appEnv = Object.fromEntries(options['app-env'].map((pair) => pair.split(/=(.*)/s).slice(0, 2)));
const application = (name, binary, env = {}) => ({
  name,
  open: (display) => openApp(resolve(binary), display, env),
  start: (display) => startApp(resolve(binary), display, env),
});
const contestants = [
  application('app', options.app),
  ...(options['app-env'].length ? [application('app+env', options.app, appEnv)] : []),
  ...(options.baseline ? [application('baseline', options.baseline)] : []),
  { name: 'chromium', open: openChromium, start: startChromium },
];
// results[contestant][key] = list of samples; key is `${kind}:${what}`.
const results = Object.fromEntries(contestants.map((c) => [c.name, {}]));
const record = (who, key, sample) => (results[who][key] ??= []).push(sample);
const breakdown = (byKind, unit) =>
  Object.entries(byKind)
    .filter(([, value]) => value >= 0.05)
    .sort((a, b) => b[1] - a[1])
    .map(([kind, value]) => `${kind} ${value.toFixed(1)}${unit}`)
    .join(', ');
/** A CPU sample as printed: the tree's share, its split by process and its wake-ups. */
const describeCpu = (sample) =>
  `${sample.total.toFixed(2)} % (${breakdown(sample.byKind, ' %')}), ${sample.wakeups.toFixed(0)} wake-ups a second`;

// Where the resting dashboard's cost goes: one thing stopped or changed at a time by an
// injected style sheet, the variants taking turns so a drift in the machine's load spreads
// evenly. At rest nothing animates; what changes is the countdown text over each orb.
const ANIMATION_VARIANTS = [
  ['as shipped', ''],
  ['no countdowns', '.orb-timer-wrapper{display:none!important}'],
  ['countdowns hidden (laid out, not drawn)', '.orb-timer-wrapper{visibility:hidden!important}'],
  ['countdowns on a layer of their own', '.orb-timer-wrapper{will-change:transform}'],
  ['countdowns without their glow', '.orb-timer,.orb-timer-secondary{text-shadow:none!important}'],
  ['no footer clock', '.credits-readout{display:none!important}'],
];

async function costByAnimation(contestant, session, display) {
  const samples = new Map(ANIMATION_VARIANTS.map(([name]) => [name, []]));
  pointerTo(display, OFF);
  await waitFor(() => session.evaluate(AT_REST), { what: `${contestant.name}: at rest again`, timeout: 60000, interval: 500 });
  await sleep(SETTLE_MS);
  for (let round = 0; round < 2; round++) {
    for (const [name, css] of ANIMATION_VARIANTS) {
      await session.evaluate(`(() => {
        let style = document.getElementById('bench-variant');
        if (!style) { style = document.createElement('style'); style.id = 'bench-variant'; document.head.append(style); }
        style.textContent = ${JSON.stringify(css)};
        return true;
      })()`);
      await sleep(1000);
      samples.get(name).push((await measureCpu(session.pid, SECONDS / 2)).total);
    }
  }
  await session.evaluate(`document.getElementById('bench-variant').remove() || true`);
  for (const [name, list] of samples) console.log(`    ${contestant.name}, ${name}: ${median(list).toFixed(1)} %`);
}

const pointerTo = (display, { x, y }) => xdotool(display, 'mousemove', String(x), String(y));

/** The page at rest (pointer off, 20 s), then with the pointer resting on `place`: a CPU sample each. */
async function restAndLook(contestant, session, display, row, place, evaluate = session.evaluate) {
  // A window takes the focus when it first shows; with no window manager the focus then
  // follows the pointer, so one passing through and out leaves the window unfocused.
  pointerTo(display, place);
  await sleep(300);
  pointerTo(display, OFF);
  await waitFor(() => evaluate(AT_REST), { what: `${contestant.name}: ${row} at rest`, timeout: 60000, interval: 500 });
  await sleep(SETTLE_MS);
  const rest = await measureCpu(session.pid, SECONDS);
  record(contestant.name, `cpu:${row}:rest`, rest);
  console.log(`  ${contestant.name}: ${row} unattended ${describeCpu(rest)}`);
  if (row === 'idle') {
    const memory = (when) => {
      const pss = measurePss(session.pid);
      const distinct = measureDistinct(session.pid);
      record(contestant.name, `pss:idle:${when}`, pss);
      if (distinct) record(contestant.name, `distinct:idle:${when}`, distinct);
      console.log(`  ${contestant.name}: PSS ${when} ${pss.total.toFixed(0)} MB (${breakdown(pss.byKind, ' MB')})` +
        (distinct ? `; distinct pages ${distinct.total.toFixed(0)} MB (${breakdown(distinct.byKind, ' MB')})` : ''));
    };
    memory('held');
    // An earlier build keeps its clips: its figure is taken after the same wait.
    const released = await waitFor(() => evaluate(CLIPS_RELEASED), { timeout: RELEASE_WAIT_MS, interval: 1000 }).catch(() => false);
    if (!released) console.log(`  ${contestant.name}: the clips were not let go within ${RELEASE_WAIT_MS / 1000} s`);
    await sleep(SETTLE_MS);
    memory('rest');
  }
  pointerTo(display, place);
  await waitFor(async () => !(await evaluate(AT_REST)), { what: `${contestant.name}: ${row} attended`, interval: 200 });
  await sleep(1000);
  const look = await measureCpu(session.pid, SECONDS);
  record(contestant.name, `cpu:${row}:look`, look);
  console.log(`  ${contestant.name}: ${row} attended ${describeCpu(look)}`);
  pointerTo(display, OFF);
}

async function idleSequence(contestant, display) {
  const session = await contestant.open(display);
  try {
    await waitFor(() => session.evaluate(orbsLoaded(0)), { what: `${contestant.name}: three idle orbs loaded`, timeout: 60000 });
    if (MEASURED.has('idle')) {
      await restAndLook(contestant, session, display, 'idle', ON_DASHBOARD);
      if (options.animations) await costByAnimation(contestant, session, display);
    }
    if (!MEASURED.has('widget') && !MEASURED.has('hidden')) return;
    await session.showWidgetAlone();
    if (MEASURED.has('widget')) {
      await restAndLook(contestant, session, display, 'widget', ON_WIDGET, (expression) => session.evaluateWidget(expression));
    }
    if (!MEASURED.has('hidden')) return;
    pointerTo(display, OFF);
    await session.hideAll();
    await sleep(SETTLE_MS);
    const hidden = await measureCpu(session.pid, SECONDS);
    record(contestant.name, 'cpu:hidden:', hidden);
    console.log(`  ${contestant.name}: nothing shown ${describeCpu(hidden)}`);
  } finally {
    await session.stop();
  }
}

async function criticalSample(contestant, display) {
  const session = await contestant.open(display);
  try {
    await waitFor(() => session.evaluate(orbsLoaded(1)), { what: `${contestant.name}: one critical orb`, timeout: 60000 });
    await restAndLook(contestant, session, display, 'critical', ON_DASHBOARD);
  } finally {
    await session.stop();
  }
}

const median = (list) => {
  const sorted = [...list].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
const valueOf = (sample) => (typeof sample === 'number' ? sample : sample.total);

if (!existsSync(join(DIST, 'index.html'))) throw new Error(`no UI build in ${DIST}: build the application first`);
const xvfb = await startXvfb();
const staticServer = await startStaticServer();
const grabber = screenGrabber(xvfb.display);
let usageServer;

try {
  pointerTo(xvfb.display, OFF);
  console.log(`idle-cost: ${new Date().toISOString()}, ${ROUNDS} rounds, ${SECONDS} s per CPU sample, load average ${loadavg().map((l) => l.toFixed(2)).join(' ')}`);
  console.log(`contestants: ${contestants.map((c) => c.name).join(', ')}; CPU in % of one core (this machine has 2)`);
  if (options['app-env'].length) console.log(`app+env: the application with ${options['app-env'].join(' ')}`);
  console.log('');
  for (let round = 0; round < ROUNDS; round++) {
    // Who goes first alternates, so a drift in the machine's load spreads evenly.
    const order = round % 2 === 0 ? contestants : [...contestants].reverse();
    console.log(`round ${round + 1}, load average ${loadavg()[0].toFixed(2)}`);
    usageServer = await serveFigures(FIGURES.idle);
    if (['idle', 'widget', 'hidden'].some((row) => MEASURED.has(row))) {
      for (const contestant of order) await idleSequence(contestant, xvfb.display);
    }
    for (let i = 0; i < (MEASURED.has('start') ? STARTS : 0); i++) {
      for (const contestant of order) {
        const seconds = await timeToFirstOrb(grabber, contestant.start(xvfb.display));
        record(contestant.name, 'start:start:', seconds);
        console.log(`  ${contestant.name}: first orb after ${seconds.toFixed(2)} s`);
      }
    }
    await usageServer.stop();
    usageServer = undefined;
    if (MEASURED.has('critical')) {
      usageServer = await serveFigures(FIGURES.oneCritical);
      for (const contestant of order) await criticalSample(contestant, xvfb.display);
      await usageServer.stop();
      usageServer = undefined;
    }
  }

  // Each round's figure against Chromium's of the same round, then the median over rounds.
  console.log(`\nmedians over ${ROUNDS} rounds; ratio = against Chromium in the same round (median of the rounds' ratios)`);
  const names = contestants.map((c) => c.name);
  console.log(`${'row'.padEnd(50)} ${names.map((n) => n.padStart(9)).join(' ')} ${names.filter((n) => n !== 'chromium').map((n) => `${n}/chr`.padStart(12)).join(' ')}`);
  for (const [label, kind, what, attention] of ROWS) {
    if (!MEASURED.has(what)) continue;
    const key = `${kind}:${what}:${attention}`;
    const values = names.map((name) => (results[name][key] ?? []).map(valueOf));
    const ratios = names
      .filter((name) => name !== 'chromium')
      .map((name, index) => median(values[index].map((value, round) => value / values[names.length - 1][round])));
    const digits = kind === 'cpu' ? 2 : kind === 'start' ? 2 : 0;
    console.log(
      `${label.padEnd(50)} ${values.map((list) => median(list).toFixed(digits).padStart(9)).join(' ')} ${ratios.map((r) => r.toFixed(3).padStart(12)).join(' ')}`,
    );
    if (kind === 'cpu') {
      const wakeups = names.map((name) => (results[name][key] ?? []).map((sample) => sample.wakeups));
      console.log(`${'  wake-ups a second'.padEnd(50)} ${wakeups.map((list) => median(list).toFixed(0).padStart(9)).join(' ')}`);
    }
  }
  console.log(`\nload average at the end ${loadavg().map((l) => l.toFixed(2)).join(' ')}`);
} finally {
  if (usageServer) await usageServer.stop();
  staticServer.close();
  grabber.stop();
  xvfb.stop();
}
