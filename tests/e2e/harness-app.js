// The application under test: started and stopped through WebKitWebDriver (or, where a
// driver would change what is measured, as a person starts it), with its own data home,
// its child processes, and what its documents show.
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync, existsSync, mkdirSync, readFileSync, readdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { Builder } from 'selenium-webdriver';
import { endsWithThisFile, repoRoot, waitFor, STALLED } from './harness-common.js';
import { freePort, portOpen } from './harness-server.js';
import { artifacts } from './harness-display.js';
import { startDesktopSession, startSessionBus } from './harness-desktop.js';

export const binary = process.env.QS_BINARY ?? join(repoRoot, 'build/release/quotasphere');

export function processAlive(pid) {
  try {
    process.kill(pid, 0);
    const state = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1]?.[0];
    return state !== 'Z';
  } catch {
    return false;
  }
}

/** SIGKILL to each of `pids`, any of them already gone. */
function killAll(pids) {
  for (const pid of pids) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {
      /* already gone */
    }
  }
}

function childrenOf(pid) {
  try {
    return execFileSync('ps', ['-o', 'pid=', '--ppid', String(pid)], { encoding: 'utf8' })
      .split('\n')
      .map((s) => Number(s.trim()))
      .filter(Boolean);
  } catch {
    return [];
  }
}

// Direct children of a process with their command lines (argv).
export function childProcesses(pid) {
  return childrenOf(pid).flatMap((child) => {
    try {
      const argv = readFileSync(`/proc/${child}/cmdline`, 'utf8').split('\0').filter(Boolean);
      return [{ pid: child, argv }];
    } catch {
      return [];
    }
  });
}

/** `promise`, or a rejection naming `what` once `ms` have passed first. */
export function within(ms, promise, what) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`no ${what} within ${ms / 1000} s`)), ms);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

// The longest a WebDriver command may take: above WebDriver's own script timeout (30 s) and
// any page load here.
const COMMAND_LIMIT_MS = 120000;

// Bounds every command of `driver`, and names a stall as one. On a loaded machine WebKit's web
// process has been seen to deadlock. The application ends such a process itself and says so
// (WebKitWebDriver then ends the session), and every command from then on fails. Should that
// not happen, a command fails when its time is up, and the threads of every process of the
// application are written to the artifacts, with their stacks where gdb is installed.
function answersWithin(driver, appPid, printed) {
  const execute = driver.execute.bind(driver);
  driver.execute = (command) => {
    const what = `answer to ${command.getName()}`;
    return within(COMMAND_LIMIT_MS, execute(command), what).catch((error) => {
      if (printed().includes('its web content stopped answering')) {
        throw new Error(`${error.message || error.name}: ${STALLED}`);
      }
      if (error.message !== `no ${what} within ${COMMAND_LIMIT_MS / 1000} s`) throw error;
      const file = join(artifacts, `stalled-${appPid}-${Date.now()}.txt`);
      writeFileSync(file, threadsOf([{ pid: appPid, argv: ['application'] }, ...descendants(appPid)]));
      throw new Error(`${error.message}: ${STALLED} (its threads: ${file})`);
    });
  };
}

// Each thread's name, state and kernel wait of each of `processes`, and their stacks.
function threadsOf(processes) {
  const read = (path) => {
    try {
      return readFileSync(path, 'utf8').trim();
    } catch {
      return '?';
    }
  };
  return processes
    .map(({ pid, argv }) => {
      const tasks = `/proc/${pid}/task`;
      const threads = (existsSync(tasks) ? readdirSync(tasks) : []).map((tid) => {
        const state = read(`${tasks}/${tid}/stat`).split(') ')[1]?.[0];
        return `  ${tid} ${read(`${tasks}/${tid}/comm`)} ${state} ${read(`${tasks}/${tid}/wchan`)}`;
      });
      let stacks = '';
      try {
        // The innermost frames of every thread, and the outermost of the main thread: what it
        // was asked to do.
        const commands = ['thread apply all bt 30', 'thread apply 1 bt -60'].flatMap((command) => ['-ex', command]);
        stacks = execFileSync('gdb', ['-p', String(pid), '-batch', ...commands], {
          encoding: 'utf8',
          timeout: 60000,
          stdio: ['ignore', 'pipe', 'ignore'],
        });
      } catch (error) {
        stacks = `(no stacks: ${error.code ?? error.message})`;
      }
      return [`== ${pid} ${argv.join(' ')}`, ...threads, stacks].join('\n');
    })
    .join('\n\n');
}

