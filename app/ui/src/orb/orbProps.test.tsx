import { cleanup, render } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { OrbGauge } from './OrbGauge';
import { orbProps } from './orbProps';
import { resetInWords } from './spokenText';
import { CLAUDE_PLANS, NOW as PLAN_NOW, snapshot as liveSnapshot } from '../../test/snapshots';
import { computeCountdowns } from '../usage/countdowns';
import { PROVIDER_KEYS } from '../usage/providers';
import type { ProviderUsage } from '../usage/snapshot';
import { staleAge } from '../usage/staleness';

const NOW = Date.parse('2026-03-04T09:05:00Z');
const COUNTDOWNS = { timer: '01:00:00', secondaryTimer: '2d:03:00' };

// Figures as an older server sends them: none of the availability fields.
const legacy: Record<string, ProviderUsage> = {
  claude: { rate_limit_pct: 38, rate_limit_pct_secondary: 19, resetsAt: '', resetsAt_secondary: '' },
  codex: { rate_limit_pct: 26, resetsAt: '', reset_credits: 2 },
  antigravity: { rate_limit_pct: 55, rate_limit_pct_secondary: 12, resetsAt: '', resetsAt_secondary: '' },
};

function drawn(key: string, fields: Partial<ProviderUsage>, variant: 'dashboard' | 'widget') {
  const snapshot = { ...legacy, [key]: { ...legacy[key], ...fields } };
  const { container } = render(<OrbGauge variant={variant} {...orbProps(key, snapshot, COUNTDOWNS, NOW)} />);
  const texts = (selector: string) => [...container.querySelectorAll(selector)].map((el) => el.textContent);
  // The video's start frame is random; everything else must match.
  container.querySelector('video')?.removeAttribute('style');
  return { html: container.innerHTML, captions: texts('.orb-subtitle'), status: texts('.orb-status'), tag: texts('.orb-stale-tag'), container };
}

const cases = PROVIDER_KEYS.flatMap((key) => (['dashboard', 'widget'] as const).map((variant) => ({ key, variant })));
const label = (key: string) => key.toUpperCase();

afterEach(cleanup);

describe('an orb from its entry', () => {
  it.each(cases)('$key ($variant): an entry that is live and fresh draws exactly what one without the fields draws', ({ key, variant }) => {
    const before = drawn(key, {}, variant).html;
    cleanup();
    const live = drawn(key, { available: true, stale: false, status: 'Live', updated_at: '2026-03-04T09:04:00Z' }, variant);
    expect(live.html).toBe(before);
  });

  it.each(cases)('$key ($variant): available false is offline, naming the app to open', ({ key, variant }) => {
    const orb = drawn(key, { available: false, status: 'Start it', updated_at: null, rate_limit_pct: 0, stale: true }, variant);
    expect(orb.captions).toEqual([`OFFLINE · OPEN ${label(key)}`]);
    expect(orb.container.querySelector('.orb-offline')?.getAttribute('title')).toBe('Start it');
    expect(orb.status).toEqual(variant === 'dashboard' ? ['Start it'] : []);
    expect(orb.container.querySelector('.offline-state')).not.toBeNull();
    // No figures: nothing to call stale.
    expect(orb.tag).toEqual([]);
  });

  it.each(
    cases.flatMap((c) => [
      { ...c, fields: { rate_limit_pct: undefined }, what: 'a missing percentage' },
      { ...c, fields: { rate_limit_pct: '38' }, what: 'a percentage as text' },
      { ...c, fields: { rate_limit_pct: null }, what: 'a null percentage' },
      ...(c.key === 'codex' ? [] : [{ ...c, fields: { rate_limit_pct_secondary: NaN }, what: 'a second window of NaN' }]),
    ]),
  )('$key ($variant): $what shows the offline look, never "NaN%"', ({ key, variant, fields }) => {
    const orb = drawn(key, fields as unknown as Partial<ProviderUsage>, variant);
    expect(orb.captions).toEqual([`OFFLINE · OPEN ${label(key)}`]);
    expect(orb.container.querySelector('.offline-state')).not.toBeNull();
    expect(orb.html).not.toMatch(/NaN/);
  });

  it.each(cases)('$key ($variant): an older server\'s status word is not taken for advice', ({ key, variant }) => {
    const orb = drawn(key, { available: false, status: 'NORMAL' }, variant);
    expect(orb.captions).toEqual([`OFFLINE · OPEN ${label(key)}`]);
    expect(orb.container.querySelector('.orb-offline')?.hasAttribute('title')).toBe(false);
    expect(orb.status).toEqual([]);
  });

  it.each(cases)('$key ($variant): stale keeps the figures, dimmed and tagged with their age', ({ key, variant }) => {
    const orb = drawn(key, { stale: true, updated_at: '2026-03-04T08:48:00Z', status: 'From the log' }, variant);
    expect(orb.tag).toEqual(['STALE · 17 MIN']);
    expect(orb.captions).toEqual(drawn(key, {}, variant).captions);
    expect(orb.container.querySelector('.orb-stale')).not.toBeNull();
    expect(orb.container.querySelector('.offline-state')).toBeNull();
  });

  it.each(cases)('$key ($variant): figures older than ten minutes are stale whatever the stream says', ({ key, variant }) => {
    // A server whose loop stopped keeps sending its last snapshot, `stale: false` and all.
    const old = drawn(key, { stale: false, updated_at: '2026-03-04T08:48:00Z', status: 'Live' }, variant);
    expect(old.tag).toEqual(['STALE · 17 MIN']);
    expect(old.container.querySelector('.orb-stale')).not.toBeNull();
    cleanup();
    const recent = drawn(key, { stale: false, updated_at: '2026-03-04T08:55:30Z', status: 'Live' }, variant);
    expect(recent.tag).toEqual([]);
    expect(recent.container.querySelector('.orb-stale')).toBeNull();
  });
});

