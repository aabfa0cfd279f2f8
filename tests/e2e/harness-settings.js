// The dashboard's settings panel, driven as a person would: the gear, the tabs,
// controls found by the text they show.
import assert from 'node:assert/strict';
import { waitFor } from './harness-common.js';

// Elements are picked by their text as the document holds it.
export const byText = (driver, css, text) =>
  driver.executeScript(
    'return [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.trim() === arguments[1])',
    css,
    text,
  );

export async function openSettings(driver) {
  const gear = await waitFor(() => driver.findElement({ css: '.settings-icon-btn' }), { what: 'the gear button' });
  await gear.click();
  await waitFor(() => driver.findElement({ css: '.settings-modal-content' }), { what: 'the settings panel' });
}

export async function closeSettings(driver) {
  await driver.findElement({ css: '.settings-modal-content .close-btn' }).click();
  await waitFor(async () => (await driver.findElements({ css: '.settings-modal-content' })).length === 0, {
    what: 'the settings panel closed',
  });
}

export async function openSettingsTab(driver, label) {
  const tab = await byText(driver, '.settings-tab .tab-label', label);
  assert.ok(tab, `tab ${label}`);
  await tab.click();
}
