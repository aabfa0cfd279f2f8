// The usage server over the application's life: it ends with the application however
// the application ends, it is started again when it dies, a fresh start takes the port
// over from a leftover server of ours, and its output goes to a log file.
// Run under `flock /tmp/qs-port-8000.lock`: the launcher's server takes port 8000.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchApp, startXvfb, readDashboard, childProcesses, processAlive, portOpen, portFree, waitFor, repoRoot } from './harness.js';

const python = execFileSync('python3', ['-c', 'import sys; print(sys.executable)'], { encoding: 'utf8' }).trim();
const serverScript = join(repoRoot, 'server/server.py');
let xvfb, root;
before(async () => {
  xvfb = await startXvfb();
  root = mkdtempSync(join(tmpdir(), 'qs-server-life-'));
});
after(() => {
  xvfb?.stop();
  rmSync(root, { recursive: true, force: true });
});

// The application with the reference server (live, its sources empty folders), in one data home.
function startApp(home) {
  return launchApp({
    display: xvfb.display,
    dataHome: home,
    env: { GAUGEWELL_PYTHON: python, GAUGEWELL_SERVER: serverScript, CLAUDE_CONFIG_DIR: root, CODEX_HOME: root },
  });
}

const serverOf = (app) =>
  waitFor(() => childProcesses(app.appPid).find((child) => child.argv.includes(serverScript)), {
    what: "the server as the application's child",
    timeout: 20000,
  });

const goesLive = (app) =>
  waitFor(async () => (await readDashboard(app.driver)).badge === 'LIVE_SYNC', { what: 'LIVE_SYNC', timeout: 30000 });

test('after SIGKILL of the application no server of ours remains, and the next start goes live on its own server', async () => {
  await portFree();
  const home = mkdtempSync(join(root, 'home-'));
  let first, second, firstServer;
  try {
    first = await startApp(home);
    firstServer = await serverOf(first);
    await goesLive(first);

    process.kill(first.appPid, 'SIGKILL');
    await waitFor(() => !processAlive(first.appPid), { what: 'the application killed' });
    await waitFor(() => !processAlive(firstServer.pid), { what: 'its server gone with it' });
    await first.stop();

    second = await startApp(home);
    const secondServer = await serverOf(second);
    assert.notEqual(secondServer.pid, firstServer.pid);
    await goesLive(second);
    assert.ok(processAlive(secondServer.pid), 'the live figures come from the new server');

    const log = readFileSync(join(home, 'state/Gaugewell/server.log'), 'utf8');
    assert.match(log, /8000/, 'the server wrote its start line to the log');
  } finally {
    await first?.stop();
    await second?.stop();
    if (firstServer && processAlive(firstServer.pid)) process.kill(firstServer.pid, 'SIGKILL');
  }
});

test('a server killed while the application runs is started again within a few seconds', async () => {
  await portFree();
  const home = mkdtempSync(join(root, 'home-'));
  const app = await startApp(home);
  try {
    const server = await serverOf(app);
    await goesLive(app);
    process.kill(server.pid, 'SIGKILL');
    const again = await waitFor(
      () => childProcesses(app.appPid).find((child) => child.argv.includes(serverScript) && child.pid !== server.pid),
      { what: 'a new server', timeout: 5000 },
    );
    await waitFor(() => portOpen(8000), { what: 'port 8000 served again', timeout: 10000 });
    await goesLive(app);
    assert.ok(processAlive(again.pid));
    assert.match(app.driverLog(), /Gaugewell backend \(pid \d+\) was killed by signal 9; restarting in 1 s/);
  } finally {
    await app.stop();
  }
});

test("a quit asks the server to end, so its own SIGTERM path removes its pid file", async () => {
  await portFree();
  const home = mkdtempSync(join(root, 'home-'));
  const pidFile = join(home, 'state/Gaugewell/usage-server-8000.pid');
  const app = await startApp(home);
  try {
    const server = await serverOf(app);
    await goesLive(app);
    assert.ok(existsSync(pidFile), 'the running server keeps a pid file');
    process.kill(app.appPid, 'SIGTERM');
    await waitFor(() => !processAlive(app.appPid), { what: 'the application ended', timeout: 10000 });
    await waitFor(() => !processAlive(server.pid), { what: 'the server ended', timeout: 5000 });
    assert.equal(existsSync(pidFile), false, 'a server killed outright would have left its pid file');
  } finally {
    await app.stop();
  }
});

test('a fresh start takes the port over from a leftover server of ours', async () => {
  await portFree();
  const home = mkdtempSync(join(root, 'home-'));
  // A server of ours whose application is gone: started like the launcher does, same state directory.
  const leftover = spawn(python, [serverScript], {
    stdio: 'ignore',
    env: { ...process.env, XDG_STATE_HOME: join(home, 'state'), CLAUDE_CONFIG_DIR: root, CODEX_HOME: root },
  });
  let app;
  try {
    await waitFor(() => portOpen(8000), { what: 'the leftover server on 8000' });
    app = await startApp(home);
    const server = await serverOf(app);
    await waitFor(() => !processAlive(leftover.pid), { what: 'the leftover server ended', timeout: 20000 });
    await goesLive(app);
    assert.ok(processAlive(server.pid), "the application's own server serves the port");
  } finally {
    await app?.stop();
    if (processAlive(leftover.pid)) leftover.kill('SIGKILL');
  }
});