describe('figures from Claude Code', () => {
  it.each([
    { updated_at: '2026-03-04T08:48:00Z', stale: false, line: 'From Claude Code, 17 min ago' },
    { updated_at: '2026-03-04T09:04:30Z', stale: false, line: 'From Claude Code, just now' },
    { updated_at: '2026-03-04T07:00:00Z', stale: true, line: 'From Claude Code, 2 h ago' },
  ])('the dashboard says where they come from and how old they are: $line', ({ updated_at, stale, line }) => {
    const fields = { source: 'statusline', status: 'From Claude Code', available: true, updated_at, stale };
    expect(drawn('claude', fields, 'dashboard').status).toEqual([line]);
    cleanup();
    expect(drawn('claude', fields, 'widget').status).toEqual([]);
  });

  it('says nothing of the kind for the usage service, nor over the offline caption', () => {
    expect(drawn('claude', { source: 'endpoint', available: true, updated_at: '2026-03-04T09:04:00Z' }, 'dashboard').status).toEqual([]);
    cleanup();
    const offline = drawn('claude', { source: 'statusline', available: false, status: 'No figures from Claude Code yet', updated_at: null }, 'dashboard');
    expect(offline.status).toEqual(['No figures from Claude Code yet']);
  });
});

describe('staleAge', () => {
  it.each([
    ['2026-03-04T09:05:00Z', '0 MIN'],
    ['2026-03-04T08:55:00.500Z', '9 MIN'],
    ['2026-03-04T08:05:00Z', '1 H'],
    ['2026-03-02T09:05:01Z', '47 H'],
    ['2026-03-02T09:05:00Z', '2 D'],
    ['2026-03-04T10:05:00Z', '0 MIN'], // a clock behind the server's
    [null, null],
    [undefined, null],
    ['yesterday', null],
    [1700000000, null],
  ])('%j reads %j', (updatedAt, age) => {
    expect(staleAge(updatedAt, NOW)).toBe(age);
  });
});

