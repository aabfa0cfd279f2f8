import { describe, expect, it } from 'vitest';
import type { UsageSnapshot } from '../usage/snapshot';
import { evaluateAlerts, formatResetIn, trayStatus, type AlertMemory, type AlertSettings } from './alertRules';
import { FIVE_HOUR_RESET, NOW, at, claude, snapshot, windowList } from '../../test/snapshots';

const DEFAULTS: AlertSettings = { threshold: 20, timerMinutes: 30 };

interface Step {
  minute?: number; // time of the step, from NOW
  snapshot: UsageSnapshot;
  alerts: string[]; // ids expected at this step
}

/** Runs the steps in order, carrying the memory, and returns the ids seen at each step. */
function run(steps: Step[], settings = DEFAULTS) {
  let memory: AlertMemory = {};
  return steps.map((step) => {
    const result = evaluateAlerts(step.snapshot, settings, NOW + (step.minute ?? 0) * 60_000, memory);
    memory = result.memory;
    return result.alerts.map((alert) => alert.id);
  });
}

describe('evaluateAlerts over sequences of snapshots', () => {
  const cases: [string, Step[]][] = [
    ['crossing the threshold raises one alert', [
      { snapshot: claude(70), alerts: [] },
      { snapshot: claude(82), alerts: ['claude-primary-low'] },
    ]],
    ['staying below raises nothing more', [
      { snapshot: claude(82), alerts: ['claude-primary-low'] },
      { minute: 1, snapshot: claude(85), alerts: [] },
      { minute: 2, snapshot: claude(95), alerts: [] },
    ]],
    ['exactly at the threshold is not below it', [
      { snapshot: claude(80), alerts: [] },
      { snapshot: claude(80.5), alerts: ['claude-primary-low'] },
    ]],
    ['rising to the threshold and falling again alerts again, an hour after the last alert', [
      { snapshot: claude(82), alerts: ['claude-primary-low'] },
      { minute: 1, snapshot: claude(75), alerts: [] },
      { minute: 2, snapshot: claude(83), alerts: [] },
      { minute: 60, snapshot: claude(83), alerts: ['claude-primary-low'] },
    ]],
    ['the next period (reset a window length later) while still below alerts again', [
      { snapshot: claude(82), alerts: ['claude-primary-low'] },
      { minute: 61, snapshot: claude(90, { resetsAt: at(102 + 300) }), alerts: ['claude-primary-low'] },
    ]],
    ['a reset instant that only wobbles by seconds is the same reset', [
      { snapshot: claude(82), alerts: ['claude-primary-low'] },
      { minute: 1, snapshot: claude(83, { resetsAt: new Date(Date.parse(FIVE_HOUR_RESET) + 20_000).toISOString() }), alerts: [] },
    ]],
    ['a passed reset instant raises nothing and starts a new period', [
      { snapshot: claude(82), alerts: ['claude-primary-low'] },
      { minute: 103, snapshot: claude(82), alerts: [] },
      { minute: 104, snapshot: claude(85, { resetsAt: at(400) }), alerts: ['claude-primary-low'] },
    ]],
    ['two windows alert each on their own', [
      { snapshot: snapshot({ claude: { rate_limit_pct: 85, rate_limit_pct_secondary: 90 } }), alerts: ['claude-primary-low', 'claude-secondary-low'] },
      { minute: 1, snapshot: snapshot({ claude: { rate_limit_pct: 70, rate_limit_pct_secondary: 91 } }), alerts: [] },
      { minute: 60, snapshot: snapshot({ claude: { rate_limit_pct: 81, rate_limit_pct_secondary: 92 } }), alerts: ['claude-primary-low'] },
    ]],
    ['every provider and pool has its own window', [
      {
        snapshot: snapshot({ codex: { rate_limit_pct: 95 }, antigravity: { rate_limit_pct: 99, rate_limit_pct_secondary: 90 } }),
        alerts: ['codex-primary-low', 'antigravity-secondary-low', 'antigravity-primary-low'],
      },
    ]],
    ['an unavailable provider raises nothing, and its absence does not re-arm the window', [
      { snapshot: claude(100, { available: false }), alerts: [] },
      { minute: 1, snapshot: claude(85), alerts: ['claude-primary-low'] },
      { minute: 2, snapshot: claude(0, { available: false, resetsAt: '' }), alerts: [] },
      { minute: 3, snapshot: claude(86), alerts: [] },
    ]],
    ['stale figures raise nothing', [
      { snapshot: claude(85, { stale: true }), alerts: [] },
      { minute: 1, snapshot: claude(85, { stale: true }), alerts: [] },
      { minute: 2, snapshot: claude(85), alerts: ['claude-primary-low'] },
    ]],
    ['figures read more than ten minutes before raise nothing, whatever the stream says', [
      { minute: 11, snapshot: claude(85, { stale: false, updated_at: at(0) }), alerts: [] },
      { minute: 12, snapshot: claude(85, { stale: false, updated_at: at(11) }), alerts: ['claude-primary-low'] },
    ]],
    ['a low window nearing its reset gets one "resets soon" alert', [
      { snapshot: claude(85), alerts: ['claude-primary-low'] },
      { minute: 71, snapshot: claude(86), alerts: [] }, // 31 minutes left
      { minute: 72, snapshot: claude(86), alerts: ['claude-primary-soon'] },
      { minute: 90, snapshot: claude(90), alerts: [] },
    ]],
    ['first seen low and resetting soon: the low alert alone, which names the reset', [
      { minute: 80, snapshot: claude(85), alerts: ['claude-primary-low'] },
      { minute: 81, snapshot: claude(86), alerts: [] },
    ]],
    ['a window resetting soon but not low raises nothing', [
      { minute: 90, snapshot: claude(50), alerts: [] },
    ]],
    ['a window without a reset instant alerts when low, never "soon"', [
      { snapshot: claude(85, { resetsAt: '' }), alerts: ['claude-primary-low'] },
      { minute: 500, snapshot: claude(86, { resetsAt: '' }), alerts: [] },
    ]],
  ];

  it.each(cases)('%s', (_name, steps) => {
    expect(run(steps)).toEqual(steps.map((step) => step.alerts));
  });

  it('follows the settings: threshold and timer', () => {
    const settings = { threshold: 50, timerMinutes: 120 };
    expect(run([{ snapshot: claude(55), alerts: [] }], settings)).toEqual([['claude-primary-low']]);
    expect(run([{ snapshot: claude(45), alerts: [] }], settings)).toEqual([[]]);
  });

  it('words each window the way a person reads it', () => {
    const { alerts } = evaluateAlerts(
      snapshot({
        claude: { rate_limit_pct: 82, rate_limit_pct_secondary: 90.5 },
        codex: { rate_limit_pct: 99.9, resetsAt: at(0.5) },
        antigravity: { rate_limit_pct: 95, resetsAt: '', rate_limit_pct_secondary: 100 },
      }),
      DEFAULTS,
      NOW,
      {},
    );
    expect(alerts.map(({ title, body }) => [title, body])).toEqual([
      ['Claude quota low', 'Claude: 18 % left in the 5-hour window, resets in 1:42'],
      ['Claude quota low', 'Claude: 9 % left in the weekly window, resets in 5d 3:10'],
      ['Codex quota low', 'Codex: 0 % left in the current window, resets in 0:01'],
      ['Antigravity quota low', 'Antigravity: 0 % left in the Gemini pool, resets in 4:00'],
      ['Antigravity quota low', 'Antigravity: 5 % left in the Claude pool'],
    ]);
    const later = evaluateAlerts(claude(85), DEFAULTS, NOW + 80 * 60_000, evaluateAlerts(claude(85), DEFAULTS, NOW, {}).memory);
    expect(later.alerts).toEqual([
      { id: 'claude-primary-soon', title: 'Claude resets soon', body: 'Claude: 15 % left in the 5-hour window, resets in 0:22' },
    ]);
  });
});

