// The native commands from the dashboard document, through the real IPC bridge:
// the launcher against test desktop entries, the string store against a real
// Secret Service (gnome-keyring on a private session bus), and the origin check.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { setTimeout as sleep } from 'node:timers/promises';
import {
  launchApp,
  startXvfb,
  startSecretService,
  waitFor,
  bridge,
  desktopEntries,
  cleanup,
  freePort,
} from './harness.js';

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
  await secrets?.stop();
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
  // The point: a stray second start is given the time to show up.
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

    // Nothing happened: no launch, the window is still shown, no window was added (the point:
    // a while after the calls, not at once).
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
