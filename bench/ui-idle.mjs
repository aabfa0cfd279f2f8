// Idle cost of the dashboard's orbs in the real application under Xvfb.
//
//  1. CPU time of the shell (UI), web and network processes over a fixed interval,
//     three idle orbs (normal figures, pointer away) against three critical ones
//     (under 10 % left: the liquid moves), each in a fresh application, as shipped
//     and with the page's CSS animations switched off.
//  2. The idle frame loop: the time inside one gauge's animation-frame callback,
//     and the web process's CPU with the three loops running against stopped.
//  3. Where the idle cost goes: the same page with one thing switched off at a time,
//     measured in alternation.
// Frames/s is the rate of the gauges' own frame loops: how often the page renders.
//
// Holds port 8000 (the usage server): run it under flock /tmp/qs-port-8000.lock.
// Usage: node bench/ui-idle.mjs [--seconds 20] [--window 5] [--rounds 2]
import { execFileSync } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import { loadavg } from 'node:os';
import { parseArgs } from 'node:util';
import { setTimeout as sleep } from 'node:timers/promises';
import { launchApp, startXvfb, startUsageServer, replayFile, waitFor, screenshot } from '../tests/e2e/harness.js';

const { values: options } = parseArgs({
  options: {
    seconds: { type: 'string', default: '20' },
    window: { type: 'string', default: '5' },
    rounds: { type: 'string', default: '2' },
  },
});
const SECONDS = Number(options.seconds);
const WINDOW = Number(options.window);
const ROUNDS = Number(options.rounds);
const TICKS_PER_SECOND = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }));

// ---- process CPU from /proc

function stat(pid) {
  const text = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = text.slice(text.lastIndexOf(') ') + 2).split(' ');
  // After "pid (comm) ": state is field 3 of the full line, ppid 4, utime 14, stime 15.
  return { ppid: Number(fields[1]), ticks: Number(fields[11]) + Number(fields[12]) };
}

function role(pid, appPid) {
  if (pid === appPid) return 'ui';
  const command = readFileSync(`/proc/${pid}/cmdline`, 'utf8');
  if (command.includes('WebKitWebProcess')) return 'web';
  if (command.includes('WebKitNetworkProcess')) return 'network';
  return 'other';
}

/** The application and its descendants (web and network processes, and what they spawn). */
function processTree(appPid) {
  const parents = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      parents.set(Number(name), stat(name).ppid);
    } catch {
      /* gone meanwhile */
    }
  }
  const tree = [appPid];
  for (let grew = true; grew; ) {
    grew = false;
    for (const [pid, ppid] of parents) {
      if (tree.includes(ppid) && !tree.includes(pid)) {
        tree.push(pid);
        grew = true;
      }
    }
  }
  return tree.map((pid) => ({ pid, role: role(pid, appPid) }));
}

function ticksByPid(tree) {
  const ticks = new Map();
  for (const { pid } of tree) {
    try {
      ticks.set(pid, stat(pid).ticks);
    } catch {
      /* gone meanwhile */
    }
  }
  return ticks;
}

/** CPU of each role over `seconds`, in percent of one core. */
async function measureCpu(appPid, seconds) {
  const tree = processTree(appPid);
  const before = ticksByPid(tree);
  const started = process.hrtime.bigint();
  await sleep(seconds * 1000);
  const after = ticksByPid(tree);
  const wall = Number(process.hrtime.bigint() - started) / 1e9;
  const cpu = { ui: 0, web: 0, network: 0, other: 0 };
  for (const { pid, role: r } of tree) {
    if (before.has(pid) && after.has(pid)) cpu[r] += ((after.get(pid) - before.get(pid)) / TICKS_PER_SECOND / wall) * 100;
  }
  cpu.total = cpu.ui + cpu.web + cpu.network + cpu.other;
  return cpu;
}

/** CPU as above, plus the gauges' frame rate (frames per second of each loop). */
async function measure(driver, appPid, seconds) {
  const frames = () => driver.executeScript('return window.benchLoops.calls');
  const before = await frames();
  const cpu = await measureCpu(appPid, seconds);
  const counted = (await frames()) - before;
  cpu.fps = counted > 0 ? counted / 3 / seconds : undefined;
  return cpu;
}

