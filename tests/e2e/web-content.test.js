// A window whose web process ends (a crash, the memory limit the shell gives WebKit, or the
// shell ending it for no longer answering) loads its document again in a new web process,
// which opens the usage stream again.
// The application runs without a driver here, as a person starts it: under WebKitWebDriver
// the view's web-process-terminated signal never came (WebKitGTK 2.50), so a driven run
// cannot show the reload.
// Run under `flock /tmp/qs-port-8000.lock`: the launcher's server takes port 8000.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, readdirSync, readlinkSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { launchAppUndriven, descendants, startXvfb, portFree, waitFor, repoRoot } from './harness.js';

let xvfb, root;
before(async () => {
  xvfb = await startXvfb();
  root = mkdtempSync(join(tmpdir(), 'qs-web-content-'));
});
after(() => {
  xvfb?.stop();
  rmSync(root, { recursive: true, force: true });
});

// The reference server, its sources empty folders.
async function startApp(env = {}) {
  await portFree();
  return launchAppUndriven({
    display: xvfb.display,
    env: {
      GAUGEWELL_PYTHON: '/usr/bin/python3',
      GAUGEWELL_SERVER: join(repoRoot, 'server/server.py'),
      CLAUDE_CONFIG_DIR: root,
      CODEX_HOME: root,
      ...env,
    },
  });
}

const processesOf = (pid, program) =>
  descendants(pid).filter((child) => child.argv[0]?.includes(program)).map((child) => child.pid);

/**
 * The local ports of the established connections the application's network process holds
 * to 127.0.0.1:8000: each one a request of a page (the usage stream, the liquid clip).
 */
function connectionsToServer(appPid) {
  const sockets = new Set();
  for (const pid of processesOf(appPid, 'WebKitNetworkProcess')) {
    for (const fd of readdirSync(`/proc/${pid}/fd`)) {
      try {
        const target = readlinkSync(`/proc/${pid}/fd/${fd}`);
        if (target.startsWith('socket:[')) sockets.add(target.slice(8, -1));
      } catch {
        /* closed meanwhile */
      }
    }
  }
  // /proc/net/tcp: "sl local rem st ... inode", addresses as hex ip:port; 01 is ESTABLISHED.
  return readFileSync('/proc/net/tcp', 'utf8')
    .split('\n')
    .slice(1)
    .map((line) => line.trim().split(/\s+/))
    .filter((f) => f.length > 9 && f[2] === '0100007F:1F40' && f[3] === '01' && sockets.has(f[9]))
    .map((f) => parseInt(f[1].split(':')[1], 16));
}

// The ports of the dashboard's connections, once it has one.
const connected = (app) =>
  waitFor(() => connectionsToServer(app.appPid).length > 0 && connectionsToServer(app.appPid), {
    what: 'the dashboard connected to its server',
    timeout: 30000,
  });

test('a crashed web process is replaced: the dashboard says so once, reloads and opens its stream again', async () => {
  const app = await startApp();
  try {
    const before = await connected(app);
    // WebKit may keep a spare process beside the page's: all of them end.
    const killed = processesOf(app.appPid, 'WebKitWebProcess');
    for (const pid of killed) process.kill(pid, 'SIGKILL');
    await waitFor(() => app.output().includes('Window main: its web content crashed; reloading in 1 s'), {
      what: 'the reload line',
    });
    await waitFor(() => connectionsToServer(app.appPid).some((port) => !before.includes(port)), {
      what: 'the reloaded dashboard connected again',
      timeout: 30000,
    });
    const now = processesOf(app.appPid, 'WebKitWebProcess');
    assert.ok(now.length > 0 && !now.some((pid) => killed.includes(pid)), `new web processes: ${now} after ${killed}`);
    assert.equal(app.output().match(/its web content crashed/g).length, 1, app.output());
  } finally {
    app.stop();
  }
});

test('a web process that stops answering for good is ended and its window reloaded; a short stop is waited out', async () => {
  const app = await startApp();
  try {
    const before = await connected(app);
    // As a deadlocked web process would: no answer to anything. WebKit may keep a spare process.
    const stopAll = (signal) =>
      processesOf(app.appPid, 'WebKitWebProcess').forEach((pid) => {
        try {
          process.kill(pid, signal);
        } catch {
          /* ended meanwhile */
        }
      });
    const shortStop = Date.now();
    stopAll('SIGSTOP');
    // The point: a stop longer than the 10 s between questions, so one is asked during it.
    await sleep(12000);
    stopAll('SIGCONT');
    // The point: nothing is said for longer than any question could have waited for its answer.
    await sleep(Math.max(0, shortStop + 45000 - Date.now()));
    assert.doesNotMatch(app.output(), /stopped answering/, 'a process that answered again is left running');
    const stopped = processesOf(app.appPid, 'WebKitWebProcess');
    stopAll('SIGSTOP');
    await waitFor(() => app.output().includes('Window main: its web content stopped answering; reloading in 1 s'), {
      what: 'the line saying so',
      timeout: 60000,
    });
    // A spare process stopped with it may be the one the window reloads in.
    stopAll('SIGCONT');
    await waitFor(() => connectionsToServer(app.appPid).some((port) => !before.includes(port)), {
      what: 'the reloaded dashboard connected again',
      timeout: 30000,
    });
    const now = processesOf(app.appPid, 'WebKitWebProcess');
    assert.ok(now.length > 0 && !now.some((pid) => stopped.includes(pid)), `new web processes: ${now} after ${stopped}`);
    assert.equal(app.output().match(/stopped answering/g).length, 1, app.output());
  } finally {
    app.stop();
  }
});

test('a web process over its memory limit is ended by WebKit and its window reloaded', async () => {
  // Far under what the dashboard needs, so one of WebKit's checks (every 30 s) ends the process.
  const app = await startApp({ GAUGEWELL_WEB_MEMORY_LIMIT_MB: '20' });
  try {
    await waitFor(() => app.output().includes('Window main: its web content outgrew its memory limit; reloading in 1 s'), {
      what: 'the memory-limit line',
      timeout: 60000,
    });
    await waitFor(() => connectionsToServer(app.appPid).length > 0, { what: 'the reloaded dashboard connected', timeout: 30000 });
  } finally {
    app.stop();
  }
});
