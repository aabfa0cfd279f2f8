import type { ProviderKey, UsageSnapshot } from '../dashboard/usageSnapshot';
import { formatCountdown } from './formatCountdown';

export interface Countdowns {
  timer: string;
  secondaryTimer?: string;
}

/** How one provider is drawn, and which snapshot fields feed its orb. */
export interface Provider {
  color: string;
  secondaryColor?: string;
  glowColor: string;
  videoFilter: string;
  label: string;
  primaryLabel: string;
  secondaryLabel?: string;
  stackLabels?: boolean;  // absent: side by side
  getData(snapshot: UsageSnapshot): { percentage: number; secondaryPercentage?: number };
  getTimers(snapshot: UsageSnapshot): Countdowns;
}

// One table for the dashboard's orbs and the widgets. Antigravity is crossed: its
// main ring and countdown follow the `_secondary` (Gemini) window.
export const providers: Record<ProviderKey, Provider> = {
  claude: {
    color: '#ff8c00',
    secondaryColor: '#facc15',
    glowColor: 'rgba(255, 85, 0, 0.4)',
    videoFilter: 'none',
    label: 'CLAUDE',
    primaryLabel: 'CLAUDE REMAINING',
    secondaryLabel: 'WEEKLY REMAINING',
    stackLabels: true,
    getData: ({ claude }) => ({
      percentage: 100 - claude.rate_limit_pct,
      secondaryPercentage: 100 - claude.rate_limit_pct_secondary,
    }),
    getTimers: ({ claude }) => ({
      timer: formatCountdown(claude.resetsAt),
      secondaryTimer: formatCountdown(claude.resetsAt_secondary),
    }),
  },
  codex: {
    color: '#ef4444',
    glowColor: 'rgba(239, 68, 68, 0.4)',
    videoFilter: 'hue-rotate(320deg) saturate(2) brightness(1.2)',
    label: 'CODEX',
    primaryLabel: 'CODEX REMAINING',
    getData: ({ codex }) => ({ percentage: 100 - codex.rate_limit_pct }),
    getTimers: ({ codex }) => ({ timer: formatCountdown(codex.resetsAt) }),
  },
  antigravity: {
    color: '#06b6d4',
    secondaryColor: '#fb923c',
    glowColor: 'rgba(6, 182, 212, 0.4)',
    videoFilter: 'hue-rotate(185deg) saturate(1.8) brightness(1.2)',
    label: 'ANTIGRAVITY',
    primaryLabel: 'GEMINI REMAINING',
    secondaryLabel: 'CLAUDE REMAINING',
    stackLabels: true,
    getData: ({ antigravity }) => ({
      percentage: 100 - antigravity.rate_limit_pct_secondary,
      secondaryPercentage: 100 - antigravity.rate_limit_pct,
    }),
    getTimers: ({ antigravity }) => ({
      timer: formatCountdown(antigravity.resetsAt_secondary),
      secondaryTimer: formatCountdown(antigravity.resetsAt),
    }),
  },
};

/** The look of a provider's orb: its table row without the snapshot readers. */
export function providerLook(key: ProviderKey) {
  const { getData: _data, getTimers: _timers, ...look } = providers[key];
  return look;
}