// Starts WebKitWebDriver and a session on the application. On a loaded machine
// the driver now and then never hears back from the application it launched, so
// a session that has not started within a minute is abandoned and tried again.
async function startSession(display, env, program, attempts = 2) {
  for (let attempt = 1; ; attempt++) {
    const port = await freePort();
    const driverProcess = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
      stdio: ['ignore', 'pipe', 'pipe'],
      env,
    });
    // The application inherits the driver's standard streams.
    let log = '',
      output = '';
    driverProcess.stderr.on('data', (chunk) => (log += chunk));
    driverProcess.stdout.on('data', (chunk) => (output += chunk));
    try {
      await waitFor(() => portOpen(port), { what: 'WebKitWebDriver' });
      const session = new Builder()
        .usingServer(`http://127.0.0.1:${port}`)
        .withCapabilities({ browserName: 'Quotasphere', 'webkitgtk:browserOptions': { binary: program, args: [] } })
        .build();
      session.catch(() => {}); // an abandoned attempt fails later, when its driver is killed
      const driver = await within(60000, session, 'session');
      const appPid = await waitFor(() => childrenOf(driverProcess.pid)[0], { what: 'application process' });
      answersWithin(driver, appPid, () => log + output);
      return { driver, driverProcess, appPid, driverLog: () => log, output: () => output };
    } catch (error) {
      killAll(childrenOf(driverProcess.pid));
      driverProcess.kill('SIGKILL');
      if (attempt >= attempts) throw error;
    }
  }
}

// The application's environment: the display, its own bus and config, data and state homes, and a usage server
// that does not exist unless `env` names one.
export function appEnvironment({ display, home, ownBus, env }) {
  return {
    ...process.env,
    DISPLAY: display,
    ...(ownBus && { DBUS_SESSION_BUS_ADDRESS: ownBus.address }),
    // The preferences and accounts it writes stay in the test's home: one file's Motion choice
    // must not reach the next file's dashboard through the person's own config folder.
    XDG_CONFIG_HOME: join(home, 'config'),
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CACHE_HOME: join(home, 'cache'),
    XDG_STATE_HOME: join(home, 'state'),
    GAUGEWELL_PYTHON: '/nonexistent/python',
    GAUGEWELL_SERVER: '/nonexistent/server.py',
    ...env,
  };
}

// Starts the application through WebKitWebDriver. Unless `env` names a server,
// the launcher finds none (the override points at a path that does not exist).
// Unless `env` names a session bus, the application gets an empty one of its own,
// stopped with it (left to itself, GIO would start one that outlives the test).
// `binary` picks another build of the program; `output()` is what it wrote to standard output.
// `statusArea` puts the fake desktop session's tray on the bus of its own, where a closed
// dashboard hides (without one it is minimised).
export async function launchApp({ display, env = {}, dataHome, binary: program = binary, statusArea = false } = {}) {
  if (!existsSync(program)) throw new Error(`application not built: ${program}`);
  const home = dataHome ?? mkdtempSync(join(tmpdir(), 'qs-home-'));
  const ownBus = env.DBUS_SESSION_BUS_ADDRESS ? null : await startSessionBus();
  const tray = statusArea && ownBus ? await startDesktopSession(ownBus.address) : null;
  const environment = appEnvironment({ display, home, ownBus, env: { GAUGEWELL_AUTOMATION: '1', ...env } });
  const session = await startSession(display, environment, program).catch((error) => {
    tray?.stop();
    ownBus?.stop();
    throw error;
  });
  const { driver, driverProcess, appPid, driverLog, output } = session;
  // The application, the driver, the bus and `children` (the application's, looked up before it goes).
  const end = (children) => {
    killAll([appPid, ...children]);
    driverProcess.kill('SIGKILL');
    tray?.stop();
    ownBus?.stop();
  };
  const forget = endsWithThisFile(() => end(childrenOf(appPid)));
  return {
    driver,
    appPid,
    home,
    driverLog,
    output,
    async stop() {
      forget();
      // The driver ends the application without its exit handling, and its
      // children (WebKit's helpers, a server the launcher started) outlive it.
      const children = childrenOf(appPid);
      try {
        await driver.quit();
      } catch {
        /* the application may already be gone */
      }
      end(children);
      // A data home the caller passed in is theirs to keep (a restart reuses it).
      if (!dataHome) {
        // A helper that outlived the application may still be writing its caches.
        // A temporary directory left behind is no failure of the test.
        for (let attempt = 0; attempt < 20; attempt++) {
          try {
            rmSync(home, { recursive: true, force: true });
            break;
          } catch {
            await sleep(250);
          }
        }
      }
    },
  };
}

// The application and every process under it, deepest last.
export function descendants(pid) {
  return childProcesses(pid).flatMap((child) => [child, ...descendants(child.pid)]);
}

// The window host: the application's process that loads WebKit and owns every window (the
// process started holds the tray, the notices and the usage server, and starts the host).
export function windowHost(appPid) {
  return descendants(appPid).find(({ argv }) => argv.includes('--window-host'));
}

