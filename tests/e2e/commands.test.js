// The native commands from the dashboard document, through the real IPC bridge:
// the launcher against test desktop entries, the string store against a real
// Secret Service (gnome-keyring on a private session bus), and the origin check.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { createServer } from 'node:http';
import { mkdtempSync, mkdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { launchApp, startXvfb, waitFor, bridge, desktopEntries, cleanup, freePort, processAlive } from './harness.js';

// A session bus of our own with an unlocked gnome-keyring on it. The bus starts
// nothing on demand, so a stopped keyring stays stopped and no real keyring is touched.
async function startSecretService() {
  const dir = mkdtempSync(join(tmpdir(), 'qs-keyring-'));
  for (const sub of ['run', 'home']) mkdirSync(join(dir, sub), { mode: 0o700 });
  writeFileSync(
    join(dir, 'bus.conf'),
    `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=${join(dir, 'run')}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`,
  );
  const bus = spawn('dbus-daemon', [`--config-file=${join(dir, 'bus.conf')}`, '--nofork', '--print-address=1'], {
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  let printed = '';
  bus.stdout.on('data', (chunk) => (printed += chunk));
  const address = await waitFor(() => printed.includes('\n') && printed.trim(), { what: 'private bus address' });

  const home = join(dir, 'home');
  const keyring = spawn('gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'], {
    stdio: ['pipe', 'ignore', 'ignore'],
    env: {
      ...process.env,
      DBUS_SESSION_BUS_ADDRESS: address,
      HOME: home,
      XDG_DATA_HOME: join(home, '.local/share'),
      XDG_CONFIG_HOME: join(home, '.config'),
      XDG_CACHE_HOME: join(home, '.cache'),
      XDG_RUNTIME_DIR: join(dir, 'run'),
    },
  });
  keyring.stdin.end('test');

  const call = (...args) =>
    execFileSync('gdbus', ['call', '--address', address, ...args], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
  const serviceUp = () =>
    call('--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus', '--method',
      'org.freedesktop.DBus.NameHasOwner', 'org.freedesktop.secrets').includes('true');
  await waitFor(serviceUp, { what: 'gnome-keyring on the private bus', timeout: 20000 });

  const service = (method, ...args) =>
    call('--dest', 'org.freedesktop.secrets', '--object-path', '/org/freedesktop/secrets', '--method',
      `org.freedesktop.Secret.Service.${method}`, ...args);
  return {
    address,
    // The store's own view of the items for a key, whoever stored them.
    items(key) {
      const found = service('SearchItems', `{'service': 'Quotasphere', 'account': '${key}'}`);
      return [...found.matchAll(/'(\/org\/freedesktop\/secrets\/collection\/[^']+)'/g)].map((m) => m[1]);
    },
    attributes(item) {
      return call('--dest', 'org.freedesktop.secrets', '--object-path', item, '--method',
        'org.freedesktop.DBus.Properties.Get', 'org.freedesktop.Secret.Item', 'Attributes');
    },
    defaultCollection: () => /'(\/[^']+)'/.exec(service('ReadAlias', 'default'))[1],
    async stopKeyring() {
      keyring.kill('SIGTERM');
      await waitFor(() => !serviceUp(), { what: 'keyring gone from the bus' });
    },
    stop() {
      if (processAlive(keyring.pid)) keyring.kill('SIGKILL');
      bus.kill('SIGKILL');
      cleanup(dir);
    },
  };
}

const invalidArgument = (arg, command) => new RegExp(`\`${arg}\`.*\`${command}\``);

let xvfb, entries, secrets, app, driver;
before(async () => {
  xvfb = await startXvfb();
  entries = desktopEntries(['Claude']);
  secrets = await startSecretService();
  app = await launchApp({
    display: xvfb.display,
    env: { ...entries.env, DBUS_SESSION_BUS_ADDRESS: secrets.address },
  });
  driver = app.driver;
  assert.equal(await driver.getCurrentUrl(), 'quotasphere://localhost/index.html');
});
after(async () => {
  await app?.stop();
  secrets?.stop();
  if (entries) cleanup(entries.dir);
  xvfb?.stop();
});

test('open_provider_app launches only the table\'s exact names, and a missing application is named', async () => {
  const rejected = [
    [{ provider: 'Claude' }, 'unknown provider: Claude'],
    [{ provider: ' claude' }, 'unknown provider:  claude'],
    [{ provider: 'gemini' }, 'unknown provider: gemini'],
  ];
  for (const [args, error] of rejected) {
    assert.deepEqual(await bridge(driver, 'open_provider_app', args), { error }, JSON.stringify(args));
  }

  // "codex" is in the table, but no installed application is named "Codex".
  const codex = await bridge(driver, 'open_provider_app', { provider: 'codex' });
  assert.match(codex.error, /^failed to open Codex: ./);

  for (const [args, arg] of [[{}, 'provider'], [{ provider: 7 }, 'provider']]) {
    const { error } = await bridge(driver, 'open_provider_app', args);
    assert.match(error, invalidArgument(arg, 'open_provider_app'), JSON.stringify(args));
  }
  assert.match((await bridge(driver, 'open_provider', { provider: 'claude' })).error, /not found/);
  assert.equal(entries.launches('Claude'), 0, 'no rejected call launched anything');

  assert.deepEqual(await bridge(driver, 'open_provider_app', { provider: 'claude' }), { ok: null });
  await waitFor(() => entries.launches('Claude') > 0, { what: 'the "Claude" entry started' });
  // Give a stray second start the time to show up.
  await sleep(500);
  assert.equal(entries.launches('Claude'), 1);
});

test('secure_set and secure_get keep one trimmed item per key in the Secret Service', async () => {
  const get = async (key) => (await bridge(driver, 'secure_get', { key })).ok;
  const set = (key, value) => bridge(driver, 'secure_set', { key, value });

  assert.deepEqual(await bridge(driver, 'secure_get', { key: 'never-set' }), { ok: null });

  assert.deepEqual(await set('anthropic', '  sk-ant-first \n'), { ok: null });
  assert.equal(await get('anthropic'), 'sk-ant-first');
  const [item, ...more] = secrets.items('anthropic');
  assert.deepEqual(more, [], 'one item for the key');
  assert.ok(item.startsWith(`${secrets.defaultCollection()}/`), `${item} is in the default collection`);
  const attributes = secrets.attributes(item);
  assert.match(attributes, /'service': 'Quotasphere'/);
  assert.match(attributes, /'account': 'anthropic'/);

  // A second write replaces the value of the same item.
  assert.deepEqual(await set('anthropic', 'sk-ant-second'), { ok: null });
  assert.equal(await get('anthropic'), 'sk-ant-second');
  assert.deepEqual(secrets.items('anthropic'), [item]);

  for (const blank of [' \n\t\u00a0', '']) {
    assert.deepEqual(await set('blank', blank), { ok: null });
    assert.equal(await get('blank'), null, JSON.stringify(blank));
  }

  // Arguments the bridge turns away: the command never runs, nothing is stored.
  for (const args of [{ key: 'rejected' }, { key: 'rejected', value: 42 }, { value: 'v' }]) {
    const { error } = await bridge(driver, 'secure_set', args);
    const missing = 'key' in args ? 'value' : 'key';
    assert.match(error, invalidArgument(missing, 'secure_set'), JSON.stringify(args));
  }
  assert.equal(await get('rejected'), null);
  assert.deepEqual(secrets.items('rejected'), []);

  // With the store gone, reads are "nothing stored" and writes carry the system's text.
  await secrets.stopKeyring();
  assert.deepEqual(await bridge(driver, 'secure_get', { key: 'anthropic' }), { ok: null });
  const { error } = await set('anthropic', 'sk-ant-third');
  assert.equal(typeof error, 'string');
  assert.notEqual(error, 'keychain write failed');
  assert.ok(error.length > 0);
});

test('a document of another origin can call neither the commands nor the window operations', async () => {
  const server = createServer((_, response) => {
    response.writeHead(200, { 'content-type': 'text/html' });
    response.end('<!doctype html><title>elsewhere</title><p>another origin</p>');
  });
  const port = await freePort();
  await new Promise((done) => server.listen(port, '127.0.0.1', done));
  try {
    const launchesBefore = entries.launches('Claude');
    const handles = await driver.getAllWindowHandles();
    await driver.get(`http://127.0.0.1:${port}/`);
    assert.equal(await driver.getTitle(), 'elsewhere');

    const refused = [
      ['open_provider_app', { provider: 'claude' }],
      ['secure_get', { key: 'anthropic' }],
      ['window|close', {}],
      ['window|hide', {}],
      ['window|get_all_windows', {}],
      ['webview|create_webview_window', { label: 'widget-claude', url: 'widget.html?orb=claude' }],
    ];
    for (const [cmd, args] of refused) {
      const reply = await bridge(driver, cmd, args);
      assert.equal(typeof reply.error, 'string', `${cmd}: ${JSON.stringify(reply)}`);
      assert.match(reply.error, new RegExp(`http://127\\.0\\.0\\.1:${port}`), cmd);
    }

    // Nothing happened: no launch, the window is still shown, no window was added.
    await sleep(500);
    assert.equal(entries.launches('Claude'), launchesBefore);
    assert.equal(await driver.executeScript('return document.visibilityState'), 'visible');
    assert.deepEqual(await driver.getAllWindowHandles(), handles);

    await driver.get('quotasphere://localhost/index.html');
    assert.deepEqual(await bridge(driver, 'window|get_all_windows'), { ok: ['main'] });
  } finally {
    server.close();
  }
});
