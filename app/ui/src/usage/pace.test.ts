import { describe, expect, it } from 'vitest';
import { paceLine, paceOf, type WindowPace } from './pace';

const NOW = Date.parse('2027-01-15T08:00:00Z');
const pace = (delta: number, runsOutAt: string | null = null): WindowPace => ({
  expected_pct: 40,
  delta_pct: delta,
  stage: 'on_track',
  runs_out_at: runsOutAt,
  lasts_to_reset: runsOutAt === null,
});

describe('the line of pace under an orb', () => {
  it.each([
    ['reserve', [pace(-8.4)], { text: '8 % in reserve', ring: 0, runsOut: false }],
    ['ahead', [pace(6.2)], { text: '6 % ahead of pace', ring: 0, runsOut: false }],
    ['even', [pace(0.3)], { text: 'On pace', ring: 0, runsOut: false }],
    ['the main ring speaks for the orb', [pace(-8), pace(9)], { text: '8 % in reserve', ring: 0, runsOut: false }],
    ['the inner ring when the main has none', [null, pace(9)], { text: '9 % ahead of pace', ring: 1, runsOut: false }],
    ['a run-out wins over reserve', [pace(-8), pace(20, '2027-01-15T09:20:00Z')], { text: 'Runs out in 1:20', ring: 1, runsOut: true }],
    ['the sooner run-out wins', [pace(30, '2027-01-15T10:00:00Z'), pace(20, '2027-01-15T09:20:30Z')], { text: 'Runs out in 1:21', ring: 1, runsOut: true }],
    ['nothing without pace', [null, null], null],
    ['nothing for no windows', [], null],
  ])('%s', (_case, paces, line) => {
    expect(paceLine(paces, NOW)).toEqual(line);
  });
});

describe('a pace read from an entry', () => {
  const entry = (more: Record<string, unknown>) => ({ rate_limit_pct: 50, resetsAt: '', ...more });
  it.each([
    ['a live entry', entry({ pace: { primary: pace(3) } }), pace(3)],
    ['no pace object (an older server)', entry({}), null],
    ['a window without pace', entry({ pace: { primary: null } }), null],
    ['stale figures', entry({ stale: true, pace: { primary: pace(3) } }), null],
    ['no figures', entry({ available: false, pace: { primary: pace(3) } }), null],
    ['an unknown stage', entry({ pace: { primary: { ...pace(3), stage: 'speedy' } } }), null],
    ['a text for a number', entry({ pace: { primary: { ...pace(3), expected_pct: '40' } } }), null],
  ])('%s', (_case, value, expected) => {
    expect(paceOf(value, 'primary')).toEqual(expected);
  });
});
