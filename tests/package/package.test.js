// The Debian package as users get it: its metadata and files checked by Debian's own
// tools, then the program unpacked into a temporary root and run from there, with no
// override, so that it must find the server the package brought.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  repoRoot,
  startXvfb,
  launchApp,
  waitFor,
  processAlive,
  portOpen,
  childProcesses,
  readDashboard,
  screenshot,
  cleanup,
} from '../e2e/harness.js';

const packageDir = join(repoRoot, 'build/package');
const deb =
  process.env.QS_PACKAGE ??
  join(packageDir, readdirSync(packageDir).find((name) => /^quotasphere_.*\.deb$/.test(name)) ?? 'missing.deb');
const appId = 'com.quotasphere.desktop';

let root;
before(() => {
  root = mkdtempSync(join(tmpdir(), 'qs-unpacked-'));
  execFileSync('dpkg-deb', ['-x', deb, root]);
});
after(() => cleanup(root));

// Runs a checker; its whole output is the failure message.
function passes(command, args) {
  const run = spawnSync(command, args, { encoding: 'utf8' });
  assert.equal(run.status, 0, `${command} ${args.join(' ')}\n${run.stdout}${run.stderr}`);
  return run.stdout + run.stderr;
}

function filesUnder(dir) {
  return readdirSync(dir, { recursive: true }).filter((name) => statSync(join(dir, name)).isFile());
}

test('lintian finds no error in the package', () => {
  const report = passes('lintian', ['--fail-on', 'error', '--tag-display-limit', '0', deb]);
  if (report.trim()) console.log(report);
});

test('the desktop entry and the AppStream metadata validate as installed', () => {
  const entry = join(root, `usr/share/applications/${appId}.desktop`);
  passes('desktop-file-validate', [entry]);
  passes('appstreamcli', ['validate', '--no-net', join(root, `usr/share/metainfo/${appId}.metainfo.xml`)]);
  const fields = Object.fromEntries(
    readFileSync(entry, 'utf8')
      .split('\n')
      .filter((line) => line.includes('='))
      .map((line) => line.split(/=(.*)/s, 2)),
  );
  assert.equal(fields.Icon, appId);
  assert.equal(fields.Exec, 'quotasphere');
  for (const size of ['32x32', '128x128', '256x256']) {
    const identify = execFileSync('identify', ['-format', '%wx%h', join(root, `usr/share/icons/hicolor/${size}/apps/${appId}.png`)]);
    assert.equal(String(identify), size);
  }
});

test('the package depends on what the program runs with, and carries every file of the server', () => {
  const field = (name) => String(execFileSync('dpkg-deb', ['--field', deb, name])).trim();
  const depends = field('Depends').split(/,\s*/);
  for (const needed of ['python3', 'gstreamer1.0-plugins-good', 'gstreamer1.0-libav', 'fonts-noto-color-emoji']) {
    assert.ok(depends.includes(needed), `Depends lacks ${needed}: ${depends}`);
  }
  assert.ok(depends.some((d) => d.startsWith('libwebkit2gtk-4.1-0 ')), `no shared-library dependencies: ${depends}`);
  assert.equal(field('Recommends'), 'gnome-keyring | org.freedesktop.secrets');

  const serverDir = join(repoRoot, 'server');
  const serverFiles = filesUnder(serverDir).filter(
    (name) => name.endsWith('.py') && !/(^|\/)(tests|venv|__pycache__)\//.test(name),
  );
  const packaged = filesUnder(join(root, 'usr/lib/quotasphere'));
  assert.deepEqual(packaged.filter((name) => name.endsWith('.py')).sort(), serverFiles.sort());
  assert.ok(packaged.includes('liquid-loop.mp4'), `no clip beside the server: ${packaged}`);
  // The server reads the facts it shares with the shell beside server.py, as the tree's.
  assert.equal(readFileSync(join(root, 'usr/lib/quotasphere/contract.json'), 'utf8'), readFileSync(join(repoRoot, 'contract.json'), 'utf8'));

  // The status-bar modules, as they are in the tree, where the README and the man page say.
  const bars = join(repoRoot, 'packaging/status-bars');
  const shipped = join(root, 'usr/share/quotasphere/status-bars');
  assert.deepEqual(readdirSync(shipped).sort(), readdirSync(bars).sort());
  for (const name of readdirSync(bars)) {
    assert.equal(readFileSync(join(shipped, name), 'utf8'), readFileSync(join(bars, name), 'utf8'), name);
  }

  // A package knows no path of the machine that built it.
  const program = readFileSync(join(root, 'usr/bin/quotasphere'));
  assert.equal(program.indexOf(repoRoot), -1, `${repoRoot} is in the program`);
});

