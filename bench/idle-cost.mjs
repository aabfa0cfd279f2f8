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
// Two rows run as a person runs the programs, with no WebDriver: nothing shown (the last
// window closed with a status area present: memory 5 s after and once the program has let
// WebKit go, CPU then, and the dashboard's return from the tray and by a second start, beside
// a bare tray program, bench/tray-floor.c), and a working day (figures changing every minute,
// nobody looking, CPU over minutes).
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
//          --rows idle,widget,hidden,critical,start,letgo,day (the rows to measure; default all)
//          --let-go 10 (seconds after the last window before the program lets WebKit go)
//          --day-seconds 300 (the working day's CPU sample)
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, existsSync } from 'node:fs';
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { availableParallelism, loadavg, tmpdir } from 'node:os';
import { extname, join, resolve, normalize } from 'node:path';
import { parseArgs } from 'node:util';
import { setTimeout as sleep } from 'node:timers/promises';
import { launchApp, appEnvironment, startXvfb, startSessionBus, startDesktopSession, waitFor, bridge, repoRoot } from '../tests/e2e/harness.js';
import { FIGURES, serveFigures, serveWorkingDay, popOutFirstWidget } from './fixture.mjs';
import { measureCpu, measurePss, measureDistinct, processTree, killTree } from './process-tree.mjs';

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
    rows: { type: 'string', default: 'idle,widget,hidden,critical,start,letgo,day' },
    'let-go': { type: 'string', default: '10' },
    'day-seconds': { type: 'string', default: '300' },
  },
});
const LET_GO_SECONDS = Number(options['let-go']);
const DAY_SECONDS = Number(options['day-seconds']);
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
  // With a status area, as on a desktop: a closed dashboard hides to the tray.
  const app = await launchApp({ display, binary, env, statusArea: true });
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

/** Seconds from `began` to the first capture that shows an orb; Infinity after a minute. */
async function untilFirstOrb(grabber, began = process.hrtime.bigint()) {
  for (;;) {
    const count = await grabber.colouredPixels();
    const seconds = Number(process.hrtime.bigint() - began) / 1e9;
    if (count >= ORB_PIXELS) return seconds;
    if (seconds > 60) return Infinity;
  }
}

const orbGone = (grabber, who) =>
  waitFor(async () => (await grabber.colouredPixels()) < ORB_PIXELS, { what: `${who}: the dashboard off the screen`, timeout: 15000 });

/** Seconds from starting the process to the first capture that shows an orb. */
async function timeToFirstOrb(grabber, start) {
  const home = mkdtempSync(join(tmpdir(), 'qs-start-'));
  const began = process.hrtime.bigint();
  const pid = start(home);
  try {
    return await untilFirstOrb(grabber, began);
  } finally {
    await killTree(pid);
    rmSync(home, { recursive: true, force: true });
  }
}

// The application started as a person starts it, everything it keeps in `home`; the usage
// server it would start is not found, so it reads the benchmark's on port 8000.
const personal = (home, display, env) => appEnvironment({ display, home, env: { HOME: home, ...env } });
const startApp = (binary, display, env) => (home) => spawn(binary, [], { stdio: 'ignore', env: personal(home, display, env) }).pid;
const startChromium = (display) => (home) => chromiumWindow(home, display, DASHBOARD, `${DEV_ORIGIN}/index.html`).pid;

// ---- nothing shown, as a person runs the programs: no driver, a status area on a bus of their own

/** A private session bus with the fake status area and notification service on it. */
async function desktop() {
  const bus = await startSessionBus();
  const session = await startDesktopSession(bus.address).catch((error) => {
    bus.stop();
    throw error;
  });
  return {
    session,
    env: { DBUS_SESSION_BUS_ADDRESS: bus.address },
    stop() {
      session.stop();
      bus.stop();
    },
  };
}

/** Closes every window shown on the display as a window manager's close button does. */
function closeShownWindows(display) {
  const shown = xdotool(display, 'search', '--onlyvisible', '--maxdepth', '1', '--name', '').split('\n').filter(Boolean);
  if (shown.length) execFileSync('python3', [join(repoRoot, 'bench/window-close.py'), ...shown], { env: { ...process.env, DISPLAY: display } });
}

