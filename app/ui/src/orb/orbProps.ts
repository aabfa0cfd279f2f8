import { startCountdowns, type Countdowns } from '../usage/countdowns';
import { paceLine, paceOf } from '../usage/pace';
import { PROVIDER_KEYS, orbOf, ringsOf, type RingChoice } from '../usage/providers';
import type { UsageSnapshot } from '../usage/snapshot';
import { staleAge } from '../usage/staleness';
import type { OrbGaugeProps } from './OrbGauge';

/**
 * An orb as the snapshot and its countdowns give it, the same in the dashboard,
 * a widget and the gallery. `key` is a provider's key or an account's id; an
 * unknown one draws the table's first provider. Only the orb's own entry is
 * read. Properties an orb has no use for stay absent, so the orb's defaults
 * apply; so do the availability marks of an entry that does not carry them.
 * Percentages are what remains (100 minus percent used), left unclamped: the
 * orb clamps.
 */
export function orbProps(
  key: string,
  snapshot: UsageSnapshot,
  countdowns: Countdowns | undefined,
  now: number = Date.now(),
  choice?: RingChoice,
): OrbGaugeProps {
  const orb = orbOf(snapshot, key) ?? orbOf(snapshot, PROVIDER_KEYS[0])!;
  const { color, secondaryColor, glowColor, videoFilter, stackLabels, showsResetCredits } = orb.row;
  const entry = orb.entry ?? { rate_limit_pct: 0, resetsAt: '' };
  const [main, inner] = ringsOf(orb, choice);
  const remaining = (ring: typeof main) => 100 - (ring.figures?.usedPct ?? 0);
  const offline = entry.available === false;
  // Figures the server no longer has cannot be stale: offline says more.
  const stale = !offline && entry.stale === true;
  // Older servers sent a status word ("NORMAL") of their own; a status that says
  // where the figures come from travels with `updated_at`.
  const status = entry.updated_at !== undefined && typeof entry.status === 'string' && entry.status !== '' ? entry.status : undefined;
  const paces = (inner ? [main, inner] : [main]).map((ring) => paceOf(entry, ring.id));
  const line = paceLine(paces, now);
  return {
    color,
    glowColor,
    videoFilter,
    label: orb.label,
    ...(orb.label !== orb.row.label && { appLabel: orb.row.label }),
    percentage: remaining(main),
    primaryLabel: main.wording.caption,
    ...(inner && { secondaryPercentage: remaining(inner), secondaryLabel: inner.wording.caption, secondaryColor, stackLabels }),
    ...(countdowns ?? startCountdowns(inner ? 2 : 1)),
    ...(showsResetCredits && { resetCredits: entry.reset_credits ?? null }),
    offline,
    ...(paces.some((pace) => pace !== null) && { pace: paces }),
    ...(line && { paceLine: line }),
    ...(offline && status && { status }),
    ...(stale && { stale, staleAge: staleAge(entry.updated_at, now) ?? undefined, ...(status && { status }) }),
  };
}
