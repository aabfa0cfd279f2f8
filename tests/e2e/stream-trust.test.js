// What the application makes of the server on port 8000: a server that does not name
// itself as ours is marked, and one that falls silent is a lost connection.
// Run under `flock /tmp/qs-port-8000.lock`.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { launchApp, startXvfb, readDashboard, waitFor, portOpen, bridge } from './harness.js';

let xvfb;
before(async () => {
  xvfb = await startXvfb();
});
after(() => xvfb?.stop());

const provider = (pct) => ({ rate_limit_pct: pct, resetsAt: '', rate_limit_pct_secondary: 0, resetsAt_secondary: '', available: true });
const snapshot = { claude: provider(20), codex: provider(30), antigravity: provider(40) };

// A server on 8000 that keeps the stream contract: `data` on connect, then the same again
// every second. While `silent`, a connection gets more only when told (`push`) and stays
// open; `speak` ends that for connections made afterwards.
async function fakeServer({ data = snapshot, silent = false } = {}) {
  const open = new Set();
  let connections = 0;
  const server = createServer((request, response) => {
    // Only the stream: anything else (the liquid clip) held open as a stream would keep
    // the page from finishing its load, and the driver waits for that.
    if (new URL(request.url, 'http://127.0.0.1').pathname !== '/api/stream') {
      response.writeHead(404).end();
      return;
    }
    connections += 1;
    response.writeHead(200, {
      'content-type': 'text/event-stream',
      'access-control-allow-origin': request.headers.origin ?? '*',
    });
    const send = () => response.write(`data: ${JSON.stringify(data)}\n\n`);
    send();
    open.add(send);
    response.on('close', () => open.delete(send));
    if (!silent) {
      const timer = setInterval(send, 1000);
      response.on('close', () => clearInterval(timer));
    }
  });
  await new Promise((done) => server.listen(8000, '127.0.0.1', done));
  return {
    connections: () => connections,
    push: () => open.forEach((send) => send()),
    speak: () => {
      silent = false;
    },
    close: () => new Promise((done) => { server.closeAllConnections(); server.close(done); }),
  };
}

test('a foreign server on 8000 shows its figures under an UNVERIFIED SERVER mark, on the dashboard and in a widget', async () => {
  assert.equal(await portOpen(8000), false, 'port 8000 is taken: run under flock /tmp/qs-port-8000.lock');
  const server = await fakeServer();
  const app = await launchApp({ display: xvfb.display });
  try {
    const view = await waitFor(async () => {
      const v = await readDashboard(app.driver);
      return v.badge === 'LIVE_SYNC' && v.orbs[1]?.captions[0] === 'CODEX REMAINING 70%' ? v : null;
    }, { what: "the foreign server's figures", timeout: 30000 });
    assert.equal(view.badge, 'LIVE_SYNC');
    const mark = await app.driver.executeScript("return document.querySelector('.status-unverified')?.textContent ?? null");
    assert.equal(mark, 'UNVERIFIED SERVER');

    const { driver } = app;
    const dashboard = await driver.getWindowHandle();
    const opened = await bridge(driver, 'webview|create_webview_window', { label: 'widget-codex', url: 'widget.html?orb=codex', width: 240, height: 300 });
    assert.deepEqual(opened, { ok: null });
    const widget = await waitFor(async () => (await driver.getAllWindowHandles()).find((h) => h !== dashboard), { what: "the codex widget's window" });
    await driver.switchTo().window(widget);
    const shown = await waitFor(
      () => driver.executeScript(`const tag = document.querySelector('.orb-unverified-tag');
        return tag && { tag: tag.textContent, text: document.body.textContent };`),
      { what: "the widget's UNVERIFIED SERVER mark", timeout: 30000 },
    );
    assert.equal(shown.tag, 'UNVERIFIED SERVER');
    assert.match(shown.text, /CODEX REMAINING 70%/);
  } finally {
    await app.stop();
    await server.close();
  }
});

test('a server that falls silent with its socket open turns the badge OFFLINE, and a reconnect brings LIVE_SYNC back', async () => {
  assert.equal(await portOpen(8000), false, 'port 8000 is taken: run under flock /tmp/qs-port-8000.lock');
  const ours = { ...snapshot, server: { name: 'quotasphere-usage-server', version: '1.0.0', mode: 'live' } };
  const server = await fakeServer({ data: ours, silent: true });
  const app = await launchApp({ display: xvfb.display });
  const badge = async () => (await readDashboard(app.driver)).badge;
  try {
    await waitFor(async () => (await badge()) === 'LIVE_SYNC', { what: 'LIVE_SYNC', timeout: 30000 });
    // The limit is read each time a message re-arms the watch: shorten it, then send one
    // message, after which the open connections hear nothing more.
    await app.driver.executeScript('globalThis.gaugewellSilenceLimitMs = 1500');
    const connectionsBefore = server.connections();
    server.push();
    const silentFrom = Date.now();
    await waitFor(async () => (await badge()) === 'OFFLINE', { what: 'OFFLINE after the silence', timeout: 15000, interval: 100 });
    const silentFor = Date.now() - silentFrom;
    assert.ok(silentFor >= 1000, `OFFLINE after ${silentFor} ms of silence, before the limit`);
    server.speak();
    await waitFor(async () => server.connections() > connectionsBefore && (await badge()) === 'LIVE_SYNC', {
      what: 'LIVE_SYNC on a new connection',
      timeout: 15000,
      interval: 100,
    });
  } finally {
    await app.stop();
    await server.close();
  }
});