describe('pace on an orb', () => {
  const pace = (expected: number, stage: string, runsOut: string | null = null) => ({
    expected_pct: expected,
    delta_pct: 7,
    stage,
    runs_out_at: runsOut,
    lasts_to_reset: runsOut === null,
  });
  const marks = (container: Element) =>
    [...container.querySelectorAll('.orb-pace-mark')].map((mark) => ({
      stage: mark.getAttribute('data-stage'),
      color: mark.getAttribute('stroke'),
      // The tick's distance from the centre says which ring it sits on.
      ring: 100 - Number(mark.getAttribute('y1')) - 7 === 65 ? 'outer' : 'inner',
      turn: mark.getAttribute('transform'),
    }));

  it.each(['dashboard', 'widget'] as const)('%s: each ring with a pace gets a tick where its remaining quota would be at an even pace', (variant) => {
    // Antigravity's main ring is its Gemini pool, the `secondary` window.
    const orb = drawn('antigravity', { pace: { primary: pace(10, 'far_behind'), secondary: pace(25, 'ahead', '2026-03-04T10:25:00Z') } }, variant);
    expect(marks(orb.container)).toEqual([
      { stage: 'ahead', color: '#fb923c', ring: 'outer', turn: 'rotate(270.00 100 100)' },
      { stage: 'far_behind', color: '#38bdf8', ring: 'inner', turn: 'rotate(324.00 100 100)' },
    ]);
    const line = orb.container.querySelector('.orb-pace');
    expect(line?.textContent).toBe('Runs out in 1:20');
    expect(line?.classList.contains('orb-runs-out')).toBe(true);
  });

  it('a one-ring orb gets one tick; no pace, no tick and no line', () => {
    const codex = drawn('codex', { pace: { primary: pace(50, 'on_track'), secondary: pace(30, 'ahead') } }, 'dashboard');
    expect(marks(codex.container).map((mark) => mark.turn)).toEqual(['rotate(180.00 100 100)']);
    expect(codex.container.querySelector('.orb-pace')?.textContent).toBe('7 % ahead of pace');
    cleanup();
    const none = drawn('codex', { pace: { primary: null, secondary: null } }, 'dashboard');
    expect(none.container.querySelector('.orb-pace-mark, .orb-pace')).toBeNull();
  });

  it('offline or stale figures show no pace', () => {
    for (const fields of [{ available: false }, { stale: true }, { stale: false, updated_at: '2026-03-04T08:48:00Z' }]) {
      const orb = drawn('claude', { ...fields, pace: { primary: pace(50, 'on_track'), secondary: null } }, 'dashboard');
      expect(orb.container.querySelector('.orb-pace-mark, .orb-pace')).toBeNull();
      cleanup();
    }
  });

  it('on the dashboard the captions open the history', () => {
    let opened = 0;
    const { container } = render(<OrbGauge variant="dashboard" {...orbProps('claude', legacy, COUNTDOWNS, NOW)} onOpenHistory={() => opened++} />);
    const opener = container.querySelector<HTMLButtonElement>('button.orb-history-opener')!;
    expect([...opener.querySelectorAll('.orb-subtitle')].map((el) => el.textContent)).toEqual(['CLAUDE REMAINING 62%', 'WEEKLY REMAINING 81%']);
    opener.click();
    expect(opened).toBe(1);
  });
});

