// The provider table read against a snapshot: which orbs there are, which
// windows their rings show, and how each window reads. The dashboard, the
// widgets, the alerts, the tray and the gallery all go through here.
import { NOT_STARTED, formatCountdown } from './formatCountdown';
import { PROVIDER_ROWS, type ProviderRow, type WindowWording } from './providerTable';
import { DEFAULT_SNAPSHOT, accountsOf, entryOf, type ProviderUsage, type UsageSnapshot, type WindowEntry } from './snapshot';

export type { ProviderRow, WindowWording };

export const PROVIDER_KEYS: readonly string[] = PROVIDER_ROWS.map((row) => row.key);

export function providerRow(key: string): ProviderRow | undefined {
  return PROVIDER_ROWS.find((row) => row.key === key);
}

/** One orb: a provider's default login, or a further account of it. */
export interface Orb {
  /** The provider's key, or the account's id ("claude:work"). */
  key: string;
  row: ProviderRow;
  /** The orb's title. */
  label: string;
  /** As a person calls it in a sentence. */
  name: string;
  /** Its figures; undefined before the snapshot carries them. */
  entry: ProviderUsage | undefined;
  /** A further account's own label, as the accounts file writes it ("Work"). */
  accountLabel?: string;
}

const defaultOrb = (row: ProviderRow, snapshot: UsageSnapshot): Orb => ({
  key: row.key,
  row,
  label: row.label,
  name: row.name,
  entry: entryOf(snapshot, row.key),
});

/** Every orb the snapshot calls for: the table's providers in order, then the further accounts. */
export function orbsOf(snapshot: UsageSnapshot): Orb[] {
  const orbs = PROVIDER_ROWS.map((row) => defaultOrb(row, snapshot));
  for (const account of accountsOf(snapshot)) {
    const row = providerRow(account.provider);
    if (!row) continue;
    orbs.push({
      key: account.id,
      row,
      label: `${row.label} · ${account.label.toUpperCase()}`,
      name: `${row.name} (${account.label})`,
      entry: account,
      accountLabel: account.label,
    });
  }
  return orbs;
}

/** The orb with this key, or undefined when neither the table nor the snapshot has it. */
export function orbOf(snapshot: UsageSnapshot, key: string): Orb | undefined {
  const row = providerRow(key);
  if (row) return defaultOrb(row, snapshot);
  return orbsOf(snapshot).find((orb) => orb.key === key);
}

/** An account's id as the server makes it: "<provider>:<label in lower case, spaces as ->". */
export const accountId = (provider: string, label: string) => `${provider}:${label.toLowerCase().replaceAll(' ', '-')}`;

/**
 * What a window shows for one orb until the first message: the start snapshot,
 * and for a further account (which it does not list) the account with its
 * provider's start figures, titled by `label` when that is the label the key
 * was made from, else by the key itself.
 */
export function startSnapshotFor(key: string, label?: string | null): UsageSnapshot {
  const split = key.indexOf(':');
  const provider = key.slice(0, split);
  const start = entryOf(DEFAULT_SNAPSHOT, provider);
  if (split < 1 || !start) return DEFAULT_SNAPSHOT;
  const title = label && accountId(provider, label) === key ? label : key.slice(split + 1);
  return { ...DEFAULT_SNAPSHOT, accounts: [{ ...start, id: key, provider, label: title }] };
}

/** One window's figures. */
export interface WindowFigures {
  id: string;
  label: string;
  usedPct: number;
  /** ISO 8601, '' when an older server gives none, null while the window has not started. */
  resetsAt: string | null;
  lengthSeconds: number | null;
  /** What was spent of a window counted in money (extra usage), where the server says. */
  money?: Money;
}

/** Amounts in the currency's major units; null where unknown. */
export interface Money {
  spent: number | null;
  limit: number | null;
  currency: string | null;
}

const isFiniteNumber = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);

