import { formatCountdown } from './formatCountdown';
import type { ProviderKey, ProviderUsage, UsageSnapshot } from './snapshot';

/** One orb's countdown texts: its main window's and, with two windows, the second's. */
export interface Countdowns {
  timer: string;
  secondaryTimer?: string;
}

/** The fields of an entry that describe one quota window. */
interface QuotaWindow {
  used: 'rate_limit_pct' | 'rate_limit_pct_secondary';
  resetsAt: 'resetsAt' | 'resetsAt_secondary';
}
const PLAIN: QuotaWindow = { used: 'rate_limit_pct', resetsAt: 'resetsAt' };
const SECONDARY: QuotaWindow = { used: 'rate_limit_pct_secondary', resetsAt: 'resetsAt_secondary' };

/** How one provider's orb is drawn. */
export interface ProviderLook {
  color: string;
  secondaryColor?: string;
  glowColor: string;
  videoFilter: string;
  label: string;
  primaryLabel: string;
  secondaryLabel?: string;
  stackLabels?: boolean; // absent: side by side
}

/** A provider's row: its look, and which snapshot fields feed its orb. */
export interface Provider extends ProviderLook {
  /** The main ring's window first, then the inner ring's, if any. */
  windows: readonly QuotaWindow[];
  /** The entry's `reset_credits` is shown as the resets left. */
  showsResetCredits?: boolean;
  getData(snapshot: UsageSnapshot): { percentage: number; secondaryPercentage?: number };
  getTimers(snapshot: UsageSnapshot): Countdowns;
}

type Row = Omit<Provider, 'getData' | 'getTimers'>;

// Percentages are what remains (100 minus percent used), left unclamped: the orb clamps.
function provider(key: ProviderKey, row: Row): Provider {
  const [main, second] = row.windows;
  const entry = (snapshot: UsageSnapshot): ProviderUsage => snapshot[key];
  const remaining = (usage: ProviderUsage, window: QuotaWindow) => 100 - (usage[window.used] as number);
  return {
    ...row,
    getData(snapshot) {
      const usage = entry(snapshot);
      return second
        ? { percentage: remaining(usage, main), secondaryPercentage: remaining(usage, second) }
        : { percentage: remaining(usage, main) };
    },
    getTimers(snapshot) {
      const usage = entry(snapshot);
      return second
        ? { timer: formatCountdown(usage[main.resetsAt]), secondaryTimer: formatCountdown(usage[second.resetsAt]) }
        : { timer: formatCountdown(usage[main.resetsAt]) };
    },
  };
}

// One table for the dashboard's orbs, the widgets and the gallery.
export const providers: Record<ProviderKey, Provider> = {
  claude: provider('claude', {
    color: '#ff8c00',
    secondaryColor: '#facc15',
    glowColor: 'rgba(255, 85, 0, 0.4)',
    videoFilter: 'none',
    label: 'CLAUDE',
    primaryLabel: 'CLAUDE REMAINING',
    secondaryLabel: 'WEEKLY REMAINING',
    stackLabels: true,
    windows: [PLAIN, SECONDARY],
  }),
  codex: provider('codex', {
    color: '#ef4444',
    glowColor: 'rgba(239, 68, 68, 0.4)',
    videoFilter: 'hue-rotate(320deg) saturate(2) brightness(1.2)',
    label: 'CODEX',
    primaryLabel: 'CODEX REMAINING',
    windows: [PLAIN],
    showsResetCredits: true,
  }),
  // Crossed: the main ring and countdown follow the `_secondary` (Gemini) window,
  // the inner ones the plain (Claude) window.
  antigravity: provider('antigravity', {
    color: '#06b6d4',
    secondaryColor: '#fb923c',
    glowColor: 'rgba(6, 182, 212, 0.4)',
    videoFilter: 'hue-rotate(185deg) saturate(1.8) brightness(1.2)',
    label: 'ANTIGRAVITY',
    primaryLabel: 'GEMINI REMAINING',
    secondaryLabel: 'CLAUDE REMAINING',
    stackLabels: true,
    windows: [SECONDARY, PLAIN],
  }),
};
