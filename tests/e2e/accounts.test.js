// Several accounts and picked rings in the real application with its own usage server: two
// Claude logins (the default one and a "Work" account listed in accounts.toml) and a Codex login,
// all answered by one local fake of the usage services, under a temporary HOME.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Key } from 'selenium-webdriver';
import {
  launchApp,
  startXvfb,
  waitFor,
  portOpen,
  bridge,
  openSettings,
  openSettingsTab,
  closeSettings,
  windowApiLoaded,
  python,
  UNAUTHORIZED,
  startUsageFake,
  claudeLogin,
  ownServerEnv,
} from './harness.js';

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const DEFAULT_TOKEN = 'fake-claude-default-token';
const WORK_TOKEN = 'fake-claude-work-token';
const CODEX_TOKEN = 'fake-codex-token';

const start = Date.now();
// Each login gets figures of its own, so an orb's percentage tells whose answer it shows.
const CLAUDE_ANSWERS = {
  [`Bearer ${DEFAULT_TOKEN}`]: {
    five_hour: { utilization: 37, resets_at: new Date(start + 2 * HOUR).toISOString() },
    seven_day: { utilization: 12, resets_at: new Date(start + 80 * HOUR).toISOString() },
  },
  [`Bearer ${WORK_TOKEN}`]: {
    five_hour: { utilization: 81, resets_at: new Date(start + 4 * HOUR).toISOString() },
    seven_day: { utilization: 55, resets_at: new Date(start + 30 * HOUR).toISOString() },
  },
};
// The weekly window comes first: the server tells the two apart by their length.
const CODEX_ANSWER = {
  rate_limit: {
    primary_window: { used_percent: 65, limit_window_seconds: 7 * 24 * 3600, reset_at: Math.floor((start + 50 * HOUR) / 1000) },
    secondary_window: { used_percent: 20, limit_window_seconds: 5 * 3600, reset_after_seconds: 3 * 3600 },
  },
};

let xvfb, home, workDir, accountsFile, usageFake, app, driver, dashboard;

// Both usage services on one fake that answers each login with its own figures and refuses any
// other; every request's path and headers are kept.
async function startKeepingUsageFake() {
  const requests = [];
  const fake = await startUsageFake((request) => {
    requests.push({ path: request.url, headers: request.headers });
    const authorization = request.headers.authorization;
    const body =
      request.url === '/claude' ? CLAUDE_ANSWERS[authorization] : authorization === `Bearer ${CODEX_TOKEN}` && request.url === '/codex' ? CODEX_ANSWER : null;
    return body ? [200, body] : UNAUTHORIZED;
  });
  return { ...fake, requests };
}

// Every orb of the dashboard: title, captions, second countdown line and whether it is offline.
const readOrbs = () =>
  driver.executeScript(`
    const text = (el) => (el ? el.textContent : null);
    return [...document.querySelectorAll('.spheres-grid .orb-wrapper')].map((orb) => ({
      title: text(orb.querySelector('.orb-title')),
      captions: [...orb.querySelectorAll('.orb-subtitle')].map(text),
      second: text(orb.querySelector('.orb-timer-secondary')),
      offline: orb.querySelector('.offline-state, .orb-offline') !== null,
    }));`);

const orbTitled = async (title) => (await readOrbs()).find((orb) => orb.title === title);


