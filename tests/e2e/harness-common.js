// What every part of the end-to-end harness shares: where the repository is, polling for a
// condition, and ending what a test file started when the file ends.
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';

export const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), '../..');

export async function waitFor(check, { timeout = 15000, interval = 100, what = 'condition' } = {}) {
  const deadline = Date.now() + timeout;
  let last;
  while (Date.now() < deadline) {
    try {
      last = await check();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    await sleep(interval);
  }
  throw new Error(`timed out waiting for ${what} (last: ${last})`);
}

// What a WebDriver command that got no answer says, and what the runner looks for.
export const STALLED = 'the application stopped answering';

/**
 * Whether a file's test output failed only through a stall: each failure it reports is a
 * command that got no answer or the file out of time, and there is at least one. (A parent
 * test's "N subtests failed" only repeats its subtests'.)
 */
export function failedOnlyByStall(output) {
  const failures = output
    .split('\n')
    .filter((line) => /^\s*error: /.test(line) && !/error: '\d+ subtests? failed'/.test(line));
  const stalls = failures.filter((line) => line.includes(STALLED) || line.includes('test timed out after'));
  return failures.length > 0 && stalls.length === failures.length;
}

// What a test file started dies with it, also where the runner ends the file for running out
// of time (SIGTERM, which skips its `after` hooks): a usage server left behind would hold port
// 8000 for every file after it.
const stops = new Set();

/** Runs `stop` (synchronous) when this file's process ends, unless the returned function is called first. */
export function endsWithThisFile(stop) {
  stops.add(stop);
  return () => stops.delete(stop);
}

process.once('exit', () => {
  for (const stop of stops) {
    try {
      stop();
    } catch {
      /* already gone */
    }
  }
});
process.once('SIGTERM', () => process.exit(143));
