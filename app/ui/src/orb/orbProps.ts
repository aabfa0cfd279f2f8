import { startCountdowns, type Countdowns } from '../usage/countdowns';
import { paceLine, paceOf } from '../usage/pace';
import { PROVIDER_KEYS, countdownOf, orbOf, otherWindows, ringsOf, type RingChoice, type WindowFigures } from '../usage/providers';
import type { UsageSnapshot } from '../usage/snapshot';
import { staleAge } from '../usage/staleness';
import type { OrbGaugeProps } from './OrbGauge';

/** "Opus weekly: 80 % left · 2d:03:10", "Credits: 100 % left · NOT STARTED" */
function otherWindowLine(window: WindowFigures): string {
  const left = Math.max(0, Math.floor(100 - window.usedPct));
  const reset = window.resetsAt === '' ? '' : ` · ${countdownOf(window)}`;
  return `${window.label}: ${left} % left${reset}`;
}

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
  // The server lists a window that has not started with a null reset instant.
  const notStarted = (ring: typeof main) => ring.figures?.resetsAt === null;
  const others = otherWindows(orb, choice);
  // A ring whose percentage is missing or not a number (a text, null) has no figure at all.
  const unreadable = !main.figures || (inner !== undefined && !inner.figures);
  const offline = entry.available === false || unreadable;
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
    ...(!offline && notStarted(main) && { notStarted: true }),
    ...(inner && { secondaryPercentage: remaining(inner), secondaryLabel: inner.wording.caption, secondaryColor, stackLabels }),
    ...(inner && !offline && notStarted(inner) && { secondaryNotStarted: true }),
    ...(!offline && others.length > 0 && { otherWindows: others.map(otherWindowLine) }),
    ...(countdowns ?? startCountdowns(inner ? 2 : 1)),
    ...(showsResetCredits && { resetCredits: entry.reset_credits ?? null }),
    offline,
    ...(paces.some((pace) => pace !== null) && { pace: paces }),
    ...(line && { paceLine: line }),
    ...(offline && status && { status }),
    ...(stale && { stale, staleAge: staleAge(entry.updated_at, now) ?? undefined, ...(status && { status }) }),
  };
}
