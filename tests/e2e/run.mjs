// Runs the end-to-end files one after another (they share port 8000 and the machine), each in
// a test run of its own, and exits with failure if any file failed.
//
// A file that failed only because the application under test stopped answering (a WebDriver
// command with no answer, or the file out of time while waiting on one) is run once more, and
// both runs are printed. On a loaded machine WebKit's web process has been seen to stall for
// good, rarely and in no particular test; a file that stalls on its second run too fails, as
// does any other failure. The summary counts and names the files run again.
import { spawn } from 'node:child_process';
import { readdirSync } from 'node:fs';
import { dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { failedOnlyByStall } from './harness-common.js';

const here = dirname(fileURLToPath(import.meta.url));
// The files named, or every one.
const named = process.argv.slice(2);
const files = named.length ? named : readdirSync(here).filter((file) => file.endsWith('.test.js')).sort();

// Runs one file, its output passed through; resolves with its exit code and output.
function runFile(file) {
  return new Promise((resolve) => {
    const child = spawn(process.execPath, ['--test', '--test-concurrency=1', '--test-timeout=300000', file], {
      cwd: here,
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let output = '';
    child.stdout.on('data', (chunk) => {
      output += chunk;
      process.stdout.write(chunk);
    });
    child.stderr.on('data', (chunk) => {
      output += chunk;
      process.stderr.write(chunk);
    });
    child.on('close', (code) => resolve({ code, output }));
  });
}

const failed = [];
// The files that stopped answering on their first run.
const rerun = [];
for (const file of files) {
  let { code, output } = await runFile(file);
  if (code !== 0 && failedOnlyByStall(output)) {
    rerun.push(file);
    console.log(`# ${file}: the application stopped answering; running the file once more`);
    ({ code, output } = await runFile(file));
    // Twice in a row is no rare stall but a fault of its own.
    if (code !== 0 && failedOnlyByStall(output)) console.log(`# ${file}: the application stopped answering again`);
  }
  if (code !== 0) failed.push(file);
}
console.log(`# ${files.length - failed.length} of ${files.length} files passed`);
console.log(`# run again after the application stopped answering: ${rerun.length}${rerun.length ? ` (${rerun.join(', ')})` : ''}`);
if (failed.length) console.log(`# failed: ${failed.join(', ')}`);
process.exit(failed.length ? 1 : 0);
