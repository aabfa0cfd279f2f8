import { useEffect, useRef, useState } from 'preact/hooks';
import { formatCountdown } from '../orb/formatCountdown';
import { formatClockText } from './clockText';
import type { UsageSnapshot } from './usageSnapshot';

export interface Countdowns {
  claude: string;
  claude_secondary: string;
  codex: string;
  antigravity: string;
  antigravity_claude: string;
}

export const INITIAL_COUNTDOWNS: Countdowns = {
  claude: '00:00:00',
  claude_secondary: '00:00:00',
  codex: '00:00:00',
  antigravity: '00:00:00',
  antigravity_claude: '00:00:00',
};

// Antigravity is crossed: its main countdown (the Gemini window) follows the
// _secondary instant, its second one (the Claude window) the plain one.
export function computeCountdowns(snapshot: UsageSnapshot): Countdowns {
  return {
    claude: formatCountdown(snapshot.claude.resetsAt),
    claude_secondary: formatCountdown(snapshot.claude.resetsAt_secondary),
    codex: formatCountdown(snapshot.codex.resetsAt),
    antigravity: formatCountdown(snapshot.antigravity.resetsAt_secondary),
    antigravity_claude: formatCountdown(snapshot.antigravity.resetsAt),
  };
}

/**
 * Countdown texts and the clock text, recomputed once a second. The interval
 * reads the snapshot through a ref, so it is started once and never restarted
 * when a new snapshot arrives.
 */
export function useCountdownTick(snapshot: UsageSnapshot): { countdowns: Countdowns; clockText: string } {
  const snapshotRef = useRef(snapshot);
  snapshotRef.current = snapshot;
  const [countdowns, setCountdowns] = useState<Countdowns>(INITIAL_COUNTDOWNS);
  const [clockText, setClockText] = useState('');

  useEffect(() => {
    const interval = setInterval(() => {
      setCountdowns(computeCountdowns(snapshotRef.current));
      setClockText(formatClockText(new Date()));
    }, 1000);
    return () => clearInterval(interval);
  }, []);

  return { countdowns, clockText };
}
