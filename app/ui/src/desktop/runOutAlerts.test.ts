import { describe, expect, it } from 'vitest';
import { aboutText, evaluateRunOutAlerts, restoreRunOutMemory, trayRunOut, type RunOutMemory } from './runOutAlerts';
import { FIVE_HOUR_RESET, NOW, at, snapshot } from '../../test/snapshots';

const MINUTE = 60_000;
const pace = (runsOutAt: string | null, more: Record<string, unknown> = {}) => ({
  expected_pct: 40,
  delta_pct: runsOutAt ? 25 : -3,
  stage: runsOutAt ? 'far_ahead' : 'slightly_behind',
  runs_out_at: runsOutAt,
  lasts_to_reset: runsOutAt === null,
  ...more,
});
/** Claude's 5-hour window (resetting at 1:42 from NOW) with this pace; the weekly one without. */
const claudePace = (primary: unknown, more: Record<string, unknown> = {}) =>
  snapshot({ claude: { rate_limit_pct: 65, pace: { primary, secondary: null }, ...more } });

const RUNS_OUT_IN_22 = claudePace(pace(at(22)));
const FIRST_WARNING = {
  id: 'claude-primary-runout',
  title: 'Claude runs out before its reset',
  body: "Claude's 5-hour window runs out in about 22 min, 1:20 before it resets",
};
const warnedFor = (resetAt: number, warnedAt: number | null = NOW): RunOutMemory => ({ 'claude-primary': { resetAt, warnedAt } });
const WARNED = warnedFor(Date.parse(FIVE_HOUR_RESET));
const WARNED_BEFORE = warnedFor(Date.parse(FIVE_HOUR_RESET), NOW - 90 * MINUTE);

