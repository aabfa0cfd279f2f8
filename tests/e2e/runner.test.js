// The runner runs a failed file once more only where the application stopped answering, and
// only once: read from what Node's test runner really prints for small files that fail each way.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { failedOnlyByStall, STALLED } from './harness-common.js';

const stall = `throw new Error('no answer to executeScript within 120 s: ${STALLED}')`;
const files = [
  { name: 'passes', body: `test('a', () => {});`, stalled: false },
  { name: 'a command with no answer', body: `test('a', () => { ${stall}; });`, stalled: true },
  { name: 'out of time', body: `test('a', () => new Promise(() => setInterval(() => {}, 1000)));`, stalled: true },
  { name: 'a subtest with no answer', body: `test('a', async (t) => { await t.test('b', () => { ${stall}; }); });`, stalled: true },
  { name: 'a hook with no answer', body: `before(() => { ${stall}; }); test('a', () => {}); test('b', () => {});`, stalled: true },
  { name: 'an assertion', body: `test('a', () => assert.equal(1, 2));`, stalled: false },
  {
    name: 'an assertion beside a stall',
    body: `test('a', () => { ${stall}; }); test('b', () => assert.equal(1, 2));`,
    stalled: false,
  },
];

// A run of its own, not one reported to the test run this file is in.
const { NODE_TEST_CONTEXT, ...ownRun } = process.env;

test('only a file that failed through a stall counts as stalled', () => {
  const dir = mkdtempSync(join(tmpdir(), 'qs-runner-'));
  try {
    for (const { name, body, stalled } of files) {
      const file = join(dir, 'case.test.mjs');
      writeFileSync(file, `import { test, before } from 'node:test';\nimport assert from 'node:assert/strict';\n${body}\n`);
      let output;
      try {
        output = execFileSync(process.execPath, ['--test', '--test-timeout=2000', file], { encoding: 'utf8', env: ownRun });
      } catch (error) {
        output = error.stdout;
      }
      assert.equal(failedOnlyByStall(output), stalled, `${name}:\n${output}`);
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('the runner runs a stalled file once more, fails one that stalls twice in a row, and counts the files run again', () => {
  const dir = mkdtempSync(join(tmpdir(), 'qs-runner-'));
  try {
    // Stalls on its first run only (a file beside it says it ran), or on every run, or passes.
    const once = join(dir, 'once.test.mjs');
    const always = join(dir, 'always.test.mjs');
    const passes = join(dir, 'passes.test.mjs');
    const ran = join(dir, 'ran');
    const header = `import { test } from 'node:test';\nimport { existsSync, writeFileSync } from 'node:fs';\n`;
    writeFileSync(once, `${header}test('a', () => { if (!existsSync('${ran}')) { writeFileSync('${ran}', ''); ${stall}; } });\n`);
    writeFileSync(always, `${header}test('a', () => { ${stall}; });\n`);
    writeFileSync(passes, `${header}test('a', () => {});\n`);
    const runner = join(dirname(fileURLToPath(import.meta.url)), 'run.mjs');
    const { status, stdout } = spawnSync(process.execPath, [runner, once, always, passes], { encoding: 'utf8', env: ownRun });
    assert.equal(status, 1, stdout);
    const summary = stdout.split('\n').filter((line) => /^# (\d+ of|run again|failed)/.test(line));
    assert.deepEqual(summary, [
      '# 2 of 3 files passed',
      `# run again after the application stopped answering: 2 (${once}, ${always})`,
      `# failed: ${always}`,
    ]);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
