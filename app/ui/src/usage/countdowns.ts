import { useEffect, useRef, useState } from 'preact/hooks';
import { providers, type Countdowns } from './providers';
import { PROVIDER_KEYS, type ProviderKey, type UsageSnapshot } from './snapshot';

export type { Countdowns };
export type CountdownTable = Record<ProviderKey, Countdowns>;

/** What every countdown reads until the first tick (not an expired quota, which reads READY). */
export const BEFORE_FIRST_TICK = '00:00:00';

/** The dashboard's countdowns before the first tick: one per window a provider has. */
export const START_COUNTDOWNS: CountdownTable = {
  claude: { timer: BEFORE_FIRST_TICK, secondaryTimer: BEFORE_FIRST_TICK },
  codex: { timer: BEFORE_FIRST_TICK },
  antigravity: { timer: BEFORE_FIRST_TICK, secondaryTimer: BEFORE_FIRST_TICK },
};

/** Every provider's countdowns at this moment, all at once. */
export function computeCountdowns(snapshot: UsageSnapshot): CountdownTable {
  return Object.fromEntries(PROVIDER_KEYS.map((key) => [key, providers[key].getTimers(snapshot)])) as CountdownTable;
}

export const TICK_MS = 1000;

/** What the tick needs of the document: whether it is shown, and word when that changes. */
export type TickPage = Pick<Document, 'visibilityState' | 'addEventListener' | 'removeEventListener'>;

/**
 * Calls `tick` once a second while the page is shown, the first time one second
 * after start. A hidden page is not woken at all; when it is shown again, `tick`
 * runs at once (no stale countdown appears) and then once a second. Returns the
 * stop function.
 */
export function startSecondTick(tick: () => void, page: TickPage = document): () => void {
  let interval: ReturnType<typeof setInterval> | undefined;
  const run = () => {
    interval = setInterval(tick, TICK_MS);
  };
  const onVisibility = () => {
    clearInterval(interval);
    interval = undefined;
    if (page.visibilityState === 'hidden') return;
    tick();
    run();
  };
  if (page.visibilityState !== 'hidden') run();
  page.addEventListener('visibilitychange', onVisibility);
  return () => {
    clearInterval(interval);
    page.removeEventListener('visibilitychange', onVisibility);
  };
}

/**
 * `compute` applied to the snapshot on every tick of `startSecondTick`; `start`
 * until the first. The tick reads the snapshot through a ref, so it is started
 * once and never restarted when a new snapshot arrives.
 */
export function useSecondTick<T>(snapshot: UsageSnapshot, compute: (snapshot: UsageSnapshot) => T, start: T): T {
  const snapshotRef = useRef(snapshot);
  snapshotRef.current = snapshot;
  const [value, setValue] = useState<T>(start);

  useEffect(() => startSecondTick(() => setValue(compute(snapshotRef.current))), []);

  return value;
}
