// Where the memory of the application at rest lies: its web and main processes' mappings,
// grouped by file (anonymous memory and the C heap apart), by PSS, largest first. Started fresh
// with no WebDriver, looked at once, then left alone as long as --settle says (by default the
// 20 s of attention and the minute after which the clips are let go).
//
//   flock /tmp/qs-port-8000.lock node bench/mappings.mjs [--app PATH] [--settle 100] [--top 25] [KEY=VALUE ...]
//
// KEY=VALUE pairs go into the application's environment (and so its web processes').
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { parseArgs } from 'node:util';
import { setTimeout as sleep } from 'node:timers/promises';
import { launchAppUndriven, startXvfb, waitFor, repoRoot } from '../tests/e2e/harness.js';
import { FIGURES, serveFigures } from './fixture.mjs';
import { processTree } from './process-tree.mjs';

const { values: options, positionals } = parseArgs({
  allowPositionals: true,
  options: {
    app: { type: 'string', default: join(repoRoot, 'build/release/quotasphere') },
    settle: { type: 'string', default: '100' },
    top: { type: 'string', default: '25' },
  },
});
const env = Object.fromEntries(positionals.map((pair) => {
  const at = pair.indexOf('=');
  if (at < 1) throw new Error(`not KEY=VALUE: ${pair}`);
  return [pair.slice(0, at), pair.slice(at + 1)];
}));

// PSS in kB by mapping name: a file's base name, "[heap]", "[anon]" for nameless mappings.
function pssByMapping(pid) {
  const groups = new Map();
  let name = '';
  for (const line of readFileSync(`/proc/${pid}/smaps`, 'utf8').split('\n')) {
    const head = /^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$/.exec(line);
    if (head) name = (head[1] || '[anon]').replace(/.*\//, '');
    const pss = /^Pss:\s+(\d+) kB/.exec(line);
    if (pss) groups.set(name, (groups.get(name) ?? 0) + Number(pss[1]));
  }
  return groups;
}

const xvfb = await startXvfb();
const server = await serveFigures(FIGURES.idle);
const pointer = (where) => execFileSync('xdotool', ['mousemove', ...where], { env: { ...process.env, DISPLAY: xvfb.display } });
const app = await launchAppUndriven({ display: xvfb.display, binary: options.app, env });
try {
  await waitFor(() => processTree(app.appPid).some((p) => p.kind === 'web'), { what: 'its web process', timeout: 30000 });
  // Shown and looked at once, then nobody near: the pointer passes through and out.
  await sleep(3000);
  pointer(['640', '400']);
  await sleep(300);
  pointer(['0', '799']);
  await sleep(Number(options.settle) * 1000);
  for (const kind of ['web', 'main']) {
    const proc = processTree(app.appPid).find((p) => p.kind === kind);
    const groups = pssByMapping(proc.pid);
    const total = [...groups.values()].reduce((sum, kb) => sum + kb, 0);
    console.log(`${kind} process: PSS ${(total / 1024).toFixed(1)} MB`);
    for (const [name, kb] of [...groups].sort((a, b) => b[1] - a[1]).slice(0, Number(options.top))) {
      console.log(`  ${(kb / 1024).toFixed(1).padStart(6)} ${name}`);
    }
  }
} finally {
  app.stop();
  await server.stop();
  xvfb.stop();
}