describe('the windows picked for the rings', () => {
  // Codex's weekly window low, its 5-hour one full; an account of Claude's low in its 5-hour window.
  const figures = {
    ...snapshot({ codex: { windows: windowList(['primary', '5-hour', 0, at(60)], ['secondary', 'Weekly', 92, at(3000)]) } }),
    accounts: [{ id: 'claude:work', provider: 'claude', label: 'Work', rate_limit_pct: 95, resetsAt: at(20), available: true }],
  };

  it('are the ones alerts and the tray watch, each account on its own', () => {
    const alerts = (rings = {}) => evaluateAlerts(figures, { ...DEFAULTS, rings }, NOW, {}).alerts;
    expect(alerts().map(({ id, body }) => [id, body])).toEqual([
      ['claude:work-primary-low', 'Claude (Work): 5 % left in the 5-hour window, resets in 0:20'],
    ]);
    expect(alerts({ codex: ['primary', 'secondary'] }).map(({ id, title, body }) => [id, title, body])).toEqual([
      ['codex-secondary-low', 'Codex quota low', 'Codex: 8 % left in the weekly window, resets in 2d 2:00'],
      ['claude:work-primary-low', 'Claude (Work) quota low', 'Claude (Work): 5 % left in the 5-hour window, resets in 0:20'],
    ]);
    expect(trayStatus(figures, 20, NOW, { codex: ['secondary'] }).tooltip).toBe('Claude (Work) 5-hour 5 % left (lowest)');
    expect(trayStatus({ ...figures, accounts: [] }, 20, NOW, { codex: ['primary', 'secondary'] }).tooltip).toBe('Codex weekly 8 % left (lowest)');
  });
});