/** A reading of the tree's PSS and distinct pages, recorded as `pss:${row}` and `distinct:${row}`. */
function recordMemory(who, pid, row, label) {
  const pss = measurePss(pid);
  const distinct = measureDistinct(pid);
  record(who, `pss:${row}`, pss);
  if (distinct) record(who, `distinct:${row}`, distinct);
  console.log(`  ${who}: ${label}: PSS ${pss.total.toFixed(0)} MB (${breakdown(pss.byKind, ' MB')})` +
    (distinct ? `; distinct pages ${distinct.total.toFixed(0)} MB (${breakdown(distinct.byKind, ' MB')})` : ''));
}

// Nothing shown costs so little that a CPU sample must be long for /proc's ticks (10 ms) to
// tell it; a minute also holds one change of the working day's figures.
const NOTHING_SHOWN_SECONDS = Math.max(SECONDS, 60);
// How long the application may take to let WebKit go once nothing is shown; a build that
// never does is read after the same wait.
const letGoWait = () => (LET_GO_SECONDS + 20) * 1000;
// WebKit's helpers, and the program's own process that hosts the windows, if it has one.
const holdsWebKit = (pid) => processTree(pid).some((p) => ['web', 'network', 'host'].includes(p.kind));

/** Waits for the application to let WebKit go; says how long it took, or that it did not. */
async function letGo(who, pid) {
  const began = Date.now();
  const gone = await waitFor(() => !holdsWebKit(pid), { timeout: letGoWait(), interval: 250 }).then(() => true, () => false);
  console.log(gone ? `  ${who}: WebKit let go ${((Date.now() - began) / 1000).toFixed(1)} s after the memory reading`
    : `  ${who}: still holds WebKit's processes ${letGoWait() / 1000} s after the memory reading`);
}

async function nothingShownApp(contestant, display, grabber) {
  const desk = await desktop();
  const home = mkdtempSync(join(tmpdir(), 'qs-let-go-'));
  const env = { ...contestant.env, ...desk.env, QUOTASPHERE_LET_GO_SECONDS: String(LET_GO_SECONDS) };
  const start = () => spawn(contestant.binary, [], { stdio: 'ignore', env: personal(home, display, env) });
  const who = contestant.name;
  const app = start();
  const closeAndLetGo = async () => {
    pointerTo(display, ON_DASHBOARD);
    await sleep(300);
    pointerTo(display, OFF);
    await sleep(SETTLE_MS);
    closeShownWindows(display);
    await orbGone(grabber, who);
  };
  let second;
  try {
    if ((await untilFirstOrb(grabber)) === Infinity) throw new Error(`${who}: no orb on screen within a minute`);
    await closeAndLetGo();
    await sleep(SETTLE_MS);
    recordMemory(who, app.pid, 'letgo:5s', 'nothing shown, 5 s after the last window');
    await letGo(who, app.pid);
    await sleep(SETTLE_MS);
    recordMemory(who, app.pid, 'letgo:after', 'nothing shown, after the let-go');
    const cpu = await measureCpu(app.pid, NOTHING_SHOWN_SECONDS);
    record(who, 'cpu:letgo:after', cpu);
    console.log(`  ${who}: nothing shown, after the let-go ${describeCpu(cpu)}`);

    const { menu } = await desk.session.request({ menu: true });
    const show = menu.find((item) => /dashboard/i.test(item.label)) ?? menu[0];
    const clicked = process.hrtime.bigint();
    await desk.session.request({ click: show.id });
    const fromTray = await untilFirstOrb(grabber, clicked);
    record(who, 'start:letgo:tray', fromTray);
    console.log(`  ${who}: "${show.label}" from the tray to the first orb ${fromTray.toFixed(2)} s`);

    await closeAndLetGo();
    await sleep(SETTLE_MS);
    await letGo(who, app.pid);
    const started = process.hrtime.bigint();
    second = start();
    const bySecondStart = await untilFirstOrb(grabber, started);
    record(who, 'start:letgo:second', bySecondStart);
    console.log(`  ${who}: a second start to the first orb ${bySecondStart.toFixed(2)} s`);
  } finally {
    if (second) await killTree(second.pid);
    await killTree(app.pid);
    desk.stop();
    rmSync(home, { recursive: true, force: true });
  }
}

