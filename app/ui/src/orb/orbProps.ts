import { startCountdowns, type Countdowns } from '../usage/countdowns';
import { paceLine, paceOf, type PaceLine, type WindowPace } from '../usage/pace';
import {
  PROVIDER_KEYS,
  countdownOf,
  notStarted,
  orbOf,
  otherWindows,
  ringsOf,
  spentText,
  unreadWindowsOf,
  type RingChoice,
  type WindowFigures,
} from '../usage/providers';
import type { UsageSnapshot } from '../usage/snapshot';
import { isStale, staleAge } from '../usage/staleness';
import { orbSpoken } from './spokenText';

/** "From Claude Code, 3 min ago": figures Claude Code handed its status line, and their age. */
function fromClaudeCode(updatedAt: unknown, now: number): string {
  const age = staleAge(updatedAt, now);
  return age === null ? 'From Claude Code' : age === '0 MIN' ? 'From Claude Code, just now' : `From Claude Code, ${age.toLowerCase()} ago`;
}

/** What an orb shows, the same in every variant: `orbProps` gives it from a snapshot. */
export interface OrbFigures {
  color: string;
  glowColor: string;
  timer: string;
  secondaryTimer?: string;
  percentage: number;
  secondaryPercentage?: number;
  secondaryColor?: string;
  label: string;
  /** As a person calls the orb: "Claude", "Claude (Work)". */
  name?: string;
  /** What a screen reader says of the orb: "Claude, 5-hour: 62 % left, resets in 2 h 11 min". */
  spoken?: string;
  /** The application the offline caption asks to open, when the title names more (an account). */
  appLabel?: string;
  primaryLabel?: string;
  secondaryLabel?: string;
  stackLabels?: boolean;
  /** The main ring's window has not started: no arc, no figure, the liquid at rest and dimmed. */
  notStarted?: boolean;
  /** The inner ring's window has not started. */
  secondaryNotStarted?: boolean;
  /** Every window the plan has, the rings' first, one line each, for the orb's tooltip. */
  windowLines?: string[];
  /** Says the server met windows it could not read, for the orb's tooltip. */
  unreadNotice?: string;
  videoFilter?: string;
  offline?: boolean;
  /** What the source says: shown with the offline caption and the stale tag. */
  status?: string;
  /** Where live figures come from when it is not the provider's own service: "From Claude Code, 3 min ago". */
  sourceLine?: string;
  /** The figures are the last ones known, not live. */
  stale?: boolean;
  /** How old stale figures are, e.g. "17 MIN". */
  staleAge?: string;
  /** The figures come from a server that does not name itself as ours (the widget's mark). */
  unverified?: boolean;
  resetCredits?: number | string | null;
  /** Each ring's pace (the main ring's first), null for a ring without one. */
  pace?: readonly (WindowPace | null)[];
  /** The line of pace under the captions. */
  paceLine?: PaceLine;
  /**
   * The host's first figures are not in yet: the clip waits. Starting its decoder (GStreamer,
   * on the page's one thread, with a plugin scan on a first start) would hold back the stream's
   * first snapshot and so the first picture of the orb.
   */
  holdClip?: boolean;
}

/** "Weekly Fable: 80 % left · 2d:03:10", "Credits: 100 % left · NOT STARTED", "Extra usage: €217.30 of €300.00" */
function windowLine(window: WindowFigures): string {
  if (window.money) {
    const reset = typeof window.resetsAt === 'string' && window.resetsAt !== '' ? ` · ${countdownOf(window)}` : '';
    return `${window.label}: ${spentText(window.money)}${reset}`;
  }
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
): OrbFigures {
  const orb = orbOf(snapshot, key) ?? orbOf(snapshot, PROVIDER_KEYS[0])!;
  const { color, secondaryColor, glowColor, videoFilter, stackLabels, showsResetCredits } = orb.row;
  const entry = orb.entry ?? { rate_limit_pct: 0, resetsAt: '' };
  const [main, inner] = ringsOf(orb, choice);
  const remaining = (ring: typeof main) => 100 - (ring.figures?.usedPct ?? 0);
  const listed = [main, inner].flatMap((ring) => ring?.figures ?? []).concat(otherWindows(orb, choice));
  const unread = unreadWindowsOf(orb.entry);
  // A ring whose percentage is missing or not a number (a text, null) has no figure at all.
  const unreadable = !main.figures || (inner !== undefined && !inner.figures);
  const offline = entry.available === false || unreadable;
  // Figures the server no longer has cannot be stale: offline says more.
  const stale = !offline && isStale(entry, now);
  // Older servers sent a status word ("NORMAL") of their own; a status that says
  // where the figures come from travels with `updated_at`.
  const status = entry.updated_at !== undefined && typeof entry.status === 'string' && entry.status !== '' ? entry.status : undefined;
  const paces = (inner ? [main, inner] : [main]).map((ring) => (stale ? null : paceOf(entry, ring.id)));
  const line = paceLine(paces, now);
  return {
    color,
    glowColor,
    videoFilter,
    label: orb.label,
    name: orb.name,
    spoken: offline
      ? `${orb.name}: no figures${status ? `, ${status}` : ''}`
      : `${orbSpoken(orb.name, inner ? [main, inner] : [main], now)}${stale ? ', not live' : ''}`,
    ...(orb.label !== orb.row.label && { appLabel: orb.row.label }),
    percentage: remaining(main),
    primaryLabel: main.wording.caption,
    ...(!offline && notStarted(main.figures) && { notStarted: true }),
    ...(inner && { secondaryPercentage: remaining(inner), secondaryLabel: inner.wording.caption, secondaryColor, stackLabels }),
    ...(inner && !offline && notStarted(inner.figures) && { secondaryNotStarted: true }),
    ...(!offline && listed.length > 0 && { windowLines: listed.map(windowLine) }),
    ...(unread.length > 0 && { unreadNotice: `${orb.name} sent windows this version does not read: ${unread.join(', ')}` }),
    ...(countdowns ?? startCountdowns(inner ? 2 : 1)),
    ...(showsResetCredits && { resetCredits: entry.reset_credits ?? null }),
    offline,
    ...(paces.some((pace) => pace !== null) && { pace: paces }),
    ...(line && { paceLine: line }),
    ...(offline && status && { status }),
    ...(!offline && entry.source === 'statusline' && { sourceLine: fromClaudeCode(entry.updated_at, now) }),
    ...(stale && { stale, staleAge: staleAge(entry.updated_at, now) ?? undefined, ...(status && { status }) }),
  };
}
