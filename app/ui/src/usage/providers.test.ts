import { describe, expect, it } from 'vitest';
import { CLAUDE_PLANS, at, snapshot, windowList } from '../../test/snapshots';
import { orbOf, orbsOf, otherWindows, providerRow, ringIds, wordingOf } from './providers';

const CODEX_WINDOWS = windowList(['primary', '5-hour', 10, at(60)], ['secondary', 'Weekly', 30, at(3000)], ['gpt_weekly', 'GPT weekly', 5, null]);
const codex = orbOf(snapshot({ codex: { windows: CODEX_WINDOWS } }), 'codex')!;

describe("ringIds: the person's pick of ring windows", () => {
  it.each([
    ["no pick: the row's own", {}, ['primary']],
    ['a second ring', { codex: ['primary', 'secondary'] }, ['primary', 'secondary']],
    ['the weekly window alone, as the main ring', { codex: ['secondary'] }, ['secondary']],
    ['a window the entry does not report', { codex: ['primary', 'monthly'] }, ['primary']],
    ['the same window twice', { codex: ['secondary', 'secondary'] }, ['primary']],
    ['three windows', { codex: ['primary', 'secondary', 'gpt_weekly'] }, ['primary']],
    ['not a list', { codex: 'secondary' }, ['primary']],
    ["another provider's pick", { claude: ['secondary'] }, ['primary']],
  ])('%s', (_name, choice, ids) => {
    expect(ringIds(codex, choice)).toEqual(ids);
  });

  it('lists the windows the rings leave out', () => {
    expect(otherWindows(codex, { codex: ['primary', 'secondary'] }).map((window) => window.id)).toEqual(['gpt_weekly']);
    expect(otherWindows(codex).map((window) => window.id)).toEqual(['secondary', 'gpt_weekly']);
  });
});

describe("ringIds: the plan's rings as the server names them", () => {
  const WEEK = windowList(['primary', '30-day', 10, at(9000)]);
  it.each([
    ['no 5-hour window', 'claude', CLAUDE_PLANS.noFiveHour, ['secondary', 'weekly_claude_fable_1']],
    ['only extra usage', 'claude', CLAUDE_PLANS.extraOnly, ['extra_usage']],
    ['a Codex plan with one 30-day window', 'codex', { windows: WEEK, rings: ['primary'] }, ['primary']],
    // The usual pair shows the usual windows the row's way.
    ['the usual pair on Claude', 'claude', { rings: ['primary', 'secondary'] }, ['primary', 'secondary']],
    ['the usual pair on Codex', 'codex', { rings: ['primary', 'secondary'] }, ['primary']],
    ['the usual pair on Antigravity', 'antigravity', { rings: ['primary', 'secondary'] }, ['secondary', 'primary']],
    ['rings naming a window not listed', 'claude', { rings: ['weekly_x'] }, ['primary', 'secondary']],
    ['rings of another shape', 'claude', { rings: 'secondary' }, ['primary', 'secondary']],
  ])('%s', (_name, key, entry, ids) => {
    const orb = orbOf(snapshot({ [key]: entry }), key)!;
    expect(ringIds(orb)).toEqual(ids);
  });
});

describe('orbsOf', () => {
  it('gives each further account an orb of its own after the providers, skipping malformed ones and unknown providers', () => {
    const accounts = [
      { id: 'claude:work', provider: 'claude', label: 'Work', rate_limit_pct: 40, resetsAt: at(30) },
      { id: 'gemini:x', provider: 'gemini', label: 'X', rate_limit_pct: 0, resetsAt: '' },
      { id: 'codex:no-label', provider: 'codex', rate_limit_pct: 0, resetsAt: '' },
      { id: 'codex:home', provider: 'codex', label: 'Home', rate_limit_pct: 0, resetsAt: '' },
    ];
    const orbs = orbsOf({ ...snapshot(), accounts });
    expect(orbs.map(({ key, label, name, row }) => [key, label, name, row.key])).toEqual([
      ['claude', 'CLAUDE', 'Claude', 'claude'],
      ['codex', 'CODEX', 'Codex', 'codex'],
      ['antigravity', 'ANTIGRAVITY', 'Antigravity', 'antigravity'],
      ['claude:work', 'CLAUDE · WORK', 'Claude (Work)', 'claude'],
      ['codex:home', 'CODEX · HOME', 'Codex (Home)', 'codex'],
    ]);
    expect(orbs[3].entry).toBe(accounts[0]);
  });
});

describe('wordingOf', () => {
  it.each([
    ['codex', { id: 'primary', label: '5-hour', lengthSeconds: 18000 }, 'CODEX REMAINING'],
    ['codex', { id: 'secondary', label: 'Weekly', lengthSeconds: 604800 }, 'WEEKLY REMAINING'],
    // A free plan's lone window is 30 days long: the row's "weekly" would be wrong.
    ['codex', { id: 'secondary', label: '30-day', lengthSeconds: 2592000 }, '30-DAY REMAINING'],
    ['codex', { id: 'secondary', label: 'Weekly', lengthSeconds: null }, 'WEEKLY REMAINING'],
    // Antigravity's pools are worded by name, whatever their length.
    ['antigravity', { id: 'primary', label: 'Claude and other models', lengthSeconds: 18000 }, 'CLAUDE REMAINING'],
    ['claude', { id: 'weekly_claude_fable_1', label: 'Weekly Fable', lengthSeconds: 604800 }, 'WEEKLY FABLE REMAINING'],
  ])('%s %j reads %s', (key, window, caption) => {
    expect(wordingOf(providerRow(key)!, window).caption).toBe(caption);
  });
});
