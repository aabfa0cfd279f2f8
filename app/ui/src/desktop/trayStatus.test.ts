import { describe, expect, it } from 'vitest';
import { formatResetIn } from '../usage/formatCountdown';
import { trayRunOut, trayStatus } from './trayStatus';
import { NOW, at, snapshot, windowList } from '../../test/snapshots';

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

  it('watches the windows picked for the rings, each account on its own', () => {
    // Codex's weekly window low, its 5-hour one full; an account of Claude's low in its 5-hour window.
    const figures = {
      ...snapshot({ codex: { windows: windowList(['primary', '5-hour', 0, at(60)], ['secondary', 'Weekly', 92, at(3000)]) } }),
      accounts: [{ id: 'claude:work', provider: 'claude', label: 'Work', rate_limit_pct: 95, resetsAt: at(20), available: true }],
    };
    expect(trayStatus(figures, 20, NOW, { codex: ['secondary'] }).tooltip).toBe('Claude (Work) 5-hour 5 % left (lowest)');
    expect(trayStatus({ ...figures, accounts: [] }, 20, NOW, { codex: ['primary', 'secondary'] }).tooltip).toBe('Codex weekly 8 % left (lowest)');
  });
});

describe('trayRunOut', () => {
  const pace = (runsOutAt: string | null) => ({
    expected_pct: 40,
    delta_pct: runsOutAt ? 25 : -3,
    stage: runsOutAt ? 'far_ahead' : 'slightly_behind',
    runs_out_at: runsOutAt,
    lasts_to_reset: runsOutAt === null,
  });

  it('names the window that runs out first', () => {
    const figures = snapshot({
      claude: { pace: { primary: pace(at(90)), secondary: null } },
      antigravity: { pace: { primary: null, secondary: pace(at(75)) } },
    });
    expect(trayRunOut(figures, NOW)).toBe('Antigravity Gemini runs out in 1:15');
  });

  it.each([
    ['no window runs out', snapshot({ claude: { pace: { primary: pace(null), secondary: null } } })],
    ['a run-out after the reset', snapshot({ claude: { pace: { primary: pace(at(150)), secondary: null } } })],
    ['a run-out already reached', snapshot({ claude: { pace: { primary: pace(at(0)), secondary: null } } })],
    ['stale figures', snapshot({ claude: { stale: true, pace: { primary: pace(at(22)), secondary: null } } })],
  ])('says nothing for %s', (_name, figures) => {
    expect(trayRunOut(figures, NOW)).toBeNull();
  });
});
