import type { OrbGaugeProps } from '../orb/OrbGauge';
import { orbProps } from '../orb/orbProps';
import type { Countdowns } from '../usage/countdowns';
import { PROVIDER_KEYS } from '../usage/providers';
import { DEFAULT_SNAPSHOT, entryOf, type ProviderUsage } from '../usage/snapshot';

/**
 * A provider's orb as the dashboard and the widgets draw it from one served entry
 * (percent used, as the server sends it; Antigravity's main ring is its
 * `_secondary` window), with `overrides` for looks no snapshot gives.
 */
function served(key: string, usage: Partial<ProviderUsage>, countdowns: Countdowns, overrides: Partial<OrbGaugeProps> = {}) {
  const snapshot = { ...DEFAULT_SNAPSHOT, [key]: { ...entryOf(DEFAULT_SNAPSHOT, key), ...usage } };
  return { ...orbProps(key, snapshot, countdowns), ...overrides };
}

const minutesAgo = (minutes: number) => new Date(Date.now() - minutes * 60_000).toISOString();

export interface Look {
  caption: string;
  props: OrbGaugeProps;
}

export const looks: Look[] = [
  {
    caption: 'normal · two rings',
    props: served('claude', { rate_limit_pct: 38, rate_limit_pct_secondary: 19 }, { timer: '02:14:37', secondaryTimer: '3d:04:10' }),
  },
  { caption: 'one ring · credits', props: served('codex', { rate_limit_pct: 26, reset_credits: 2 }, { timer: '04:51:09' }) },
  {
    caption: 'two rings side by side',
    props: served(
      'antigravity',
      { rate_limit_pct_secondary: 12, rate_limit_pct: 55 },
      { timer: '01:02:03', secondaryTimer: '05:47:12' },
      { stackLabels: false },
    ),
  },
  {
    caption: 'critical · low %',
    props: served('claude', { rate_limit_pct: 94, rate_limit_pct_secondary: 30 }, { timer: '01:40:00', secondaryTimer: '2d:11:05' }),
  },
  { caption: 'critical · near reset', props: served('codex', { rate_limit_pct: 45, reset_credits: 1 }, { timer: '00:12:40' }) },
  { caption: 'exhausted', props: served('codex', { rate_limit_pct: 103, reset_credits: 0 }, { timer: '01:41:22' }) },
  {
    caption: 'offline',
    props: served(
      'antigravity',
      { available: false, rate_limit_pct_secondary: 100, rate_limit_pct: 100 },
      { timer: 'READY', secondaryTimer: 'READY' },
    ),
  },
  {
    caption: 'unavailable · status',
    props: served(
      'claude',
      { available: false, status: 'Sign in with Claude Code', updated_at: null, rate_limit_pct: 0, rate_limit_pct_secondary: 0 },
      { timer: 'READY', secondaryTimer: 'READY' },
    ),
  },
  {
    caption: 'stale · last known',
    props: served(
      'codex',
      { rate_limit_pct: 41, stale: true, updated_at: minutesAgo(17), status: 'From the newest Codex session log' },
      { timer: '02:10:00' },
    ),
  },
  {
    caption: 'no caption · READY',
    props: served('codex', { rate_limit_pct: 57.5 }, { timer: 'READY' }, { label: 'OPEN  AI', primaryLabel: undefined }),
  },
  {
    caption: 'weekly not started',
    props: served(
      'claude',
      { rate_limit_pct: 20, rate_limit_pct_secondary: 0 },
      { timer: '03:12:00', secondaryTimer: 'NOT STARTED' },
      { secondaryNotStarted: true },
    ),
  },
  {
    caption: 'over 100 % · days',
    props: served('antigravity', { rate_limit_pct_secondary: -50, rate_limit_pct: 0 }, { timer: '3d:22:05', secondaryTimer: '06:00:00' }),
  },
];

// Figures for the hosted grid, taken in turn by the table's providers.
const HOSTED_FIGURES: { usage: Partial<ProviderUsage>; countdowns: Countdowns }[] = [
  { usage: { rate_limit_pct: 38, rate_limit_pct_secondary: 19, reset_credits: 2 }, countdowns: { timer: '02:14:37', secondaryTimer: '3d:04:10' } },
  { usage: { rate_limit_pct: 92, rate_limit_pct_secondary: 40, reset_credits: 2 }, countdowns: { timer: '04:51:09', secondaryTimer: '6d:01:00' } },
  { usage: { rate_limit_pct: 90, rate_limit_pct_secondary: 30 }, countdowns: { timer: '00:47:12', secondaryTimer: '05:47:12' } },
];

/** Every provider's orb as the dashboard hosts them in its grid. */
export const hosted: OrbGaugeProps[] = PROVIDER_KEYS.map((key, index) => {
  const { usage, countdowns } = HOSTED_FIGURES[index % HOSTED_FIGURES.length];
  const props = served(key, usage, countdowns);
  // An orb with one ring has one countdown.
  return props.secondaryPercentage === undefined ? { ...props, secondaryTimer: undefined } : props;
});