describe('a window that has not started', () => {
  // As the server lists it: no reset instant yet.
  const windows = (weeklyResets: string | null, sessionResets: string | null) => [
    { id: 'primary', label: '5-hour', used_pct: 0, resets_at: sessionResets, length_seconds: 18000 },
    { id: 'secondary', label: 'Weekly', used_pct: 0, resets_at: weeklyResets, length_seconds: 604800 },
  ];
  const drawnWith = (entry: Partial<ProviderUsage>) => {
    const snapshot = { ...legacy, claude: { ...legacy.claude, available: true, ...entry } };
    const countdowns = computeCountdowns(snapshot)['claude'];
    const { container } = render(<OrbGauge variant="dashboard" {...orbProps('claude', snapshot, countdowns, NOW)} />);
    const texts = (selector: string) => [...container.querySelectorAll(selector)].map((el) => el.textContent);
    return {
      timers: [...texts('.orb-timer'), ...texts('.orb-timer-secondary')],
      captions: texts('.orb-subtitle'),
      arcs: container.querySelectorAll('circle[stroke-dasharray]').length,
      dimmed: container.querySelector('.orb-not-started') !== null,
    };
  };

  it.each([
    { name: 'the inner ring', weekly: null, session: '2026-03-04T10:05:00Z', timers: ['01:00:00', 'NOT STARTED'], captions: ['CLAUDE REMAINING 100%', 'WEEKLY · NOT STARTED'], arcs: 1, dimmed: false },
    { name: 'the main ring', weekly: '2026-03-06T09:05:00Z', session: null, timers: ['NOT STARTED', '48:00:00'], captions: ['CLAUDE · NOT STARTED', 'WEEKLY REMAINING 100%'], arcs: 1, dimmed: true },
    { name: 'both rings', weekly: null, session: null, timers: ['NOT STARTED', 'NOT STARTED'], captions: ['CLAUDE · NOT STARTED', 'WEEKLY · NOT STARTED'], arcs: 0, dimmed: true },
    { name: 'neither', weekly: '2026-03-06T09:05:00Z', session: '2026-03-04T10:05:00Z', timers: ['01:00:00', '48:00:00'], captions: ['CLAUDE REMAINING 100%', 'WEEKLY REMAINING 100%'], arcs: 2, dimmed: false },
  ])('$name: reads NOT STARTED, with no countdown and no arc for it', ({ weekly, session, timers, captions, arcs, dimmed }) => {
    vi.useFakeTimers();
    vi.setSystemTime(NOW);
    try {
      const orb = drawnWith({ windows: windows(weekly, session) });
      expect(orb).toEqual({ timers, captions, arcs, dimmed });
    } finally {
      vi.useRealTimers();
    }
  });

  it('lists every window in the dashboard\'s tooltip, the rings\' first, with what is left and when they reset', () => {
    vi.useFakeTimers();
    vi.setSystemTime(NOW);
    try {
      const list = [
        ...windows('2026-03-06T09:05:00Z', '2026-03-04T10:05:00Z'),
        { id: 'seven_day_opus', label: 'Opus weekly', used_pct: 20.5, resets_at: '2026-03-05T09:05:00Z', length_seconds: 604800 },
        { id: 'extra_usage', label: 'Extra usage', used_pct: 0, resets_at: null, length_seconds: null },
      ];
      const tooltip = (variant: 'dashboard' | 'widget', choice = {}) => {
        const snapshot = { ...legacy, claude: { ...legacy.claude, available: true, windows: list } };
        const figures = orbProps('claude', snapshot, undefined, NOW, choice);
        const { container } = render(
          variant === 'dashboard' ? <OrbGauge variant="dashboard" onPopOut={() => {}} {...figures} /> : <OrbGauge variant="widget" {...figures} />,
        );
        const title = container.querySelector('.orb-glass')?.getAttribute('title');
        cleanup();
        return title;
      };
      // A widget's leaves out what its rings show.
      expect(tooltip('widget')).toBe('Other windows:\nOpus weekly: 79 % left · 24:00:00\nExtra usage: 100 % left · NOT STARTED');
      expect(tooltip('dashboard', { claude: ['primary', 'seven_day_opus'] })).toBe(
        'Pop out as desktop widget\n\nWindows:\n5-hour: 100 % left · 01:00:00\nOpus weekly: 79 % left · 24:00:00\nWeekly: 100 % left · 48:00:00\nExtra usage: 100 % left · NOT STARTED',
      );
    } finally {
      vi.useRealTimers();
    }
  });

  it('an older server without the list keeps its empty reset instant as READY', () => {
    const orb = drawnWith({ rate_limit_pct: 10, resetsAt: '' });
    expect(orb.timers).toEqual(['READY', 'READY']);
    expect(orb.arcs).toBe(2);
  });
});