async function nothingShownChromium(display, grabber) {
  const home = mkdtempSync(join(tmpdir(), 'qs-chromium-'));
  const browser = chromiumWindow(home, display, DASHBOARD, `${DEV_ORIGIN}/index.html`);
  try {
    if ((await untilFirstOrb(grabber)) === Infinity) throw new Error('chromium: no orb on screen within a minute');
    pointerTo(display, ON_DASHBOARD);
    await sleep(300);
    pointerTo(display, OFF);
    await sleep(SETTLE_MS);
    for (const id of windowsOfClass(display, 'index.html')) minimise(display, id);
    await orbGone(grabber, 'chromium');
    await sleep(SETTLE_MS);
    recordMemory('chromium', browser.pid, 'letgo:5s', 'nothing shown, 5 s after the last window');
    await sleep(letGoWait());
    recordMemory('chromium', browser.pid, 'letgo:after', `nothing shown, ${letGoWait() / 1000} s later`);
    const cpu = await measureCpu(browser.pid, NOTHING_SHOWN_SECONDS);
    record('chromium', 'cpu:letgo:after', cpu);
    console.log(`  chromium: nothing shown, then ${describeCpu(cpu)}`);
  } finally {
    await killTree(browser.pid);
    rmSync(home, { recursive: true, force: true });
  }
}

/** The bare tray program on a status area of its own: memory once its item is registered, CPU, memory again. */
async function nothingShownFloor(binary, display) {
  const desk = await desktop();
  const home = mkdtempSync(join(tmpdir(), 'qs-tray-floor-'));
  const floor = spawn(binary, [], { stdio: 'ignore', env: { ...process.env, ...desk.env, DISPLAY: display, HOME: home } });
  try {
    await waitFor(() => desk.session.events.some((e) => e.event === 'item'), { what: 'the tray floor in the status area' });
    await sleep(SETTLE_MS);
    recordMemory(TRAY_FLOOR, floor.pid, 'letgo:5s', 'registered 5 s ago');
    const cpu = await measureCpu(floor.pid, NOTHING_SHOWN_SECONDS);
    record(TRAY_FLOOR, 'cpu:letgo:after', cpu);
    console.log(`  ${TRAY_FLOOR}: ${describeCpu(cpu)}`);
    recordMemory(TRAY_FLOOR, floor.pid, 'letgo:after', 'after the sample');
  } finally {
    await killTree(floor.pid);
    desk.stop();
    rmSync(home, { recursive: true, force: true });
  }
}

/** The least a tray icon costs: bench/tray-floor.c, built here. */
function buildTrayFloor(work) {
  const binary = join(work, 'tray-floor');
  const flags = execFileSync('pkg-config', ['--cflags', '--libs', 'ayatana-appindicator3-0.1'], { encoding: 'utf8' }).trim().split(/\s+/);
  execFileSync('cc', ['-O2', join(repoRoot, 'bench/tray-floor.c'), '-o', binary, ...flags]);
  return binary;
}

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
  ['nothing shown, 5 s after the last window (PSS MB)', 'pss', 'letgo', '5s'],
  ['nothing shown, after the let-go (PSS MB)', 'pss', 'letgo', 'after'],
  ['nothing shown, 5 s after (distinct MB)', 'distinct', 'letgo', '5s'],
  ['nothing shown, after the let-go (distinct MB)', 'distinct', 'letgo', 'after'],
  ['nothing shown, after the let-go', 'cpu', 'letgo', 'after'],
  ['dashboard back from the tray after the let-go (s)', 'start', 'letgo', 'tray'],
  ['dashboard back by a second start (s)', 'start', 'letgo', 'second'],
  ['a working day, unattended', 'cpu', 'day', 'rest'],
];
const TRAY_FLOOR = 'tray floor';

