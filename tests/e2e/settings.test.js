// Preferences chosen in the settings panel survive quitting and starting again:
// the dashboard's local storage lives in the application's data directory.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readdirSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchApp, startXvfb, waitFor, processAlive, cleanup, byText, openSettings, openSettingsTab, screenshot } from './harness.js';

let xvfb, home;
before(async () => {
  xvfb = await startXvfb();
  home = mkdtempSync(join(tmpdir(), 'qs-settings-'));
});
after(() => {
  xvfb?.stop();
  if (home) cleanup(home);
});

// What the panel shows of the two preferences (the theme on the APPEARANCE tab).
async function shownChoices(driver) {
  const dataSource = await driver.executeScript(`return {
    checked: document.querySelector('input[name="datasource"]:checked')?.value ?? null,
    selected: [...document.querySelectorAll('.radio-option.selected .radio-title')].map((e) => e.textContent),
    apiKeys: [...document.querySelectorAll('.section-title')].some((e) => e.textContent === 'API Keys'),
  }`);
  await openSettingsTab(driver, 'APPEARANCE');
  const themes = await driver.executeScript(
    'return [...document.querySelectorAll(".theme-btn.active")].map((b) => b.textContent.trim())',
  );
  return { ...dataSource, themes };
}

test('API Key mode and the Light theme are still chosen, and the theme shown, after quitting and starting again', async () => {
  const first = await launchApp({ display: xvfb.display, dataHome: home });
  try {
    const { driver } = first;
    await openSettings(driver);
    assert.deepEqual(await shownChoices(driver), {
      checked: 'codexbar',
      selected: ['🍪 CodexBar / Cookie Mode'],
      apiKeys: false,
      themes: ['Dark'],
    });

    await openSettingsTab(driver, 'DATA SOURCE');
    await driver.findElement({ css: 'input[name="datasource"][value="apikey"]' }).click();
    await waitFor(() => driver.executeScript('return !!document.querySelector(".setting-input[type=password]")'), {
      what: 'the API Keys section',
    });
    await openSettingsTab(driver, 'APPEARANCE');
    await (await byText(driver, '.theme-btn', 'Light')).click();
    await waitFor(() => driver.executeScript('return localStorage.getItem("gaugewell_theme") === "\\"light\\""'), {
      what: 'the theme stored',
    });
    assert.equal(await driver.executeScript('return localStorage.getItem("gaugewell_dataSource")'), '"apikey"');

    // The operating system's quit.
    process.kill(first.appPid, 'SIGTERM');
    await waitFor(() => !processAlive(first.appPid), { what: 'the application ended by SIGTERM' });
  } finally {
    await first.stop();
  }

  // The origin's local storage, in the application's data directory under XDG_DATA_HOME.
  const localStorageDir = join(home, 'data', 'com.quotasphere.desktop', 'localstorage');
  assert.ok(existsSync(localStorageDir), localStorageDir);
  assert.ok(readdirSync(localStorageDir).some((name) => name.startsWith('quotasphere_localhost')), localStorageDir);

  const second = await launchApp({ display: xvfb.display, dataHome: home });
  try {
    const { driver } = second;
    await openSettings(driver);
    assert.deepEqual(await shownChoices(driver), {
      checked: 'apikey',
      selected: ['🔑 API Key Mode'],
      apiKeys: true,
      themes: ['Light'],
    });
    // The stored theme is in force from the start: the light plate under the grain.
    assert.deepEqual(
      await driver.executeScript(
        'return [document.documentElement.dataset.theme, getComputedStyle(document.querySelector(".concrete-overlay")).backgroundColor]',
      ),
      ['light', 'rgb(228, 226, 221)'],
    );
  } finally {
    await second.stop();
  }
});

test("Reset All Settings asks, then puts back every default at once: the dark theme, the cookie mode, Claude's data source", async () => {
  const dataHome = mkdtempSync(join(tmpdir(), 'qs-settings-reset-'));
  const app = await launchApp({ display: xvfb.display, dataHome });
  try {
    const { driver } = app;
    await openSettings(driver);
    await driver.findElement({ css: 'input[name="datasource"][value="apikey"]' }).click();
    const claudeBox = 'return [...document.querySelectorAll(".checkbox-option")].find((o) => o.textContent.includes("only from Claude Code"))?.querySelector("input")';
    await (await driver.executeScript(claudeBox)).click();
    const sources = join(dataHome, 'config', 'Gaugewell', 'sources.toml');
    await waitFor(() => existsSync(sources) && readFileSync(sources, 'utf8').includes('claude = "statusline"'), {
      what: "Claude's data source written by the shell",
    });
    await openSettingsTab(driver, 'APPEARANCE');
    await (await byText(driver, '.theme-btn', 'Light')).click();
    await waitFor(() => driver.executeScript('return document.documentElement.dataset.theme === "light"'), { what: 'the light theme' });

    await openSettingsTab(driver, 'GENERAL');
    await (await byText(driver, '.settings-footer button', 'Reset All Settings')).click();
    const question = await waitFor(() => driver.executeScript('return document.querySelector(".reset-question")?.textContent'), {
      what: 'the question',
    });
    assert.equal(question, 'Put every setting back to its default?');
    await screenshot(driver, 'settings-reset-asked');
    // Nothing is reset by asking.
    assert.equal(await driver.executeScript('return document.documentElement.dataset.theme'), 'light');

    await (await byText(driver, '.settings-footer button', 'Reset')).click();
    await waitFor(() => driver.executeScript('return document.documentElement.dataset.theme === "dark"'), {
      what: 'the dark theme back, without a restart',
    });
    // Said once the shell has written the server's file back to Claude's login.
    await waitFor(() => driver.executeScript('return document.querySelector(".reset-done")?.textContent'), { what: 'the answer' });
    assert.match(readFileSync(sources, 'utf8'), /^claude = "login"$/m);
    assert.deepEqual(
      await driver.executeScript(
        'return [localStorage.getItem("gaugewell_theme"), localStorage.getItem("gaugewell_dataSource"), document.querySelector(".reset-done")?.textContent]',
      ),
      ['"dark"', '"codexbar"', 'Defaults restored.'],
    );
    await screenshot(driver, 'settings-reset-done');
    await openSettingsTab(driver, 'DATA SOURCE');
    assert.equal(await driver.executeScript(`${claudeBox}.checked`), false);
  } finally {
    await app.stop();
    cleanup(dataHome);
  }
});