describe('the run-out warning', () => {
  it.each([
    ['appears for the first time', RUNS_OUT_IN_22, NOW, {}, [FIRST_WARNING], WARNED],
    ['was already said this period', RUNS_OUT_IN_22, NOW, WARNED_BEFORE, [], WARNED_BEFORE],
    // The same reset recomputed by the service, or swung by a faulty one, is the same period.
    ['was said for a reset a few seconds off', RUNS_OUT_IN_22, NOW, warnedFor(Date.parse(FIVE_HOUR_RESET) + 4000, null), [], warnedFor(Date.parse(FIVE_HOUR_RESET) + 4000, null)],
    ['was said for a reset 40 min later', RUNS_OUT_IN_22, NOW, warnedFor(Date.parse(FIVE_HOUR_RESET) + 40 * MINUTE, null), [], warnedFor(Date.parse(FIVE_HOUR_RESET) + 40 * MINUTE, null)],
    ['was said in the period before', RUNS_OUT_IN_22, NOW, warnedFor(NOW - 200 * MINUTE, NOW - 300 * MINUTE), [FIRST_WARNING], WARNED],
    ['was said in the period before, but within the hour', RUNS_OUT_IN_22, NOW, warnedFor(NOW - 200 * MINUTE, NOW - 30 * MINUTE), [], warnedFor(NOW - 200 * MINUTE, NOW - 30 * MINUTE)],
    ['is gone again: nothing said, memory kept', claudePace(pace(null)), NOW, WARNED_BEFORE, [], WARNED_BEFORE],
    ['no pace yet', claudePace(null), NOW, {}, [], {}],
    ['an older server without pace', snapshot(), NOW, {}, [], {}],
    ['a run-out already reached is the low alert\'s', claudePace(pace(at(0))), NOW, {}, [], {}],
    ['a reset that has passed', claudePace(pace(at(22)), { resetsAt: at(-1) }), NOW, {}, [], {}],
    ['a run-out after the reset', claudePace(pace(at(150))), NOW, {}, [], {}],
    ['stale figures', claudePace(pace(at(22)), { stale: true }), NOW, {}, [], {}],
    ['no figures', claudePace(pace(at(22)), { available: false }), NOW, {}, [], {}],
    ['a malformed pace', claudePace(pace(at(22), { stage: 'fast' })), NOW, {}, [], {}],
  ])('%s', (_case, figures, now, memory, alerts, next) => {
    const result = evaluateRunOutAlerts(figures, now, memory);
    expect(result.alerts).toEqual(alerts);
    expect(result.memory).toEqual(next);
  });

  it('a reset instant that swings back and forth by more than 5 minutes warns once', () => {
    let memory: RunOutMemory = {};
    let sent = 0;
    for (let i = 0; i < 20; i++) {
      const now = NOW + i * 15_000;
      const swung = claudePace(pace(at(22)), { resetsAt: at(i % 2 ? 110 : 102) });
      const result = evaluateRunOutAlerts(swung, now, memory);
      sent += result.alerts.length;
      memory = result.memory;
    }
    expect(sent).toBe(1);
  });

  it('names each window as a person calls it, the inner and crossed ones too', () => {
    const figures = snapshot({
      claude: { pace: { primary: null, secondary: pace(at(3 * 1440)) } },
      codex: { pace: { primary: pace(at(100)), secondary: null } },
      antigravity: { pace: { primary: pace(at(150)), secondary: pace(at(200)) } },
    });
    expect(evaluateRunOutAlerts(figures, NOW, {}).alerts.map((alert) => alert.body)).toEqual([
      "Claude's weekly window runs out in about 3 days, 2d 3:10 before it resets",
      "Codex's current window runs out in about 1 h 40 min, 1:40 before it resets",
      "Antigravity's Gemini pool runs out in about 3 h 20 min, 0:40 before it resets",
      "Antigravity's Claude pool runs out in about 2 h 30 min, 2:30 before it resets",
    ]);
  });

  it('follows the windows picked for the rings', () => {
    const figures = snapshot({
      codex: { rate_limit_pct_secondary: 50, resetsAt_secondary: at(3000), pace: { primary: null, secondary: pace(at(2000)) } },
    });
    expect(evaluateRunOutAlerts(figures, NOW, {}).alerts).toEqual([]);
    expect(evaluateRunOutAlerts(figures, NOW, {}, { codex: ['primary', 'secondary'] }).alerts.map((alert) => alert.body)).toEqual([
      "Codex's weekly window runs out in about 33 h 20 min, 16:40 before it resets",
    ]);
  });

  it('the tray names the window that runs out first', () => {
    const figures = snapshot({
      claude: { pace: { primary: pace(at(90)), secondary: null } },
      antigravity: { pace: { primary: null, secondary: pace(at(75)) } },
    });
    expect(trayRunOut(figures, NOW)).toBe('Antigravity Gemini runs out in 1:15');
    expect(trayRunOut(claudePace(pace(null)), NOW)).toBeNull();
  });

  it.each([
    [30_000, '1 min'],
    [40 * MINUTE, '40 min'],
    [60 * MINUTE, '1 h'],
    [125 * MINUTE, '2 h 5 min'],
    [3 * 1440 * MINUTE, '3 days'],
  ])('%i ms is about %s', (ms, text) => expect(aboutText(ms)).toBe(text));

  it("keeps only finite instants of the table's providers and their accounts from storage", () => {
    expect(
      restoreRunOutMemory({
        'claude-primary': 5,
        'claude:work-seven_day_opus': { resetAt: 6, warnedAt: 2 },
        'codex-secondary': { resetAt: 6, warnedAt: 'x' },
        'codex-primary': 'x',
        'antigravity-primary': { warnedAt: 2 },
        'gemini-primary': 7,
      }),
    ).toEqual({
      'claude-primary': { resetAt: 5, warnedAt: null },
      'claude:work-seven_day_opus': { resetAt: 6, warnedAt: 2 },
      'codex-secondary': { resetAt: 6, warnedAt: null },
    });
    expect(restoreRunOutMemory('nonsense')).toEqual({});
  });
});