const appEnv = Object.fromEntries(options['app-env'].map((pair) => pair.split(/=(.*)/s).slice(0, 2)));
const application = (name, binary, env = {}) => ({
  name,
  binary: resolve(binary),
  env,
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
const results = Object.fromEntries([...contestants.map((c) => c.name), TRAY_FLOOR].map((name) => [name, {}]));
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
    const memory = (when) => recordMemory(contestant.name, session.pid, `idle:${when}`, `three orbs, ${when}`);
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

// Every orb's figure, to see the working day's figures reach the page.
const FIGURES_SHOWN = `[...document.querySelectorAll('.spheres-grid [role=meter]')].map((m) => m.getAttribute('aria-valuenow')).join('/')`;

/** The dashboard at rest while its figures change every minute: one long CPU sample, nobody looking. */
async function workingDay(contestant, display) {
  const session = await contestant.open(display);
  try {
    await waitFor(() => session.evaluate(orbsLoaded(0)), { what: `${contestant.name}: three orbs loaded`, timeout: 60000 });
    pointerTo(display, ON_DASHBOARD);
    await sleep(300);
    pointerTo(display, OFF);
    await waitFor(() => session.evaluate(AT_REST), { what: `${contestant.name}: at rest`, timeout: 60000, interval: 500 });
    await sleep(SETTLE_MS);
    const before = await session.evaluate(FIGURES_SHOWN);
    const sample = await measureCpu(session.pid, DAY_SECONDS);
    const after = await session.evaluate(FIGURES_SHOWN);
    if (before === after) throw new Error(`${contestant.name}: the figures shown stayed ${before} through the working day`);
    record(contestant.name, 'cpu:day:rest', sample);
    console.log(`  ${contestant.name}: a working day over ${DAY_SECONDS} s (figures ${before} -> ${after}) ${describeCpu(sample)}`);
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
const work = mkdtempSync(join(tmpdir(), 'qs-idle-cost-'));
const trayFloor = MEASURED.has('letgo') ? buildTrayFloor(work) : undefined;
const xvfb = await startXvfb();
const staticServer = await startStaticServer();
const grabber = screenGrabber(xvfb.display);
let usageServer;

try {
  pointerTo(xvfb.display, OFF);
  console.log(`idle-cost: ${new Date().toISOString()}, ${ROUNDS} rounds, ${SECONDS} s per CPU sample, load average ${loadavg().map((l) => l.toFixed(2)).join(' ')}`);
  console.log(`contestants: ${contestants.map((c) => c.name).join(', ')}; CPU in % of one core (this machine has ${availableParallelism()})`);
  if (MEASURED.has('letgo')) console.log(`the application lets WebKit go ${LET_GO_SECONDS} s after the last window (QUOTASPHERE_LET_GO_SECONDS)`);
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
    if (MEASURED.has('day') || MEASURED.has('letgo')) {
      // Nothing shown is measured on a working day too: the tray follows the figures.
      usageServer = await serveWorkingDay(Math.ceil(DAY_SECONDS / 60) + 5);
      if (MEASURED.has('day')) for (const contestant of order) await workingDay(contestant, xvfb.display);
      if (MEASURED.has('letgo')) {
        for (const contestant of order) {
          if (contestant.binary) await nothingShownApp(contestant, xvfb.display, grabber);
          else await nothingShownChromium(xvfb.display, grabber);
        }
        await nothingShownFloor(trayFloor, xvfb.display);
      }
      await usageServer.stop();
      usageServer = undefined;
    }
  }

  // Each round's figure against Chromium's of the same round, then the median over rounds.
  console.log(`\nmedians over ${ROUNDS} rounds; ratio = against Chromium (or the tray floor) in the same round (median of the rounds' ratios)`);
  const names = contestants.map((c) => c.name);
  const columns = MEASURED.has('letgo') ? [...names, TRAY_FLOOR] : names;
  const apps = names.filter((n) => n !== 'chromium');
  const against = [...apps.map((n) => [n, 'chromium']), ...(MEASURED.has('letgo') ? apps.map((n) => [n, TRAY_FLOOR]) : [])];
  const shown = (value, digits, width) => (Number.isFinite(value) ? value.toFixed(digits) : '-').padStart(width);
  console.log(`${'row'.padEnd(50)} ${columns.map((n) => n.padStart(10)).join(' ')} ${against.map(([n, o]) => `${n}/${o === 'chromium' ? 'chr' : 'floor'}`.padStart(12)).join(' ')}`);
  for (const [label, kind, what, attention] of ROWS) {
    if (!MEASURED.has(what)) continue;
    const key = `${kind}:${what}:${attention}`;
    const values = (name) => (results[name][key] ?? []).map(valueOf);
    const ratio = ([name, other]) => median(values(name).map((value, round) => value / values(other)[round]));
    const digits = kind === 'cpu' ? 2 : kind === 'start' ? 2 : 0;
    console.log(`${label.padEnd(50)} ${columns.map((n) => shown(median(values(n)), digits, 10)).join(' ')} ${against.map((pair) => shown(ratio(pair), 3, 12)).join(' ')}`);
    if (kind === 'cpu') {
      const wakeups = columns.map((name) => median((results[name][key] ?? []).map((sample) => sample.wakeups)));
      console.log(`${'  wake-ups a second'.padEnd(50)} ${wakeups.map((w) => shown(w, 0, 10)).join(' ')}`);
    }
  }
  console.log(`\nload average at the end ${loadavg().map((l) => l.toFixed(2)).join(' ')}`);
} finally {
  if (usageServer) await usageServer.stop();
  staticServer.close();
  grabber.stop();
  xvfb.stop();
  rmSync(work, { recursive: true, force: true });
}