// The two ring windows also travel as flat fields, all an older server sends.
const FLAT_FIELDS = {
  primary: { used: 'rate_limit_pct', resetsAt: 'resetsAt' },
  secondary: { used: 'rate_limit_pct_secondary', resetsAt: 'resetsAt_secondary' },
} as const;

function flatWindows(entry: ProviderUsage): WindowFigures[] {
  const found: WindowFigures[] = [];
  for (const [id, fields] of Object.entries(FLAT_FIELDS)) {
    const used = entry[fields.used];
    if (!isFiniteNumber(used)) continue;
    const resetsAt = entry[fields.resetsAt];
    found.push({ id, label: id, usedPct: used, resetsAt: typeof resetsAt === 'string' ? resetsAt : '', lengthSeconds: null });
  }
  return found;
}

/** Every window of an entry: its `windows` list where it has one, else the flat fields. Malformed windows are left out. */
export function windowsOf(entry: ProviderUsage | undefined): WindowFigures[] {
  if (!entry) return [];
  if (!Array.isArray(entry.windows)) return flatWindows(entry);
  return entry.windows.flatMap((window): WindowFigures[] => {
    if (typeof window !== 'object' || window === null || typeof window.id !== 'string' || !isFiniteNumber(window.used_pct)) return [];
    const money = moneyOf(window);
    return [
      {
        id: window.id,
        label: typeof window.label === 'string' && window.label !== '' ? window.label : window.id,
        usedPct: window.used_pct,
        resetsAt: typeof window.resets_at === 'string' && window.resets_at !== '' ? window.resets_at : null,
        lengthSeconds: isFiniteNumber(window.length_seconds) ? window.length_seconds : null,
        ...(money && { money }),
      },
    ];
  });
}

function moneyOf(window: WindowEntry): Money | undefined {
  const spent = isFiniteNumber(window.spent) ? window.spent : null;
  const limit = isFiniteNumber(window.limit) ? window.limit : null;
  const currency = typeof window.currency === 'string' && /^[A-Za-z]{3}$/.test(window.currency) ? window.currency.toUpperCase() : null;
  return spent === null && limit === null ? undefined : { spent, limit, currency };
}

/** "€217.30"; an amount in a currency nobody named has no sign. */
export function moneyText(amount: number, currency: string | null): string {
  if (currency === null) return amount.toFixed(2);
  try {
    return new Intl.NumberFormat('en', { style: 'currency', currency }).format(amount);
  } catch {
    return `${amount.toFixed(2)} ${currency}`;
  }
}

/** "€217.30 of €300.00", "€217.30 spent", "€300.00 limit". */
export function spentText({ spent, limit, currency }: Money): string {
  if (spent !== null && limit !== null) return `${moneyText(spent, currency)} of ${moneyText(limit, currency)}`;
  return spent !== null ? `${moneyText(spent, currency)} spent` : `${moneyText(limit!, currency)} limit`;
}

/** The names of the window-like entries the server could not place. */
export function unreadWindowsOf(entry: ProviderUsage | undefined): string[] {
  const unknown = entry?.unknown;
  return Array.isArray(unknown) ? unknown.filter((name): name is string => typeof name === 'string' && name !== '') : [];
}

/** The person's pick of ring windows, per provider key: the main ring's id first. */
export type RingChoice = Readonly<Record<string, unknown>>;

/** A stored pick as the rings read it: anything but an object is no pick. */
export function ringChoiceOf(stored: unknown): RingChoice {
  return typeof stored === 'object' && stored !== null && !Array.isArray(stored) ? (stored as RingChoice) : {};
}

/** One or two distinct ids, each of a window the entry reports. */
function validRings(ids: unknown, reported: ReadonlySet<string>): ids is string[] {
  return (
    Array.isArray(ids) &&
    ids.length >= 1 &&
    ids.length <= 2 &&
    ids.every((id) => typeof id === 'string' && reported.has(id)) &&
    new Set(ids).size === ids.length
  );
}