describe('the windows the plan has', () => {
  const plan = (entry: Record<string, unknown>, choice = {}) => {
    vi.useFakeTimers();
    vi.setSystemTime(PLAN_NOW);
    try {
      const snapshot = liveSnapshot({ claude: entry });
      const figures = orbProps('claude', snapshot, computeCountdowns(snapshot, choice)['claude'], PLAN_NOW, choice);
      const { container } = render(<OrbGauge variant="dashboard" {...figures} />);
      const texts = (selector: string) => [...container.querySelectorAll(selector)].map((el) => el.textContent);
      const shown = {
        captions: texts('.orb-subtitle'),
        timers: [...texts('.orb-timer'), ...texts('.orb-timer-secondary')],
        arcs: container.querySelectorAll('circle[stroke-dasharray]').length,
        tooltip: container.querySelector('.orb-glass')?.getAttribute('title'),
        notStarted: container.innerHTML.includes('NOT STARTED'),
      };
      cleanup();
      return shown;
    } finally {
      vi.useRealTimers();
    }
  };
  const NO_FIVE_HOUR_TOOLTIP =
    'Windows:\nWeekly: 60 % left · 5d:03:10\nWeekly Fable: 25 % left · 25:00:00\nExtra usage: €217.30 of €300.00\n\n' +
    'Claude sent windows this version does not read: limits kind weekly_team';

  it.each([
    {
      name: 'no 5-hour window: the weekly ring, then the model\'s weekly one',
      entry: CLAUDE_PLANS.noFiveHour,
      choice: {},
      shown: { captions: ['WEEKLY REMAINING 60%', 'WEEKLY FABLE REMAINING 25%'], timers: ['5d:03:10', '25:00:00'], arcs: 2, tooltip: NO_FIVE_HOUR_TOOLTIP, notStarted: false },
    },
    {
      name: 'no 5-hour window, with a stored pick of it: the plan\'s rings all the same',
      entry: CLAUDE_PLANS.noFiveHour,
      choice: { claude: ['primary', 'secondary'] },
      shown: { captions: ['WEEKLY REMAINING 60%', 'WEEKLY FABLE REMAINING 25%'], timers: ['5d:03:10', '25:00:00'], arcs: 2, tooltip: NO_FIVE_HOUR_TOOLTIP, notStarted: false },
    },
    {
      name: 'only extra usage: its one ring, in money in the tooltip',
      entry: CLAUDE_PLANS.extraOnly,
      choice: {},
      shown: { captions: ['EXTRA USAGE REMAINING 28%'], timers: ['€217.30'], arcs: 1, tooltip: 'Windows:\nExtra usage: €217.30 of €300.00', notStarted: false },
    },
  ])('$name', ({ entry, choice, shown }) => {
    expect(plan(entry, choice)).toEqual(shown);
  });
});