/** Which GL driver the web process has loaded, if any: tells how the page is composited. */
function glDriver(appPid) {
  const web = processTree(appPid).find((p) => p.role === 'web');
  if (!web) return 'no web process found';
  const maps = readFileSync(`/proc/${web.pid}/maps`, 'utf8');
  const libs = [...new Set(maps.match(/[\w.-]*(dri|gallium|llvmpipe|swrast|libEGL|libGLX)[\w.-]*\.so[\w.]*/g) ?? [])];
  return libs.length ? libs.join(', ') : 'none (no GL in the web process)';
}

// ---- the fixture: one snapshot, then keepalives

function snapshot(used) {
  const inHours = (hours) => new Date(Date.now() + hours * 3600_000).toISOString();
  return {
    claude: {
      rate_limit_pct: used.claude,
      rate_limit_pct_secondary: used.weekly,
      resetsAt: inHours(2.2),
      resetsAt_secondary: inHours(76),
    },
    codex: { rate_limit_pct: used.codex, resetsAt: inHours(4.9), reset_credits: 2 },
    antigravity: {
      rate_limit_pct: used.antigravityClaude,
      rate_limit_pct_secondary: used.gemini,
      resetsAt: inHours(5.8),
      resetsAt_secondary: inHours(1.1),
      available: true,
    },
  };
}

// Percent used; every countdown stays hours away, so only the figures decide.
const scenarios = {
  idle: { used: { claude: 38, weekly: 19, codex: 26, antigravityClaude: 55, gemini: 12 }, state: '' },
  active: { used: { claude: 95, weekly: 19, codex: 96, antigravityClaude: 55, gemini: 93 }, state: 'critical-state' },
};

async function startDashboard(display, scenario) {
  const server = await startUsageServer(['--replay', replayFile([{ data: snapshot(scenario.used) }])]);
  const app = await launchApp({ display });
  const { driver } = app;
  await waitFor(
    () =>
      driver.executeScript(
        `const states = [...document.querySelectorAll('.spheres-grid .orb-glass-breather')]
           .map((b) => [...b.classList].filter((c) => c !== 'orb-glass-breather').join(' '));
         const videos = [...document.querySelectorAll('.spheres-grid video')];
         return document.querySelector('.status-text')?.textContent === 'LIVE_SYNC'
           && states.length === 3 && states.every((s) => s === arguments[0])
           && videos.every((v) => v.readyState >= 2);`,
        scenario.state,
      ),
    { timeout: 40000, what: `dashboard with ${scenario.state || 'idle'} orbs` },
  );
  await driver.executeScript(INSTALL_LOOP_SWITCH);
  // The first frames after load are slow (clips opening, fonts); let it settle.
  await sleep(4000);
  return { app, server, driver };
}

async function stopDashboard({ app, server }) {
  await app.stop();
  await server.stop();
}

// ---- in-page instruments

// Routes the gauges' frame requests (the callbacks named onFrame) through a switch:
// while stopped, a request is kept instead of scheduled, so the loops pause; on
// resume each kept loop is scheduled again.
const INSTALL_LOOP_SWITCH = `
  const native = window.requestAnimationFrame.bind(window);
  const loops = { stopped: false, kept: [], calls: 0, sample: null };
  window.benchLoops = loops;
  window.requestAnimationFrame = (callback) => {
    if (callback.name !== 'onFrame') return native(callback);
    loops.sample = callback;
    if (loops.stopped) {
      loops.kept.push(callback);
      return 0;
    }
    return native((time) => {
      loops.calls += 1;
      callback(time);
    });
  };
  loops.resume = () => {
    loops.stopped = false;
    for (const callback of loops.kept.splice(0)) window.requestAnimationFrame(callback);
  };`;