// Starts the application without a driver, as a person starts it: on a session bus of its
// own unless `env` names one, in a data home of its own. `output()` is what it wrote to
// standard output and error; `stop()` kills it and everything under it.
export async function launchAppUndriven({ display, env = {}, binary: program = binary } = {}) {
  if (!existsSync(program)) throw new Error(`application not built: ${program}`);
  const home = mkdtempSync(join(tmpdir(), 'qs-home-'));
  const ownBus = env.DBUS_SESSION_BUS_ADDRESS ? null : await startSessionBus();
  const app = spawn(program, [], { env: appEnvironment({ display, home, ownBus, env }), stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  app.stdout.on('data', (chunk) => (output += chunk));
  app.stderr.on('data', (chunk) => (output += chunk));
  const end = () => {
    const tree = descendants(app.pid);
    app.kill('SIGKILL');
    killAll(tree.map(({ pid }) => pid));
    ownBus?.stop();
  };
  const forget = endsWithThisFile(end);
  return {
    appPid: app.pid,
    home,
    output: () => output,
    stop() {
      forget();
      end();
      rmSync(home, { recursive: true, force: true });
    },
  };
}

export function cleanup(dir) {
  rmSync(dir, { recursive: true, force: true });
}

// Calls the shell through the document's IPC bridge; resolves with { ok } or { error }.
export async function bridge(driver, cmd, args = {}) {
  return driver.executeAsyncScript(
    `const [cmd, args, done] = arguments;
     window.webkit.messageHandlers.quotasphere.postMessage({ cmd, args }).then(done, (e) => done({ thrown: String(e) }));`,
    cmd,
    args,
  );
}

// The dashboard loads the window API on demand; a pop-out before that does nothing.
// Loads it in the current window (the dashboard) and waits for it to settle.
export async function windowApiLoaded(driver) {
  const chunk = await driver.executeAsyncScript(`const done = arguments[0];
    (async () => {
      const main = [...document.scripts].find((s) => s.type === 'module').src;
      const chunk = (await (await fetch(main)).text()).match(/window-api-[\\w-]+\\.js/)[0];
      await import(new URL(chunk, main).href);
      await new Promise((r) => setTimeout(r));
      return chunk;
    })().then(done, (e) => done('failed: ' + e));`);
  assert.match(chunk, /^window-api-/);
}

// What the dashboard shows now: badge, each orb's title, countdown lines and
// captions (in document order), and the footer.
export async function readDashboard(driver) {
  return driver.executeScript(`
    const text = (el) => el ? el.textContent : null;
    return {
      badge: text(document.querySelector('.status-text')),
      led: document.querySelector('.status-led')?.className ?? null,
      orbs: [...document.querySelectorAll('.spheres-grid .orb-wrapper')].map((orb) => ({
        title: text(orb.querySelector('.orb-title')),
        timer: text(orb.querySelector('.orb-timer')),
        secondLine: text(orb.querySelector('.orb-timer-secondary')),
        captions: [...orb.querySelectorAll('.orb-subtitle')].map(text),
      })),
      clock: text(document.querySelector('.credits-readout')),
      branding: text(document.querySelector('.branding-readout')),
    };`);
}

// Installed applications for the launcher: one desktop entry per name in a
// temporary XDG_DATA_DIRS, whose command appends a line to that name's marker
// file. Pass `env` to launchApp; `launches(name)` counts the starts so far.
export function desktopEntries(names) {
  const dir = mkdtempSync(join(tmpdir(), 'qs-entries-'));
  mkdirSync(join(dir, 'applications'));
  const marker = (name) => join(dir, `${name}.launched`);
  for (const name of names) {
    const program = join(dir, `start-${name}`);
    writeFileSync(program, `#!/bin/sh\necho launched >> '${marker(name)}'\n`, { mode: 0o755 });
    writeFileSync(
      join(dir, 'applications', `test-${name.toLowerCase()}.desktop`),
      `[Desktop Entry]\nType=Application\nName=${name}\nExec=${program}\n`,
    );
  }
  return {
    dir,
    // GIO looks for its settings schemas under XDG_DATA_DIRS too, and aborts without them.
    env: { XDG_DATA_DIRS: dir, GSETTINGS_SCHEMA_DIR: '/usr/share/glib-2.0/schemas' },
    launches: (name) => (existsSync(marker(name)) ? readFileSync(marker(name), 'utf8').split('\n').filter(Boolean).length : 0),
  };
}

/**
 * Waits until the current document is at rest and each of its strokes has run to its end:
 * no endless animation running, no clip playing or marked as moving liquid.
 */
export function strokesEnded(driver, { timeout = 60000 } = {}) {
  return waitFor(
    async () => {
      const now = await driver.executeScript(`return {
        motion: document.documentElement.dataset.motion,
        running: document.getAnimations()
          .filter((a) => a.effect?.getComputedTiming().iterations === Infinity && a.playState === 'running')
          .map((a) => a.animationName ?? '?'),
        clipsMoving: [...document.querySelectorAll('video')].filter((v) => !v.paused || v.hasAttribute('data-liquid-moving')).length,
      }`);
      if (now.motion === 'resting' && now.running.length === 0 && now.clipsMoving === 0) return true;
      throw new Error(JSON.stringify(now)); // what is still moving, should the wait run out
    },
    { what: 'the document at rest, its strokes ended', timeout, interval: 250 },
  );
}
