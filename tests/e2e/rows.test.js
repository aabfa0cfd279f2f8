// The dashboard with more orbs than one row holds: further Claude accounts come and go through
// accounts.toml (under a temporary HOME, answered by a local fake of the usage service), and the
// window grows to show every row between header and footer, then shrinks back.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchApp, startXvfb, waitFor, portOpen, SCREEN, UNAUTHORIZED, startUsageFake, claudeLogin, ownServerEnv } from './harness.js';

const HOUR = 3_600_000;
const DESIGNED_HEIGHT = 470;

let xvfb, home, accountsFile, usageFake, app, driver;

// Every login gets the same calm figures: the test is about where the orbs sit.
function calmAnswer(request) {
  if (request.url !== '/claude' || !request.headers.authorization?.startsWith('Bearer fake-')) return UNAUTHORIZED;
  const resetsAt = (hours) => new Date(Date.now() + hours * HOUR).toISOString();
  return [200, { five_hour: { utilization: 30, resets_at: resetsAt(2) }, seven_day: { utilization: 10, resets_at: resetsAt(90) } }];
}

// `count` further Claude accounts, each with a login of its own.
function writeAccounts(count) {
  let text = '';
  for (let i = 1; i <= count; i++) {
    const dir = join(home, `claude-team-${i}`);
    claudeLogin(dir, `fake-team-${i}`);
    text += `[[account]]\nprovider = "claude"\nlabel = "Team ${i}"\nconfig_dir = ${JSON.stringify(dir)}\n\n`;
  }
  writeFileSync(accountsFile, text);
}

// The document's size and the boxes of the orbs, the header and the footer, in its pixels. WebKit
// gives a zoomed element's box (the dashboard zooms its orbs) in that element's own pixels: scaled back.
const layout = () =>
  driver.executeScript(`
    const box = (el) => {
      const r = el.getBoundingClientRect(), zoom = parseFloat(getComputedStyle(el).zoom) || 1;
      return { top: r.top * zoom, bottom: r.bottom * zoom, left: r.left * zoom, right: r.right * zoom };
    };
    return {
      orbs: [...document.querySelectorAll('.spheres-grid .orb-wrapper')].map(box),
      width: innerWidth,
      height: innerHeight,
      header: box(document.querySelector('.popover-header-section')),
      footer: box(document.querySelector('.popover-footer-accent')),
      scrolled: document.querySelector('.spheres-grid').scrollTop,
    };`);

// Whole: inside the window, below the header, above the footer, with the grid not scrolled.
const lastOrbShown = ({ orbs, width, height, header, footer, scrolled }) => {
  const last = orbs.at(-1);
  return (
    last.left >= 0 &&
    last.right <= width &&
    last.top >= header.bottom &&
    last.bottom <= footer.top &&
    footer.bottom <= height &&
    scrolled === 0
  );
};

async function settledWith(orbs) {
  return waitFor(
    async () => {
      const now = await layout();
      return now.orbs.length === orbs && lastOrbShown(now) ? now : null;
    },
    { what: `${orbs} orbs, the last one whole above the footer`, timeout: 30_000 },
  );
}

before(async () => {
  assert.equal(await portOpen(8000), false, 'port 8000 is taken: run in a network namespace of its own');
  xvfb = await startXvfb();
  home = mkdtempSync(join(tmpdir(), 'qs-rows-home-'));
  claudeLogin(join(home, '.claude'), 'fake-default');
  const configHome = join(home, 'config');
  mkdirSync(join(configHome, 'Gaugewell'), { recursive: true });
  accountsFile = join(configHome, 'Gaugewell', 'accounts.toml');
  usageFake = await startUsageFake(calmAnswer);
  app = await launchApp({ display: xvfb.display, env: ownServerEnv(home, usageFake, { XDG_CONFIG_HOME: configHome }) });
  driver = app.driver;
});

after(async () => {
  await app?.stop();
  await usageFake?.stop();
  xvfb?.stop();
  if (home) rmSync(home, { recursive: true, force: true });
});

test('the window grows a row for a fourth and fifth orb and shrinks back when the accounts go', async () => {
  await waitFor(() => driver.executeScript("return document.querySelector('.status-text').textContent === 'LIVE_SYNC'"), {
    what: 'the stream connected',
    timeout: 30_000,
  });
  const one = await settledWith(3);
  assert.equal(one.height, DESIGNED_HEIGHT);
  // The boxes are read right: the first row spans the width, its third orb ends at the grid's padding.
  assert.ok(one.orbs[0].left > 0 && one.orbs[0].left < 60, JSON.stringify(one.orbs[0]));
  assert.ok(one.orbs[2].right < one.width && one.orbs[2].right > one.width - 60, JSON.stringify(one.orbs[2]));

  writeAccounts(1);
  const two = await settledWith(4);
  assert.ok(two.height > DESIGNED_HEIGHT, `a second row makes the window taller than ${DESIGNED_HEIGHT}: ${two.height}`);
  // Grown from where it sat, the window moves up rather than leave its foot below the screen's.
  await waitFor(async () => {
    const rect = await driver.manage().window().getRect();
    return rect.y >= 0 && rect.y + rect.height <= SCREEN.height;
  }, { what: 'the whole grown window on the screen' });

  // The fifth orb joins the second row: no taller.
  writeAccounts(2);
  const five = await settledWith(5);
  assert.equal(five.height, two.height);

  writeAccounts(0);
  await settledWith(3);
  await waitFor(async () => (await layout()).height === DESIGNED_HEIGHT, { what: 'the designed height again' });
});