describe('evaluateAlerts against a source whose figures cannot be trusted', () => {
  /** `count` snapshots a minute apart, the reset instant given by `resetAt(i)`, the window at `used(i)`. */
  const series = (count: number, resetAt: (i: number) => string, used: (i: number) => number = () => 85, provider: 'claude' | 'antigravity' = 'claude') =>
    Array.from({ length: count }, (_, i): Step => ({
      minute: i,
      snapshot: snapshot({ [provider]: { rate_limit_pct: used(i), resetsAt: resetAt(i) } }),
      alerts: [],
    }));
  const alertsIn = (steps: Step[]) => run(steps).flat();

  it.each([
    ['a reset swinging 30 minutes back and forth', series(20, (i) => at(i % 2 ? 132 : 102)), ['claude-primary-low']],
    ['a reset swinging by two hours (under half the 5-hour window)', series(20, (i) => at(i % 2 ? 222 : 102)), ['claude-primary-low']],
    ['a reset jumping a whole window ahead and back, every minute', series(20, (i) => at(i % 2 ? 402 : 102)), ['claude-primary-low']],
    ['a reset alternating between passed and ahead', series(20, (i) => at(i % 2 ? -10 : 102)), ['claude-primary-low']],
    ['figures swinging across the threshold', series(20, () => at(102), (i) => (i % 2 ? 70 : 85)), ['claude-primary-low']],
    ['a window of unknown length whose reset swings', series(20, (i) => at(i % 2 ? 140 : 100), () => 85, 'antigravity'), ['antigravity-primary-low']],
  ])('%s raises one alert in 20 minutes', (_name, steps, expected) => {
    expect(alertsIn(steps)).toEqual(expected);
  });

  it('raises at most one alert per window an hour however the source moves', () => {
    // Three hours of a reset jumping a window ahead every 10 minutes and the figure dipping and rising.
    const steps = series(180, (i) => at(102 + 300 * Math.floor(i / 10)), (i) => (i % 3 ? 85 : 70));
    const times = run(steps).flatMap((ids, i) => ids.map(() => i));
    expect(times).toEqual([1, 61, 121]);
  });

  it('tells a new period by the length the snapshot gives, not by a fixed tolerance', () => {
    // A reset 3 hours later is the next period of a 4-hour window, but the same one of a 7-hour window.
    const window = (hours: number, resetsAt: string) => ({ windows: [{ id: 'primary', used_pct: 85, resets_at: resetsAt, length_seconds: hours * 3600 }] });
    const moved = (hours: number) => [
      { snapshot: claude(85, window(hours, at(102))), alerts: [] },
      { minute: 90, snapshot: claude(85, window(hours, at(102 + 180))), alerts: [] },
    ];
    expect(run(moved(4))).toEqual([['claude-primary-low'], ['claude-primary-low']]);
    expect(run(moved(7))).toEqual([['claude-primary-low'], []]);
  });
});

describe('formatResetIn', () => {
  it.each([
    [102 * 60_000, '1:42'],
    [61 * 60_000 + 1, '1:02'], // a started minute counts
    [30_000, '0:01'],
    [0, '0:01'],
    [24 * 60 * 60_000, '1d 0:00'],
    [(5 * 1440 + 190) * 60_000, '5d 3:10'],
  ])('%d ms reads %s', (milliseconds, text) => {
    expect(formatResetIn(milliseconds)).toBe(text);
  });
});

describe('trayStatus', () => {
  it.each([
    ['every window full', snapshot(), 20, 'Claude 5-hour 100 % left (lowest)', false],
    ['the lowest window wins', snapshot({ claude: { rate_limit_pct: 40 }, codex: { rate_limit_pct: 82 } }), 20, 'Codex 18 % left (lowest)', true],
    ['Antigravity names its pool', snapshot({ antigravity: { rate_limit_pct_secondary: 70 } }), 20, 'Antigravity Gemini 30 % left (lowest)', false],
    ['an unavailable provider is left out', snapshot({ codex: { rate_limit_pct: 100, available: false }, claude: { rate_limit_pct_secondary: 50 } }), 20, 'Claude weekly 50 % left (lowest)', false],
    ['stale figures show but do not colour the icon', snapshot({ codex: { rate_limit_pct: 90, stale: true } }), 20, 'Codex 10 % left (lowest)', false],
    ['a passed reset counts as full', snapshot({ claude: { rate_limit_pct: 95, resetsAt: at(-1) }, codex: { rate_limit_pct: 30 } }), 20, 'Codex 70 % left (lowest)', false],
    ['no figures at all', snapshot({ claude: { available: false }, codex: { available: false }, antigravity: { available: false } }), 20, 'Quotasphere: no usage figures', false],
  ])('%s', (_name, figures, threshold, tooltip, anyLow) => {
    expect(trayStatus(figures, threshold, NOW)).toEqual({ tooltip, anyLow });
  });
});
