// Memory over a long run: the application on its dashboard, fed a fresh snapshot ten times a
// second, with the PSS of its whole process tree sampled at a steady pace. A leak per message
// shows as growth from the first minute to the last.
import { parseArgs } from 'node:util';
import { loadavg } from 'node:os';
import { setTimeout as sleep } from 'node:timers/promises';
import { launchApp, startXvfb, startUsageServer, replayFile, waitFor, portOpen } from '../tests/e2e/harness.js';
import { snapshot } from './fixture.mjs';
import { measurePss } from './process-tree.mjs';

const { values: options } = parseArgs({
  options: {
    minutes: { type: 'string', default: '10' },
    every: { type: 'string', default: '30' }, // seconds between samples
    rate: { type: 'string', default: '10' }, // snapshots per second
    app: { type: 'string' },
  },
});
const MINUTES = Number(options.minutes);
const EVERY_S = Number(options.every);
const RATE = Number(options.rate);

// Figures that change with every message, so each one re-renders the orbs; the replay runs a
// minute past the soak so the feed never falls silent while it is measured.
const steps = Array.from({ length: Math.ceil((MINUTES + 1) * 60 * RATE) }, (_, i) => ({
  after: 1 / RATE,
  data: snapshot([30 + (i % 20), 20 + (i % 7), 10 + (i % 5)]),
}));

const xvfb = await startXvfb();
await waitFor(async () => !(await portOpen(8000)), { what: 'port 8000 free', timeout: 60000 });
const server = await startUsageServer(['--replay', replayFile(steps)]);
const app = await launchApp({ display: xvfb.display, ...(options.app && { binary: options.app }) });
const samples = [];
try {
  await waitFor(
    () => app.driver.executeScript(`return document.querySelector('.status-text')?.textContent === 'LIVE_SYNC'
      && document.querySelectorAll('.spheres-grid video').length === 3`),
    { what: 'the dashboard live', timeout: 60000 },
  );
  console.log(`soak: ${new Date().toISOString()}, ${MINUTES} min, ${RATE} snapshots/s, PSS every ${EVERY_S} s, load average ${loadavg().map((l) => l.toFixed(2)).join(' ')}`);
  const started = Date.now();
  for (let at = 0; at <= MINUTES * 60; at += EVERY_S) {
    await sleep(Math.max(0, started + at * 1000 - Date.now()));
    const { total, byKind } = measurePss(app.appPid);
    samples.push({ at, total });
    const split = Object.entries(byKind).map(([kind, mb]) => `${kind} ${mb.toFixed(1)}`).join(', ');
    console.log(`${String(at).padStart(4)} s  PSS ${total.toFixed(1)} MB  (${split})`);
  }
  // The page must still be taking the feed at the end, or the series measured an idle app.
  const shown = await app.driver.executeScript(`return document.querySelector('.status-text')?.textContent`);
  if (shown !== 'LIVE_SYNC') throw new Error(`the dashboard shows ${shown} at the end, not LIVE_SYNC`);
} finally {
  await app.stop();
  await server.stop();
  xvfb.stop?.();
}

const mean = (list) => list.reduce((sum, s) => sum + s.total, 0) / list.length;
const first = samples.filter((s) => s.at <= 60);
const last = samples.filter((s) => s.at >= MINUTES * 60 - 60);
const growth = mean(last) - mean(first);
console.log(`\nfirst minute ${mean(first).toFixed(1)} MB, last minute ${mean(last).toFixed(1)} MB, growth ${growth.toFixed(1)} MB (${((growth / mean(first)) * 100).toFixed(1)} %)`);
console.log(`range over the run ${Math.min(...samples.map((s) => s.total)).toFixed(1)} to ${Math.max(...samples.map((s) => s.total)).toFixed(1)} MB`);
