import { useEffect, useRef, useState } from 'preact/hooks';
import { countdownsOf, orbsOf, type Countdowns, type RingChoice } from './providers';
import type { UsageSnapshot } from './snapshot';

export type { Countdowns };
/** Countdowns by orb key. */
export type CountdownTable = Readonly<Record<string, Countdowns>>;

/** What every countdown reads until the first tick (not an expired quota, which reads READY). */
export const BEFORE_FIRST_TICK = '00:00:00';

/** An orb's countdowns before the first tick: one per ring. */
export function startCountdowns(rings: number): Countdowns {
  return rings > 1 ? { timer: BEFORE_FIRST_TICK, secondaryTimer: BEFORE_FIRST_TICK } : { timer: BEFORE_FIRST_TICK };
}

/** Every orb's countdowns at this moment, all at once. */
export function computeCountdowns(snapshot: UsageSnapshot, choice?: RingChoice): CountdownTable {
  return Object.fromEntries(orbsOf(snapshot).map((orb) => [orb.key, countdownsOf(orb, choice)]));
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
