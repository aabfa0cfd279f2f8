// What the benchmarks set up: the usage server with one snapshot whose figures alone decide
// the orbs' state (every reset hours away; normal figures leave the orbs idle, critical ones,
// under 10 % left, make all three beat and move their liquid), a working day's figures rising a
// point a minute, and the Claude widget popped out.
import { startUsageServer, replayFile, waitFor, portFree } from '../tests/e2e/harness.js';

export const FIGURES = { idle: [38, 26, 12], critical: [95, 96, 93], oneCritical: [95, 26, 12] };

export function snapshot([claude, codex, gemini]) {
  const inHours = (hours) => new Date(Date.now() + hours * 3600_000).toISOString();
  return {
    claude: { rate_limit_pct: claude, rate_limit_pct_secondary: 19, resetsAt: inHours(2.2), resetsAt_secondary: inHours(76) },
    codex: { rate_limit_pct: codex, resetsAt: inHours(4.9), reset_credits: 2 },
    antigravity: {
      rate_limit_pct: 45,
      rate_limit_pct_secondary: gemini,
      resetsAt: inHours(5.8),
      resetsAt_secondary: inHours(1.1),
      available: true,
    },
  };
}

/** The usage server on 8000 replaying these figures. A server someone left there would answer in its place. */
export async function serveFigures(figures) {
  await portFree(60000);
  return startUsageServer(['--replay', replayFile([{ data: snapshot(figures) }])]);
}

/**
 * The usage server replaying a working day: from the normal figures, every window's use rises
 * a point each minute (as while someone works with an assistant) for `minutes`, then holds.
 * Each stream plays it from its own start.
 */
export async function serveWorkingDay(minutes) {
  await portFree(60000);
  const [claude, codex, gemini] = FIGURES.idle;
  const steps = Array.from({ length: minutes + 1 }, (_, minute) => {
    const data = snapshot([claude + minute, codex + minute, gemini + minute]);
    data.claude.rate_limit_pct_secondary += minute;
    data.antigravity.rate_limit_pct += minute;
    return { after: minute ? 60 : 0, data };
  });
  return startUsageServer(['--replay', replayFile(steps)]);
}

/**
 * Pops out the first orb's widget from the dashboard in the driver's current window and
 * returns its window handle. The pop-out does nothing until the dashboard has loaded its
 * window API, and a second press closes the widget: press again only when none has come.
 */
export async function popOutFirstWidget(driver) {
  const before = await driver.getAllWindowHandles();
  return waitFor(
    async () => {
      await driver.executeScript(`document.querySelector('.orb-popout-btn').click()`);
      return waitFor(async () => (await driver.getAllWindowHandles()).find((h) => !before.includes(h)), {
        what: 'a new window',
        timeout: 15000,
      }).catch(() => undefined);
    },
    { what: 'the widget', timeout: 60000, interval: 200 },
  );
}