before(async () => {
  assert.equal(await portOpen(8000), false, 'port 8000 is taken: run in a network namespace of its own');
  xvfb = await startXvfb();
  home = mkdtempSync(join(tmpdir(), 'qs-accounts-home-'));
  const claudeDir = join(home, '.claude');
  workDir = join(home, 'claude-work');
  claudeLogin(claudeDir, DEFAULT_TOKEN);
  claudeLogin(workDir, WORK_TOKEN);
  const configHome = join(home, 'config');
  mkdirSync(join(configHome, 'Gaugewell'), { recursive: true });
  accountsFile = join(configHome, 'Gaugewell', 'accounts.toml');
  writeFileSync(
    accountsFile,
    `[[account]]\nprovider = "claude"\nlabel = "Work"\nconfig_dir = ${JSON.stringify(workDir)}\n`,
  );
  const codexDir = join(home, '.codex');
  mkdirSync(codexDir);
  writeFileSync(join(codexDir, 'auth.json'), JSON.stringify({ tokens: { access_token: CODEX_TOKEN, account_id: 'acct' } }));

  usageFake = await startKeepingUsageFake();
  app = await launchApp({ display: xvfb.display, env: ownServerEnv(home, usageFake, { XDG_CONFIG_HOME: configHome }) });
  driver = app.driver;
  dashboard = await driver.getWindowHandle();
});

after(async () => {
  await app?.stop();
  await usageFake?.stop();
  xvfb?.stop();
  if (home) rmSync(home, { recursive: true, force: true });
});

test('two Claude logins are two orbs, each asked with its own token and showing its own figures', async () => {
  const orbs = await waitFor(
    async () => {
      const all = await readOrbs();
      const work = all.find((orb) => orb.title === 'CLAUDE · WORK');
      return all[0]?.captions[0]?.includes('%') && work?.captions[0]?.includes('%') ? all : null;
    },
    { what: 'both Claude orbs with figures', timeout: 45_000 },
  );
  assert.deepEqual(
    orbs.map((orb) => orb.title),
    ['CLAUDE', 'CODEX', 'ANTIGRAVITY', 'CLAUDE · WORK'],
  );
  assert.deepEqual(orbs[0].captions, ['CLAUDE REMAINING 63%', 'WEEKLY REMAINING 88%']);
  assert.deepEqual(orbs[3].captions, ['CLAUDE REMAINING 19%', 'WEEKLY REMAINING 45%']);
  // Without its language server Antigravity is offline, and says so rather than "not started".
  assert.deepEqual(orbs[2].captions, ['OFFLINE · OPEN ANTIGRAVITY']);

  // Every Claude request carried one of the two logins, each login was used, and nothing
  // else was sent: no request the fake refused.
  const claudeCalls = usageFake.requests.filter((r) => r.path === '/claude').map((r) => r.headers.authorization);
  assert.deepEqual([...new Set(claudeCalls)].sort(), [`Bearer ${DEFAULT_TOKEN}`, `Bearer ${WORK_TOKEN}`]);
  const codexCalls = usageFake.requests.filter((r) => r.path === '/codex').map((r) => r.headers.authorization);
  assert.deepEqual([...new Set(codexCalls)], [`Bearer ${CODEX_TOKEN}`]);
  assert.deepEqual(
    usageFake.requests.filter((r) => !['/claude', '/codex'].includes(r.path)),
    [],
    'only the two usage services were asked',
  );

  // The status text of the dashboard says the stream is live.
  await waitFor(() => driver.executeScript("return document.querySelector('.status-text').textContent === 'LIVE_SYNC'"), {
    what: 'the stream connected',
  });
});

