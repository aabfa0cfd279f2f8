import type { OrbFigures } from '../orb/orbProps';
import { orbProps } from '../orb/orbProps';
import type { Countdowns } from '../usage/countdowns';
import { PROVIDER_KEYS, type ProviderRow } from '../usage/providers';
import { PROVIDER_ROWS } from '../usage/providerTable';
import { DEFAULT_SNAPSHOT, entryOf, type ProviderUsage } from '../usage/snapshot';

/**
 * A provider's orb as the dashboard and the widgets draw it from one served entry
 * (percent used, as the server sends it), with `overrides` for looks no snapshot gives.
 */
function served(key: string, usage: Partial<ProviderUsage>, countdowns: Countdowns, overrides: Partial<OrbFigures> = {}) {
  const snapshot = { ...DEFAULT_SNAPSHOT, [key]: { ...entryOf(DEFAULT_SNAPSHOT, key), ...usage } };
  return { ...orbProps(key, snapshot, countdowns), ...overrides };
}

// The fields the two default ring windows travel in.
const RING_FIELDS: Readonly<Record<string, string>> = { primary: 'rate_limit_pct', secondary: 'rate_limit_pct_secondary' };

/** `row`'s orb with its rings at `used` percent, the main ring's first, whichever windows they show. */
function look(row: ProviderRow, used: number[], countdowns: Countdowns, usage: Partial<ProviderUsage> = {}, overrides: Partial<OrbFigures> = {}) {
  const rings = Object.fromEntries(row.rings.map((id, i) => [RING_FIELDS[id] ?? id, used[i] ?? 0]));
  return served(row.key, { ...rings, ...usage }, countdowns, overrides);
}

// The looks take their providers from the table by what each shows: two rings, or
// one ring with its resets left; the last two-ring row gives a second colour.
const twoRings = PROVIDER_ROWS.filter((row) => row.rings.length === 2);
const oneRing = PROVIDER_ROWS.filter((row) => row.rings.length === 1);
const paired = twoRings[0] ?? PROVIDER_ROWS[0];
const crossed = twoRings[twoRings.length - 1] ?? paired;
const single = oneRing.find((row) => row.showsResetCredits) ?? oneRing[0] ?? PROVIDER_ROWS[0];

const minutesAgo = (minutes: number) => new Date(Date.now() - minutes * 60_000).toISOString();

export interface Look {
  caption: string;
  props: OrbFigures;
}

export const looks: Look[] = [
  { caption: 'normal · two rings', props: look(paired, [38, 19], { timer: '02:14:37', secondaryTimer: '3d:04:10' }) },
  { caption: 'one ring · credits', props: look(single, [26], { timer: '04:51:09' }, { reset_credits: 2 }) },
  {
    caption: 'two rings side by side',
    props: look(crossed, [12, 55], { timer: '01:02:03', secondaryTimer: '05:47:12' }, {}, { stackLabels: false }),
  },
  { caption: 'critical · low %', props: look(paired, [94, 30], { timer: '01:40:00', secondaryTimer: '2d:11:05' }) },
  { caption: 'critical · near reset', props: look(single, [45], { timer: '00:12:40' }, { reset_credits: 1 }) },
  { caption: 'exhausted', props: look(single, [103], { timer: '01:41:22' }, { reset_credits: 0 }) },
  { caption: 'offline', props: look(crossed, [100, 100], { timer: 'READY', secondaryTimer: 'READY' }, { available: false }) },
  {
    caption: 'unavailable · status',
    props: look(paired, [0, 0], { timer: 'READY', secondaryTimer: 'READY' }, { available: false, status: `Sign in with ${paired.name}`, updated_at: null }),
  },
  {
    caption: 'stale · last known',
    props: look(single, [41], { timer: '02:10:00' }, { stale: true, updated_at: minutesAgo(17), status: `Last read from ${single.name}` }),
  },
  { caption: 'no caption · READY', props: look(single, [57.5], { timer: 'READY' }, {}, { label: 'OPEN  AI', primaryLabel: undefined }) },
  {
    caption: 'weekly not started',
    props: look(paired, [20, 0], { timer: '03:12:00', secondaryTimer: 'NOT STARTED' }, {}, { secondaryNotStarted: true }),
  },
  { caption: 'over 100 % · days', props: look(crossed, [-50, 0], { timer: '3d:22:05', secondaryTimer: '06:00:00' }) },
];

// Figures for the hosted grid, taken in turn by the table's providers.
const HOSTED_FIGURES: { usage: Partial<ProviderUsage>; countdowns: Countdowns }[] = [
  { usage: { rate_limit_pct: 38, rate_limit_pct_secondary: 19, reset_credits: 2 }, countdowns: { timer: '02:14:37', secondaryTimer: '3d:04:10' } },
  { usage: { rate_limit_pct: 92, rate_limit_pct_secondary: 40, reset_credits: 2 }, countdowns: { timer: '04:51:09', secondaryTimer: '6d:01:00' } },
  { usage: { rate_limit_pct: 90, rate_limit_pct_secondary: 30 }, countdowns: { timer: '00:47:12', secondaryTimer: '05:47:12' } },
];

/** Every provider's orb as the dashboard hosts them in its grid. */
export const hosted: OrbFigures[] = PROVIDER_KEYS.map((key, index) => {
  const { usage, countdowns } = HOSTED_FIGURES[index % HOSTED_FIGURES.length];
  const props = served(key, usage, countdowns);
  // An orb with one ring has one countdown.
  return props.secondaryPercentage === undefined ? { ...props, secondaryTimer: undefined } : props;
});