// Calls one idle gauge's frame callback many times in a row, its re-request
// swallowed, and returns microseconds per call. performance.now() is coarse in
// WebKit, so only the total over many calls is timed.
const TIME_IDLE_CALLBACK = `
  const loops = window.benchLoops;
  const callback = loops.sample;
  const calls = arguments[0];
  const native = window.requestAnimationFrame;
  window.requestAnimationFrame = () => 0;
  const seeks = [];
  const proto = HTMLMediaElement.prototype;
  const position = Object.getOwnPropertyDescriptor(proto, 'currentTime');
  Object.defineProperty(proto, 'currentTime', { configurable: true, get: position.get, set(v) { seeks.push(v); position.set.call(this, v); } });
  try {
    const base = performance.now();
    for (let i = 0; i < 2000; i++) callback(base + i * 0.001);
    const start = performance.now();
    for (let i = 0; i < calls; i++) callback(base + 2 + i * 0.001);
    return { microseconds: ((performance.now() - start) * 1000) / calls, seeks: seeks.length };
  } finally {
    window.requestAnimationFrame = native;
    Object.defineProperty(proto, 'currentTime', position);
  }`;

const NO_ANIMATION = '*,*::before,*::after{animation:none!important}';
// The header pixel's pulse with transform only (no border-radius or box-shadow frames),
// which the compositor can run without repainting: the candidate fix measured below.
const PIXEL_ON_COMPOSITOR = `@keyframes bench-pixel{0%{transform:scale(.8) rotate(0)}50%{transform:scale(1.1) rotate(45deg)}100%{transform:scale(.9) rotate(90deg)}}
  .fluid-pixel{animation:bench-pixel 1.8s ease-in-out infinite alternate!important}`;
const VARIANTS = [
  ['as shipped', ''],
  ['no header pixel animation', '.fluid-pixel{animation:none!important}'],
  ['header pixel pulsing by transform only', PIXEL_ON_COMPOSITOR],
  ['breathing in 24 steps per cycle', '.orb-glass-breather{animation-timing-function:steps(24,jump-none)!important}'],
  ['no breathing', '.orb-glass-breather{animation:none!important}'],
  ['no CSS animation at all', NO_ANIMATION],
  ['no backdrop blur on the spheres', '.orb-glass{-webkit-backdrop-filter:none!important;backdrop-filter:none!important}'],
  ['no plate noise filter', '.concrete-overlay{filter:none!important}'],
  ['no liquid video', '.video-liquid-container{display:none!important}'],
];

function setVariant(driver, css) {
  return driver.executeScript(
    `let style = document.getElementById('bench-variant');
     if (!style) { style = document.createElement('style'); style.id = 'bench-variant'; document.head.append(style); }
     style.textContent = arguments[0];`,
    css,
  );
}

// ---- run

const fmt = (value) => (value === undefined ? '' : value.toFixed(1)).padStart(6);
const row = (name, cpu) =>
  `${name.padEnd(52)} ${fmt(cpu.web)} ${fmt(cpu.ui)} ${fmt(cpu.network)} ${fmt(cpu.other)} ${fmt(cpu.total)} ${fmt(cpu.fps)} ${fmt(cpu.fps && (cpu.web * 10) / cpu.fps)}`;
const header = `${''.padEnd(52)} ${'web'.padStart(6)} ${'UI'.padStart(6)} ${'net'.padStart(6)} ${'other'.padStart(6)} ${'total'.padStart(6)} ${'frames/s'.padStart(6)} ${'web ms/frame'.padStart(6)}`;
const mean = (list) => {
  const sum = { ui: 0, web: 0, network: 0, other: 0, total: 0 };
  for (const cpu of list) for (const key of Object.keys(sum)) sum[key] += cpu[key] / list.length;
  const rates = list.map((cpu) => cpu.fps).filter((fps) => fps !== undefined);
  sum.fps = rates.length ? rates.reduce((a, b) => a + b) / rates.length : undefined;
  return sum;
};