describe('what a screen reader meets', () => {
  const at = (minutes: number) => new Date(PLAN_NOW + minutes * 60_000).toISOString();
  // Drawn as the dashboard draws it, at a moment `secondsLater` after the snapshot's NOW.
  const meet = (key: string, entry: Record<string, unknown>, secondsLater = 0, extra: Record<string, unknown> = {}) => {
    vi.useFakeTimers();
    vi.setSystemTime(PLAN_NOW + secondsLater * 1000);
    try {
      const snapshot = { ...liveSnapshot({ [key]: entry }), ...extra };
      const orbKey = (extra.accounts as { id: string }[] | undefined)?.[0]?.id ?? key;
      const figures = orbProps(orbKey, snapshot, computeCountdowns(snapshot)[orbKey], Date.now());
      const view = render(<OrbGauge variant="dashboard" {...figures} onPopOut={() => {}} onOpenHistory={() => {}} />);
      const meter = view.getByRole('meter');
      return {
        view,
        meter: {
          name: meter.getAttribute('aria-label'),
          now: meter.getAttribute('aria-valuenow'),
          text: meter.getAttribute('aria-valuetext'),
          range: [meter.getAttribute('aria-valuemin'), meter.getAttribute('aria-valuemax')],
        },
      };
    } finally {
      vi.useRealTimers();
    }
  };

  it.each([
    {
      name: 'two rings',
      key: 'claude',
      entry: { rate_limit_pct: 38, resetsAt: at(131), rate_limit_pct_secondary: 20, resetsAt_secondary: at(4 * 1440 + 4 * 60 - 5) },
      meter: { name: 'Claude, 5-hour: 62 % left, resets in 2 h 11 min; weekly: 80 % left, resets in 4 d 3 h', now: '62', text: '62 % left', range: ['0', '100'] },
    },
    {
      name: 'one ring',
      key: 'codex',
      entry: { rate_limit_pct: 26.4, resetsAt: at(45) },
      meter: { name: 'Codex, 5-hour: 74 % left, resets in 45 min', now: '74', text: '74 % left', range: ['0', '100'] },
    },
    {
      name: 'no 5-hour window',
      key: 'claude',
      entry: CLAUDE_PLANS.noFiveHour,
      meter: { name: 'Claude, weekly: 60 % left, resets in 5 d 3 h; Weekly Fable: 25 % left, resets in 1 d 1 h', now: '60', text: '60 % left', range: ['0', '100'] },
    },
    {
      name: 'only extra usage',
      key: 'claude',
      entry: CLAUDE_PLANS.extraOnly,
      meter: { name: 'Claude, Extra usage: 28 % left, €217.30 of €300.00', now: '28', text: '28 % left', range: ['0', '100'] },
    },
    {
      name: 'a window not started',
      key: 'claude',
      entry: { windows: [{ id: 'primary', label: '5-hour', used_pct: 0, resets_at: null }, { id: 'secondary', label: 'Weekly', used_pct: 10, resets_at: at(90) }] },
      meter: { name: 'Claude, 5-hour: not started; weekly: 90 % left, resets in 1 h 30 min', now: '100', text: '100 % left', range: ['0', '100'] },
    },
    {
      name: 'offline',
      key: 'claude',
      entry: { available: false, status: 'Sign in with Claude Code', updated_at: null },
      meter: { name: 'Claude: no figures, Sign in with Claude Code', now: '0', text: 'no figures', range: ['0', '100'] },
    },
  ])('$name: a meter with its value and every ring in its name', ({ key, entry, meter }) => {
    expect(meet(key, entry).meter).toEqual(meter);
  });

  it.each([
    [1_000, '1 min'],
    [59 * 60_000 + 1, '1 h'],
    [131 * 60_000, '2 h 11 min'],
    [1440 * 60_000, '1 d'],
    [(1440 + 61) * 60_000, '1 d 1 h'],
  ])('%i ms read as %s', (ms, words) => {
    expect(resetInWords(ms)).toBe(words);
  });

  it('names its buttons after the orb, an account\'s too', () => {
    const { view } = meet('claude', {}, 0, {
      accounts: [{ id: 'claude:work', provider: 'claude', label: 'Work', rate_limit_pct: 10, resetsAt: at(60), rate_limit_pct_secondary: 30, resetsAt_secondary: at(3000) }],
    });
    expect(view.getAllByRole('button').map((button) => button.getAttribute('aria-label'))).toEqual(['Pop out Claude (Work)', 'Show Claude (Work) history']);
    expect(view.getByRole('meter').getAttribute('aria-label')).toBe('Claude (Work), 5-hour: 90 % left, resets in 1 h; weekly: 70 % left, resets in 2 d 2 h');
  });

  it('reads the countdowns from the meter, which changes by the minute, never from a live region ticking each second', () => {
    const entry = { rate_limit_pct: 38, resetsAt: at(131), rate_limit_pct_secondary: 20, resetsAt_secondary: at(3000) };
    const first = meet('claude', entry, 0);
    const timers = first.view.container.querySelector('.orb-timer-wrapper')!;
    expect([timers.getAttribute('aria-hidden'), timers.textContent]).toEqual(['true', '02:11:0050:00:00']);
    expect(first.view.container.querySelector('[aria-live], [role="status"], [role="timer"], [role="log"]')).toBeNull();
    cleanup();
    // A second later the countdowns have moved; what is read has not.
    const later = meet('claude', entry, 1);
    expect(later.view.container.querySelector('.orb-timer')!.textContent).toBe('02:10:59');
    expect(later.meter.name).toBe(first.meter.name);
  });
});