// Every process under `pid`, its own children's children included.
function descendants(pid) {
  return childProcesses(pid).flatMap((child) => [child, ...descendants(child.pid)]);
}

test('unpacked anywhere, the program starts the packaged server, goes live and leaves nothing after SIGTERM', async () => {
  assert.equal(await portOpen(8000), false, 'port 8000 is taken: run under flock /tmp/qs-port-8000.lock');
  const home = mkdtempSync(join(tmpdir(), 'qs-package-home-'));
  // `quotasphere status` with no server running runs the packaged one once, with no display.
  const env = { ...process.env, HOME: home };
  for (const name of ['DISPLAY', 'WAYLAND_DISPLAY', 'GAUGEWELL_PYTHON', 'GAUGEWELL_SERVER', 'CLAUDE_CONFIG_DIR', 'CODEX_HOME', 'XDG_STATE_HOME']) {
    delete env[name];
  }
  const status = spawnSync(join(root, 'usr/bin/quotasphere'), ['status', '--json'], { encoding: 'utf8', env, timeout: 20000 });
  assert.equal(status.status, 1, `no figures in an empty home: ${status.stderr}`);
  // The program and the server it carries report the package's one version.
  const version = String(execFileSync('dpkg-deb', ['--field', deb, 'Version'])).trim();
  assert.deepEqual(JSON.parse(status.stdout).server, { name: 'quotasphere-usage-server', version, mode: 'live' });
  assert.equal(String(execFileSync(join(root, 'usr/bin/quotasphere'), ['--version'])).trim(), `quotasphere ${version}`);

  const xvfb = await startXvfb();
  const app = await launchApp({
    display: xvfb.display,
    binary: join(root, 'usr/bin/quotasphere'),
    dataHome: home,
    // No override; the live server finds its sources, and keeps its state, only in the empty HOME.
    env: {
      HOME: home,
      GAUGEWELL_PYTHON: undefined,
      GAUGEWELL_SERVER: undefined,
      CLAUDE_CONFIG_DIR: undefined,
      CODEX_HOME: undefined,
      XDG_STATE_HOME: undefined,
    },
  });
  let tree = [];
  try {
    const started = await waitFor(() => /^Started Gaugewell backend \(pid (\d+)\)$/m.exec(app.output()), {
      what: 'the Started line',
    });
    const server = childProcesses(app.appPid).find((child) => child.pid === Number(started[1]));
    assert.deepEqual(server?.argv, ['/usr/bin/python3', join(root, 'usr/lib/quotasphere/server.py')]);

    await waitFor(async () => (await readDashboard(app.driver)).badge === 'LIVE_SYNC', {
      what: 'LIVE_SYNC from the packaged server',
      timeout: 30000,
    });
    const clip = await fetch('http://127.0.0.1:8000/liquid-loop.mp4', { method: 'HEAD' });
    assert.equal(clip.status, 200, 'the packaged server serves its clip');
    await screenshot(app.driver, 'package-dashboard');
    assert.equal((await readDashboard(app.driver)).badge, 'LIVE_SYNC', 'the stream stays open');

    // The window carries the class the desktop entry names, so the desktop matches them up.
    const entry = readFileSync(join(root, `usr/share/applications/${appId}.desktop`), 'utf8');
    const wmClass = /^StartupWMClass=(.*)$/m.exec(entry)[1];
    const windows = spawnSync('xdotool', ['search', '--classname', `^${wmClass.replaceAll('.', '\\.')}$`], {
      encoding: 'utf8',
      env: { ...process.env, DISPLAY: xvfb.display },
    });
    assert.notEqual(windows.stdout.trim(), '', `no window of class ${wmClass}`);

    tree = descendants(app.appPid);
    process.kill(app.appPid, 'SIGTERM');
    await waitFor(() => !processAlive(app.appPid), { what: 'the program ended' });
    await waitFor(() => tree.every((child) => !processAlive(child.pid)), {
      what: `no process left of ${tree.map((child) => child.argv[0]).join(', ')}`,
    });
    await waitFor(async () => !(await portOpen(8000)), { what: 'port 8000 closed' });
  } finally {
    await app.stop();
    for (const child of tree) if (processAlive(child.pid)) process.kill(child.pid, 'SIGKILL');
    cleanup(home);
    xvfb.stop();
  }
});