/** What an older server's rings were, and what the server still sends where the plan has the usual windows. */
const USUAL_RINGS = ['primary', 'secondary'];

/**
 * The rings the plan calls for: the server's `rings` where they name other windows
 * than the usual pair, else the row's own, which show the usual windows in its way
 * (Antigravity's Gemini pool first, Codex on one ring). A ring whose window is
 * missing or unreadable has no figures.
 */
function planRings(orb: Orb, reported: ReadonlySet<string>): readonly string[] {
  const rings = orb.entry?.rings;
  const usual = Array.isArray(rings) && rings.length === USUAL_RINGS.length && rings.every((id, i) => id === USUAL_RINGS[i]);
  return validRings(rings, reported) && !usual ? rings : orb.row.rings;
}

/**
 * The window ids an orb's rings show: the person's pick for its provider when
 * it names one or two windows the entry reports, else the plan's.
 */
export function ringIds(orb: Orb, choice: RingChoice = {}): readonly string[] {
  const reported = new Set(windowsOf(orb.entry).map((window) => window.id));
  const picked = choice[orb.row.key];
  return validRings(picked, reported) ? picked : planRings(orb, reported);
}

// The row words some windows by their length; a window of another length under the same id
// (a Codex plan whose only window is 30 days long) reads by the server's label instead.
const WORDED_LENGTHS: Readonly<Record<string, number>> = { '5-hour': 18_000, weekly: 604_800 };

/** How a window reads: the row's own wording, or one made from the server's label. */
export function wordingOf(row: ProviderRow, window: { id: string; label?: string; lengthSeconds?: number | null }): WindowWording {
  const known = row.windows[window.id];
  const wordedLength = known && WORDED_LENGTHS[known.short.toLowerCase()];
  const otherLength = typeof window.lengthSeconds === 'number' && wordedLength !== undefined && window.lengthSeconds !== wordedLength;
  if (known && !(otherLength && window.label)) return known;
  const label = window.label || window.id;
  return { caption: `${label.toUpperCase()} REMAINING`, short: label, place: `the ${label} window` };
}

/** A ring: its window's id and wording, and its figures when the entry has them. */
export interface Ring {
  id: string;
  wording: WindowWording;
  figures: WindowFigures | undefined;
}

export function ringsOf(orb: Orb, choice?: RingChoice): Ring[] {
  const windows = windowsOf(orb.entry);
  return ringIds(orb, choice).map((id) => {
    const figures = windows.find((window) => window.id === id);
    return { id, wording: wordingOf(orb.row, figures ?? { id }), figures };
  });
}

/** The windows an orb reports beyond its rings. */
export function otherWindows(orb: Orb, choice?: RingChoice): WindowFigures[] {
  const rings = new Set(ringIds(orb, choice));
  return windowsOf(orb.entry).filter((window) => !rings.has(window.id));
}

/** One orb's countdown texts: its main ring's and, with two rings, the inner one's. */
export interface Countdowns {
  timer: string;
  secondaryTimer?: string;
}

/**
 * A window the service lists without a reset instant has not started. One counted
 * in money (extra usage) has no reset of its own: it has started once it is listed.
 */
export function notStarted(figures: WindowFigures | undefined): boolean {
  return figures?.resetsAt === null && !figures.money;
}

/** The countdown a window reads now; a window counted in money without a reset reads what was spent. */
export function countdownOf(figures: WindowFigures | undefined): string {
  if (figures?.money && figures.resetsAt === null) {
    const { spent, currency } = figures.money;
    return spent === null ? '' : moneyText(spent, currency);
  }
  return notStarted(figures) ? NOT_STARTED : formatCountdown(figures?.resetsAt);
}

export function countdownsOf(orb: Orb, choice?: RingChoice): Countdowns {
  const [main, inner] = ringsOf(orb, choice);
  const timer = countdownOf(main.figures);
  return inner ? { timer, secondaryTimer: countdownOf(inner.figures) } : { timer };
}