test('the Work account pops out into a widget of its own that shows the Work figures', async () => {
  await driver.switchTo().window(dashboard);
  await windowApiLoaded(driver);
  const handles = await driver.getAllWindowHandles();
  await driver.executeScript(
    `const orb = [...document.querySelectorAll('.spheres-grid .orb-wrapper')]
       .find((o) => o.querySelector('.orb-title')?.textContent === 'CLAUDE · WORK');
     orb.querySelector('.orb-popout-btn').click();`,
  );
  const widget = await waitFor(async () => (await driver.getAllWindowHandles()).find((h) => !handles.includes(h)), {
    what: 'the Work widget window',
  });
  assert.ok((await bridge(driver, 'window|get_all_windows')).ok.includes('widget-claude-work'));
  await driver.switchTo().window(widget);
  assert.equal(await driver.getCurrentUrl(), 'quotasphere://localhost/widget.html?orb=claude%3Awork&label=Work');
  // From its first picture on, before its figures too, the widget draws the Work orb.
  const titles = new Set();
  const shown = await waitFor(
    async () => {
      const orb = await driver.executeScript(`
        return {
          title: document.querySelector('.widget-container .orb-title')?.textContent,
          captions: [...document.querySelectorAll('.widget-container .orb-subtitle')].map((el) => el.textContent),
          timer: document.querySelector('.widget-container .orb-timer')?.textContent,
        };`);
      // WebDriver hands back a missing title (the document not drawn yet) as null.
      if (orb.title != null) titles.add(orb.title);
      return orb.captions.length > 0 && orb.timer !== '00:00:00' ? orb : null;
    },
    { what: "the Work widget's figures", timeout: 20_000, interval: 20 },
  );
  assert.deepEqual([...titles], ['CLAUDE · WORK']);
  assert.deepEqual(shown.captions, ['CLAUDE REMAINING 19%', 'WEEKLY REMAINING 45%']);
  // The Work window resets in four hours, the default one in two: the countdown is Work's.
  assert.match(shown.timer, /^0?3:5\d:\d\d$/);
  await driver.switchTo().window(dashboard);
});

test("Codex's weekly window picked in settings as its inner ring shows on the Codex orb", async () => {
  await driver.switchTo().window(dashboard);
  // By default Codex shows its 5-hour window alone, even though the weekly one came first.
  const before = await waitFor(
    async () => {
      const codex = await orbTitled('CODEX');
      return codex?.captions[0]?.includes('%') ? codex : null;
    },
    { what: 'Codex with figures' },
  );
  assert.deepEqual(before.captions, ['CODEX REMAINING 80%']);
  assert.equal(before.second, null);

  await openSettings(driver);
  await openSettingsTab(driver, 'APPEARANCE');
  const inner = await driver.findElement({ css: '#ring-inner-codex' });
  const offered = await driver.executeScript(
    'return [...arguments[0].options].map((o) => [o.value, o.textContent])',
    inner,
  );
  assert.deepEqual(offered, [
    ['', 'None'],
    ['secondary', 'WEEKLY'],
  ]);
  await inner.click();
  await inner.findElement({ css: 'option[value="secondary"]' }).click();
  await closeSettings(driver);

  const after = await waitFor(
    async () => {
      const codex = await orbTitled('CODEX');
      return codex.captions.length === 2 && codex.second ? codex : null;
    },
    { what: 'the weekly ring on the Codex orb' },
  );
  assert.deepEqual(after.captions, ['CODEX REMAINING 80%', 'WEEKLY REMAINING 35%']);
  // The second countdown line is the weekly reset, some 50 hours away.
  assert.match(after.second, /^49:5\d:\d\d$/);
  // The Claude orbs keep their own rings.
  assert.deepEqual((await orbTitled('CLAUDE · WORK')).captions, ['CLAUDE REMAINING 19%', 'WEEKLY REMAINING 45%']);
});

// The accounts file as the usage server's own TOML reader reads it.
const readAccountsFile = () =>
  JSON.parse(
    execFileSync(python, ['-c', 'import json,sys,tomllib; print(json.dumps(tomllib.load(open(sys.argv[1], "rb"))))', accountsFile], {
      encoding: 'utf8',
    }),
  ).account;