const xvfb = await startXvfb();
let dashboard;
try {
  // Keep the pointer off the window, so no orb counts as hovered.
  execFileSync('xdotool', ['mousemove', '0', '0'], { env: { ...process.env, DISPLAY: xvfb.display } });
  console.log(`ui-idle: ${new Date().toISOString()}, ${SECONDS} s per scenario, load average ${loadavg().map((l) => l.toFixed(2)).join(' ')}`);
  console.log('CPU in % of one core\n');
  console.log(header);

  // Critical first: the idle application stays up for the measurements after. Each is
  // measured as shipped, then with the page's CSS animations off, where what the liquid
  // itself costs is not drowned by the compositor.
  const results = {};
  for (const name of ['active', 'idle']) {
    dashboard = await startDashboard(xvfb.display, scenarios[name]);
    const { driver, app } = dashboard;
    results[name] = await measure(driver, app.appPid, SECONDS);
    await screenshot(driver, `bench-${name}-dashboard`);
    console.log(row(`three ${name} orbs (${SECONDS} s)`, results[name]));
    await setVariant(driver, NO_ANIMATION);
    await sleep(500);
    results[`${name}Still`] = await measure(driver, app.appPid, SECONDS / 2);
    await setVariant(driver, '');
    console.log(row(`three ${name} orbs, CSS animations off (${SECONDS / 2} s)`, results[`${name}Still`]));
    if (name === 'active') {
      await stopDashboard(dashboard);
      dashboard = undefined;
    }
  }
  const ratio = (a, b) => `web ${(a.web / b.web).toFixed(2)}x, total ${(a.total / b.total).toFixed(2)}x`;
  console.log(`active / idle: as shipped ${ratio(results.active, results.idle)}; CSS animations off ${ratio(results.activeStill, results.idleStill)}\n`);

  // The idle dashboard again, now instrumented.
  const { driver, app } = dashboard;
  console.log(`GL in the web process: ${glDriver(app.appPid)}`);
  await waitFor(() => driver.executeScript('return window.benchLoops.calls > 30 && !!window.benchLoops.sample'), {
    what: 'frame loops routed through the switch',
  });
  const callback = await driver.executeScript(TIME_IDLE_CALLBACK, 200000);
  console.log(
    `one idle gauge's frame callback: ${callback.microseconds.toFixed(2)} µs per call (${callback.seeks} position writes)`,
  );
  if (callback.seeks !== 0) throw new Error('an idle gauge set its clip position');

  // The loops only record a timestamp when idle; what they cost beyond that is keeping the
  // page's rendering updates going. So: running against stopped, with the page's CSS
  // animations on (as shipped) and off (then the loops are all that asks for frames).
  for (const [background, css] of [['as shipped', ''], ['CSS animations off', NO_ANIMATION]]) {
    await setVariant(driver, css);
    const running = [];
    const stopped = [];
    for (let round = 0; round < ROUNDS; round++) {
      await driver.executeScript('window.benchLoops.resume()');
      await sleep(500);
      running.push(await measure(driver, app.appPid, WINDOW));
      await driver.executeScript('window.benchLoops.stopped = true');
      await sleep(500);
      stopped.push(await measureCpu(app.appPid, WINDOW));
    }
    await driver.executeScript('window.benchLoops.resume()');
    const run = mean(running);
    const halt = mean(stopped);
    console.log(`\n${background}:`);
    console.log(header);
    console.log(row(`three idle frame loops running (${ROUNDS} x ${WINDOW} s)`, run));
    console.log(row(`three idle frame loops stopped (${ROUNDS} x ${WINDOW} s)`, halt));
    console.log(`one idle frame loop: ${((run.web - halt.web) / 3).toFixed(2)} % of one core in the web process`);
    if (!css) {
      const share = (callback.microseconds * run.fps) / 1e4;
      console.log(`of which inside its callback: ${share.toFixed(5)} % (${callback.microseconds.toFixed(2)} µs x ${run.fps.toFixed(1)} frames/s)`);
    }
  }
  await setVariant(driver, '');
  console.log('');

  // Where the idle cost goes, alternating variants so drift in the machine's load spreads evenly.
  const byVariant = new Map(VARIANTS.map(([name]) => [name, []]));
  for (let round = 0; round < ROUNDS; round++) {
    for (const [name, css] of VARIANTS) {
      await setVariant(driver, css);
      await sleep(500);
      byVariant.get(name).push(await measure(driver, app.appPid, WINDOW));
    }
  }
  await setVariant(driver, '');
  console.log(header);
  for (const [name, list] of byVariant) console.log(row(`idle, ${name}`, mean(list)));
  console.log(`\nload average at the end ${loadavg().map((l) => l.toFixed(2)).join(' ')}`);
} finally {
  try {
    if (dashboard) await stopDashboard(dashboard);
  } finally {
    xvfb.stop();
  }
}
