// The real application under Xvfb, driven through WebKitWebDriver, and the
// reference usage server as its fixture. One import for the tests; each part
// lives in its own module.
export { repoRoot, waitFor } from './harness-common.js';
export { SCREEN, artifacts, startXvfb, clickAt, pointerThrough, screenshot, screenCapture } from './harness-display.js';
export { readImage } from './harness-pixels.js';
export { startSecretService } from './harness-keyring.js';
export { freePort, portOpen, portFree, startUsageServer, replayFile, inHours, calmFigures, codexUsedFigures } from './harness-server.js';
export {
  binary,
  processAlive,
  childProcesses,
  launchApp,
  launchAppUndriven,
  appEnvironment,
  descendants,
  windowHost,
  cleanup,
  bridge,
  readDashboard,
  desktopEntries,
  windowApiLoaded,
  within,
  strokesEnded,
} from './harness-app.js';
export { startSessionBus, startDesktopSession } from './harness-desktop.js';
export { byText, openSettings, closeSettings, openSettingsTab } from './harness-settings.js';
export { python, UNAUTHORIZED, startUsageFake, claudeLogin, ownServerEnv } from './harness-usage-fake.js';