test('an account the server refuses is listed with its fault in the Accounts tab and survives adding another', async () => {
  await driver.switchTo().window(dashboard);
  const lab = { provider: 'gemini', label: 'Lab', config_dir: '/srv/lab' };
  writeFileSync(
    accountsFile,
    `[[account]]\nprovider = "claude"\nlabel = "Work"\nconfig_dir = ${JSON.stringify(workDir)}\n\n` +
      `[[account]]\nprovider = "gemini"\nlabel = "Lab"\nconfig_dir = "/srv/lab"\n`,
  );
  await openSettings(driver);
  await openSettingsTab(driver, 'ACCOUNTS');
  const readRows = () =>
    driver.executeScript(`
      return [...document.querySelectorAll('.account-row')].map((row) => ({
        provider: row.querySelector('.account-provider').textContent,
        label: row.querySelector('.account-label').value,
        problem: row.querySelector('.account-problem')?.textContent ?? null,
      }));`);
  const rows = await waitFor(async () => ((await readRows()).length === 2 ? readRows() : null), { what: 'both accounts listed' });
  assert.deepEqual(
    rows.map((row) => [row.provider, row.label]),
    [
      ['Claude', 'Work'],
      ['gemini', 'Lab'],
    ],
  );
  assert.equal(rows[0].problem, null);
  assert.match(rows[1].problem, /line 6: unknown provider 'gemini'/);

  const homeDir = join(home, 'claude-home');
  claudeLogin(homeDir, DEFAULT_TOKEN);
  await driver.findElement({ css: '#account-label' }).sendKeys('Home');
  await driver.findElement({ css: '#account-folder' }).sendKeys(homeDir);
  const add = await driver.executeScript("return [...document.querySelectorAll('button')].find((b) => b.textContent === 'Add account')");
  await add.click();
  await waitFor(() => driver.executeScript("return document.querySelector('.account-saved')?.textContent"), { what: 'the account added' });
  assert.deepEqual(readAccountsFile(), [
    { provider: 'claude', label: 'Work', config_dir: workDir },
    lab,
    { provider: 'claude', label: 'Home', config_dir: homeDir },
  ]);
  // Once the server has read the file again, the refused account is still listed with its fault.
  const after = await waitFor(async () => ((await readRows()).length === 3 ? readRows() : null), { what: 'three accounts listed' });
  assert.deepEqual(
    after.map((row) => [row.provider, row.label, row.problem !== null]),
    [
      ['Claude', 'Work', false],
      ['gemini', 'Lab', true],
      ['Claude', 'Home', false],
    ],
  );
  await closeSettings(driver);
  await waitFor(async () => (await orbTitled('CLAUDE · HOME'))?.captions[0]?.includes('%'), { what: 'the Home orb with figures', timeout: 20_000 });
});

test('a label the server would refuse is refused in the Accounts tab with the reason, and the file stays as it was', async () => {
  await driver.switchTo().window(dashboard);
  const before = readAccountsFile();
  assert.ok(before.some((account) => account.label === 'Work'), 'the Work account from before');
  await openSettings(driver);
  await openSettingsTab(driver, 'ACCOUNTS');
  let previous = null;
  for (const [label, reason] of [
    [' work ', ' work : a second claude account with this label'],
    // The label quoted in the message cannot turn the message around either.
    ['Laptop\u202egpj.exe', 'Laptop\\u202egpj.exe: the label must be one line of printable characters'],
  ]) {
    for (const [field, text] of [['#account-label', label], ['#account-folder', workDir]]) {
      const input = await driver.findElement({ css: field });
      await input.sendKeys(Key.chord(Key.CONTROL, 'a'));
      await input.sendKeys(Key.BACK_SPACE);
      await input.sendKeys(text);
    }
    const add = await driver.executeScript("return [...document.querySelectorAll('button')].find((b) => b.textContent === 'Add account')");
    await add.click();
    // The refusal of this label, not the one before it still on show.
    const shown = await waitFor(async () => {
      const text = await driver.executeScript("return document.querySelector('.account-error')?.textContent");
      return text?.startsWith(label.slice(0, 6)) && text !== previous ? text : null;
    }, { what: `the refusal of ${JSON.stringify(label)}` });
    assert.equal(shown, reason);
    previous = shown;
    assert.deepEqual(readAccountsFile(), before);
  }
  await closeSettings(driver);
});
