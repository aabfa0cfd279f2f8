// Memory over a long run: the application on its dashboard, fed a fresh snapshot ten times a
// second by its own usage server, with the memory of each process of its tree sampled at a
// steady pace. A leak per message shows in a process's private memory (USS, and its private
// dirty part, which other processes on the machine cannot move): as a slope over the run and as
// growth from the first minute to the last. PSS is printed beside it, as the other benchmarks
// give it.
import { parseArgs } from 'node:util';
import { loadavg, tmpdir } from 'node:os';
import { chmodSync, mkdtempSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { launchApp, launchAppUndriven, startXvfb, replayFile, repoRoot, waitFor, portFree } from '../tests/e2e/harness.js';
import { snapshot } from './fixture.mjs';
import { measureMemory, processTree } from './process-tree.mjs';

const { values: options } = parseArgs({
  options: {
    minutes: { type: 'string', default: '10' },
    every: { type: 'string', default: '10' }, // seconds between samples
    rate: { type: 'string', default: '10' }, // snapshots per second
    // Seconds between snapshots, for a real pace (15: what a user's server sends at most);
    // takes the place of --rate
    'snapshot-every': { type: 'string' },
    app: { type: 'string' },
    json: { type: 'string' }, // a file for every sample
    'gc-log': { type: 'boolean', default: false }, // the page's JavaScript heap after each collection
    eval: { type: 'string' }, // a script the page runs once live, e.g. to switch a suspect off
    // No driver: the application as a person starts it, measured from outside only (no
    // renders, elements or status), e.g. to see whether the driver changes the figures, or a
    // web process ended at its memory limit and replaced (GAUGEWELL_WEB_MEMORY_LIMIT_MB)
    undriven: { type: 'boolean', default: false },
  },
});
const MINUTES = Number(options.minutes);
const EVERY_S = Number(options.every);
const RATE = options['snapshot-every'] ? 1 / Number(options['snapshot-every']) : Number(options.rate);

// Figures that change with every message, so each one re-renders the orbs; the replay runs a
// minute past the soak so the feed never falls silent while it is measured.
const steps = Array.from({ length: Math.ceil((MINUTES + 1) * 60 * RATE) }, (_, i) => ({
  after: 1 / RATE,
  data: snapshot([30 + (i % 20), 20 + (i % 7), 10 + (i % 5)]),
}));

// The launcher starts the server as it does for a user (so the server is part of the tree and
// dies with the application); it runs the interpreter it is given with the script as its one
// argument, so the interpreter here is a script that runs the server on the replay instead.
const serverDir = mkdtempSync(join(tmpdir(), 'qs-soak-'));
const serverCommand = join(serverDir, 'serve-replay');
writeFileSync(serverCommand, `#!/bin/sh\nexec python3 "$1" --replay '${replayFile(steps)}'\n`);
chmodSync(serverCommand, 0o755);

// Counts the renders of the first orb's caption, which every message changes: the feed as
// the page takes it, not as the server sends it.
const COUNT_RENDERS = `
  const caption = () => document.querySelector('.spheres-grid .orb-subtitle')?.textContent;
  window.soakCount = { renders: 0, last: caption() };
  new MutationObserver(() => {
    const now = caption();
    if (now !== window.soakCount.last) {
      window.soakCount.last = now;
      window.soakCount.renders++;
    }
  }).observe(document.querySelector('.spheres-grid'), { subtree: true, characterData: true, childList: true });`;
const READ_PAGE = `return {
  renders: window.soakCount.renders,
  elements: document.getElementsByTagName('*').length,
  animations: document.getAnimations().length,
  status: document.querySelector('.status-text')?.textContent,
}`;

/**
 * The page's JavaScript heap in MB after its latest collection, from JavaScriptCore's log
 * (JSC_logGC=1), where a finished collection logs "=> <size>kb, p=... END". The page's VM is
 * the one that collects most often.
 */
function pageHeap(log) {
  const vms = new Map();
  for (const [, address, size] of log.matchAll(/\[GC<(0x[0-9a-f]+)>: [^\n]*=> (\d+)kb, p=[^\n]* END\]/g)) {
    const vm = vms.get(address) ?? { collections: 0 };
    vms.set(address, { collections: vm.collections + 1, after: Number(size) / 1024 });
  }
  return [...vms.values()].sort((a, b) => b.collections - a.collections)[0]?.after ?? NaN;
}

const mb = (value) => value.toFixed(1);
const load = () => loadavg().map((l) => l.toFixed(2)).join(' ');

const xvfb = await startXvfb();
await portFree(60000);
const launch = options.undriven ? launchAppUndriven : launchApp;
const app = await launch({
  display: xvfb.display,
  env: {
    GAUGEWELL_PYTHON: serverCommand,
    GAUGEWELL_SERVER: join(repoRoot, 'server/server.py'),
    ...(options['gc-log'] && { JSC_logGC: '1' }),
  },
  ...(options.app && { binary: options.app }),
});

const webProcesses = () => processTree(app.appPid).filter((p) => p.kind === 'web');
// What the page shows, through the driver; undriven, nothing but that the samples go on.
const page = options.undriven
  ? {
      async ready() {
        await waitFor(() => webProcesses().length > 0, { what: 'a web process', timeout: 60000 });
        await sleep(20000); // the dashboard's load and first snapshot
      },
      read: async () => ({ renders: NaN, elements: '-', animations: '-', status: undefined }),
    }
  : {
      async ready() {
        await waitFor(
          () => app.driver.executeScript(`return document.querySelector('.status-text')?.textContent === 'LIVE_SYNC'
            && document.querySelectorAll('.spheres-grid video').length === 3`),
          { what: 'the dashboard live', timeout: 60000 },
        );
        await app.driver.executeScript(COUNT_RENDERS);
        if (options.eval) console.log(`the page ran ${options.eval}: ${await app.driver.executeScript(options.eval)}`);
      },
      read: () => app.driver.executeScript(READ_PAGE),
    };

const samples = [];
let failure;
try {
  await page.ready();
  console.log(`soak: ${new Date().toISOString()}, ${MINUTES} min, ${RATE < 1 ? `a snapshot every ${mb(1 / RATE)} s` : `${RATE} snapshots/s`}, a sample every ${EVERY_S} s, load average ${load()}`);
  console.log(`   s  USS / private dirty MB by process (pid)                                       PSS total  renders/s  elements/animations  load${options['gc-log'] ? '  JS heap' : ''}`);
  const started = Date.now();
  let previous = { renders: 0, time: started };
  for (let at = 0; at <= MINUTES * 60; at += EVERY_S) {
    await sleep(Math.max(0, started + at * 1000 - Date.now()));
    const processes = measureMemory(app.appPid);
    const shown = await page.read();
    const time = Date.now();
    const rate = at === 0 ? NaN : (shown.renders - previous.renders) / ((time - previous.time) / 1000);
    previous = { renders: shown.renders, time };
    const heap = options['gc-log'] ? pageHeap((app.driverLog?.() ?? '') + app.output()) : undefined;
    samples.push({ at, processes, rate, ...shown, heap, load: loadavg()[0] });
    const split = processes.map((p) => `${p.kind} ${mb(p.uss)}/${mb(p.privateDirty)} (${p.pid})`).join(', ');
    const pss = processes.reduce((sum, p) => sum + p.pss, 0);
    console.log(`${String(at).padStart(4)}  ${split.padEnd(80)} ${mb(pss).padStart(6)}  ${mb(rate).padStart(9)}  ${`${shown.elements}/${shown.animations}`.padStart(19)}  ${loadavg()[0].toFixed(2).padStart(5)}${heap === undefined ? '' : mb(heap).padStart(9)}`);
  }
  // The page must still be taking the feed at the end, or the series measured an idle app.
  const { status } = samples.at(-1);
  if (options.undriven) {
    if (webProcesses().length === 0) failure = 'no web process at the end';
  } else if (status !== 'LIVE_SYNC') failure = `the dashboard shows ${status} at the end, not LIVE_SYNC`;
} finally {
  await app.stop();
  xvfb.stop?.();
}

const mean = (values) => values.reduce((sum, v) => sum + v, 0) / values.length;
/** Least-squares line through (x, y): its slope and the spread of the points around it. */
function fitLine(xs, ys) {
  const mx = mean(xs);
  const my = mean(ys);
  const slope = xs.reduce((sum, x, i) => sum + (x - mx) * (ys[i] - my), 0) / xs.reduce((sum, x) => sum + (x - mx) ** 2, 0);
  const residuals = xs.map((x, i) => ys[i] - (my + slope * (x - mx)));
  return { slope, spread: Math.sqrt(residuals.reduce((sum, r) => sum + r * r, 0) / Math.max(1, xs.length - 2)) };
}

if (options.json) writeFileSync(options.json, JSON.stringify(samples));
console.log(`\nend ${new Date().toISOString()}, load average ${load()}`);
console.log('first/last: the means of the first and last minute; slope over the whole run; spread: SD around the line;');
console.log('floor slope: the slope through each minute\'s lowest sample, which the garbage collector\'s sawtooth moves least');
for (const kind of [...new Set(samples.flatMap((s) => s.processes.map((p) => p.kind)))]) {
  const series = samples.flatMap((s) => s.processes.filter((p) => p.kind === kind).map((p) => ({ at: s.at, ...p })));
  const pids = [...new Set(series.map((p) => p.pid))];
  for (const measure of ['uss', 'privateDirty', 'pss']) {
    const first = mean(series.filter((p) => p.at <= 60).map((p) => p[measure]));
    const last = mean(series.filter((p) => p.at >= MINUTES * 60 - 60).map((p) => p[measure]));
    const { slope, spread } = fitLine(series.map((p) => p.at / 60), series.map((p) => p[measure]));
    const minutes = Array.from({ length: Math.floor(MINUTES) }, (_, m) => series.filter((p) => p.at >= m * 60 && p.at < (m + 1) * 60));
    const floor = fitLine(minutes.map((_, m) => m), minutes.map((within) => Math.min(...within.map((p) => p[measure]))));
    console.log(`${kind.padEnd(8)} ${measure.padEnd(12)} first ${mb(first).padStart(6)}  last ${mb(last).padStart(6)}  growth ${mb(last - first).padStart(5)} MB  slope ${slope.toFixed(3).padStart(6)} MB/min  spread ${mb(spread)} MB  floor slope ${floor.slope.toFixed(3).padStart(6)} MB/min  ${pids.length > 1 ? `pids ${pids.join(', ')} (restarted)` : ''}`);
  }
}
// Per minute, USS / private dirty in MB: the web process as its lowest and highest sample (its
// collector's sawtooth), every other process as its mean.
const kinds = [...new Set(samples.flatMap((s) => s.processes.map((p) => p.kind)))];
console.log(`\nminute  ${kinds.map((k) => k.padEnd(k === 'web' ? 30 : 14)).join('  ')}load`);
for (let m = 0; m < Math.floor(MINUTES); m++) {
  const within = samples.filter((s) => s.at >= m * 60 && s.at < (m + 1) * 60);
  if (within.length === 0) continue;
  const cells = kinds.map((kind) => {
    const of = within.flatMap((s) => s.processes.filter((p) => p.kind === kind));
    if (of.length === 0) return '-'.padEnd(kind === 'web' ? 30 : 14);
    if (kind !== 'web') return `${mb(mean(of.map((p) => p.uss)))}/${mb(mean(of.map((p) => p.privateDirty)))}`.padEnd(14);
    const range = (key) => `${mb(Math.min(...of.map((p) => p[key])))}–${mb(Math.max(...of.map((p) => p[key])))}`;
    return `${range('uss')} / ${range('privateDirty')}`.padEnd(30);
  });
  console.log(`${`${m}–${m + 1}`.padEnd(6)}  ${cells.join('  ')}${mb(mean(within.map((s) => s.load)))}`);
}
if (options['gc-log']) {
  const fulls = samples.filter((s) => !Number.isNaN(s.heap));
  const { slope } = fitLine(fulls.map((s) => s.at / 60), fulls.map((s) => s.heap));
  console.log(`page's JavaScript heap after a collection: ${mb(fulls[0]?.heap ?? NaN)} MB at first, ${mb(fulls.at(-1)?.heap ?? NaN)} MB at the end, slope ${slope.toFixed(3)} MB/min`);
}
const swapped = Math.max(...samples.flatMap((s) => s.processes.map((p) => p.swap)));
const range = (key) => `${Math.min(...samples.map((s) => s[key]))} to ${Math.max(...samples.map((s) => s[key]))}`;
const rates = samples.map((s) => s.rate).filter((r) => !Number.isNaN(r));
// The shell's own line for each window reloaded after its web process ended.
for (const line of ((app.driverLog?.() ?? '') + app.output()).split('\n').filter((l) => l.includes('reloading in'))) console.log(line);
if (!options.undriven) console.log(`renders/s: mean ${mb(mean(rates))}, lowest ${mb(Math.min(...rates))}; elements ${range('elements')}, running animations ${range('animations')}; most swapped by one process ${mb(swapped)} MB`);
if (!options.undriven && mean(rates) < RATE * 0.8) failure ??= `the page took ${mb(mean(rates))} snapshots/s on average, not ${RATE}`;
if (failure) {
  console.error(`soak failed: ${failure}`);
  process.exitCode = 1;
}
