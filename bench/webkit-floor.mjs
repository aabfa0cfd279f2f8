// What the application's memory at rest is made of: WebKitGTK's floor (bench/webkit-floor.c,
// a bare window with a one-word page) against the application with three orbs at rest, side
// by side in one run, each started fresh in turn with no WebDriver, on the same Xvfb. The
// difference is what the page and the shell add over WebKit itself.
//
//   flock /tmp/qs-port-8000.lock node bench/webkit-floor.mjs [--rounds 2] [--app PATH]
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { parseArgs } from 'node:util';
import { setTimeout as sleep } from 'node:timers/promises';
import { launchAppUndriven, startXvfb, startSessionBus, waitFor, repoRoot } from '../tests/e2e/harness.js';
import { FIGURES, serveFigures } from './fixture.mjs';
import { measurePss, measureDistinct, processTree, killTree } from './process-tree.mjs';

const { values: options } = parseArgs({
  options: {
    app: { type: 'string', default: join(repoRoot, 'build/release/quotasphere') },
    rounds: { type: 'string', default: '2' },
  },
});
// The application lets its clips go after a minute at rest, which starts 20 s after it shows.
const APP_SETTLE_MS = 100_000;
const FLOOR_SETTLE_MS = 20_000;
const INSIDE = ['640', '400'];
const OFF = ['0', '799'];

const work = mkdtempSync(join(tmpdir(), 'qs-floor-'));
const floorBinary = join(work, 'webkit-floor');
const flags = execFileSync('pkg-config', ['--cflags', '--libs', 'webkit2gtk-4.1'], { encoding: 'utf8' }).trim().split(/\s+/);
execFileSync('cc', ['-O2', join(repoRoot, 'bench/webkit-floor.c'), '-o', floorBinary, ...flags]);

const xvfb = await startXvfb();
const server = await serveFigures(FIGURES.idle);
const pointer = (where) => execFileSync('xdotool', ['mousemove', ...where], { env: { ...process.env, DISPLAY: xvfb.display } });

// Each contestant: start it, return { pid, stop } once its web process is up.
async function startFloor() {
  const home = mkdtempSync(join(work, 'home-'));
  const bus = await startSessionBus();
  const child = spawn(floorBinary, [], {
    env: { ...process.env, DISPLAY: xvfb.display, DBUS_SESSION_BUS_ADDRESS: bus.address, XDG_CACHE_HOME: join(home, 'cache'), XDG_DATA_HOME: join(home, 'data') },
    stdio: 'ignore',
  });
  return { pid: child.pid, stop: async () => { await killTree(child.pid); bus.stop(); } };
}
async function startApplication() {
  const app = await launchAppUndriven({ display: xvfb.display, binary: options.app });
  return { pid: app.appPid, stop: async () => app.stop() };
}
const contestants = [
  ['webkit floor', startFloor, FLOOR_SETTLE_MS],
  ['application', startApplication, APP_SETTLE_MS],
];

// The web process's media threads (GStreamer's demuxer, queues and sources): none once the
// clips are let go.
const mediaThreads = (pid) => {
  const web = processTree(pid).find((p) => p.kind === 'web');
  if (!web) return 0;
  return readdirSync(`/proc/${web.pid}/task`).filter((tid) => {
    try {
      return /demux|queue|src|dec/.test(readFileSync(`/proc/${web.pid}/task/${tid}/comm`, 'utf8'));
    } catch {
      return false;
    }
  }).length;
};

const rows = [];
try {
  for (let round = 0; round < Number(options.rounds); round++) {
    for (const [name, start, settle] of round % 2 ? [...contestants].reverse() : contestants) {
      const run = await start();
      try {
        await waitFor(() => processTree(run.pid).some((p) => p.kind === 'web'), { what: `${name}: its web process`, timeout: 30000 });
        // Shown and looked at once, then nobody near: the pointer passes through and out.
        await sleep(3000);
        pointer(INSIDE);
        await sleep(300);
        pointer(OFF);
        await sleep(settle);
        const pss = measurePss(run.pid);
        const distinct = measureDistinct(run.pid);
        rows.push({ round, name, pss, distinct });
        const parts = (m) => Object.entries(m.byKind).map(([k, v]) => `${k} ${v.toFixed(0)}`).join(', ');
        console.log(`round ${round + 1}, ${name}: PSS ${pss.total.toFixed(0)} MB (${parts(pss)})` +
          (distinct ? `; distinct ${distinct.total.toFixed(0)} MB (${parts(distinct)})` : '') +
          `; media threads ${mediaThreads(run.pid)}`);
      } finally {
        await run.stop();
      }
    }
  }
  const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
  const of = (name, measure, kind) => median(rows.filter((r) => r.name === name && r[measure]).map((r) => (kind ? r[measure].byKind[kind] ?? 0 : r[measure].total)));
  console.log('\n| MB (median of rounds) | webkit floor | application | the page and shell add |\n|---|---|---|---|');
  for (const measure of ['pss', 'distinct']) {
    for (const kind of [undefined, 'main', 'web', 'network']) {
      const floor = of('webkit floor', measure, kind);
      const app = of('application', measure, kind);
      if (floor === undefined || app === undefined) continue;
      console.log(`| ${measure === 'pss' ? 'PSS' : 'distinct pages'}, ${kind ?? 'whole tree'} | ${floor.toFixed(0)} | ${app.toFixed(0)} | ${(app - floor).toFixed(0)} |`);
    }
  }
} finally {
  await server.stop();
  xvfb.stop();
  rmSync(work, { recursive: true, force: true });
}
