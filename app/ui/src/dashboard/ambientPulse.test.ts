import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { startAmbientPulse } from './ambientPulse';

const MINUTE = 60_000;
const KEYS = () => ['claude', 'codex', 'antigravity'];

/** A random source that returns the given values in turn. */
const sequence = (...values: number[]) => {
  let i = 0;
  return () => values[i++ % values.length];
};

/** A small deterministic generator (mulberry32) for long runs. */
function seeded(seed: number) {
  return () => {
    seed = (seed + 0x6d2b79f5) | 0;
    let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

describe('ambient pulse scheduler', () => {
  let events: { at: number; selection: string | null }[];
  const record = (selection: string | null) => events.push({ at: Date.now(), selection });

  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(0);
    events = [];
  });
  afterEach(() => vi.useRealTimers());

  it.each([
    // wait r, pick r, hold r → wait, picked provider, hold
    [0, 0, 0, 20 * MINUTE, 'claude', 8000],
    [0.5, 0.5, 0.5, 30 * MINUTE, 'codex', 11_500],
    [0.75, 0.75, 0.75, 35 * MINUTE, 'antigravity', 13_250],
  ] as const)('r = %s/%s/%s waits %i ms, pulses %s for %i ms', (waitR, pickR, holdR, wait, provider, hold) => {
    startAmbientPulse(record, KEYS, sequence(waitR, pickR, holdR));
    vi.advanceTimersByTime(wait - 1);
    expect(events).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(events).toEqual([{ at: wait, selection: provider }]);
    vi.advanceTimersByTime(hold - 1);
    expect(events).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(events[1]).toEqual({ at: wait + hold, selection: null });
  });

  it('leaves the last pick out of the candidates', () => {
    // Second pick with r = 0 would be claude again; the candidates are then codex, antigravity.
    startAmbientPulse(record, KEYS, sequence(0, 0, 0));
    vi.advanceTimersByTime(3 * (20 * MINUTE + 8000));
    expect(events.filter((e) => e.selection).map((e) => e.selection)).toEqual(['claude', 'codex', 'claude']);
  });

  it('over many pulses: one at a time, never the same twice in a row, within the time windows', () => {
    startAmbientPulse(record, KEYS, seeded(7));
    vi.advanceTimersByTime(300 * 40 * MINUTE);
    expect(events.length).toBeGreaterThan(500);

    let previousEnd = 0;
    let previousPick: string | null = null;
    for (let i = 0; i < events.length - 1; i += 2) {
      const start = events[i];
      const end = events[i + 1];
      expect(start.selection).not.toBeNull();
      expect(start.selection).not.toBe(previousPick);
      expect(end.selection).toBeNull();
      expect(start.at - previousEnd).toBeGreaterThanOrEqual(20 * MINUTE);
      expect(start.at - previousEnd).toBeLessThanOrEqual(40 * MINUTE);
      expect(end.at - start.at).toBeGreaterThanOrEqual(8000);
      expect(end.at - start.at).toBeLessThanOrEqual(15_000);
      previousPick = start.selection;
      previousEnd = end.at;
    }
    const picked = new Set(events.map((e) => e.selection));
    expect(picked).toEqual(new Set(['claude', 'codex', 'antigravity', null]));
  });

  it.each([
    ['while waiting', 10 * MINUTE],
    ['while a pulse is held', 20 * MINUTE + 1000],
  ])('cancel %s stops everything', (_case, cancelAt) => {
    const cancel = startAmbientPulse(record, KEYS, sequence(0));
    vi.advanceTimersByTime(cancelAt);
    const before = events.length;
    cancel();
    vi.advanceTimersByTime(10 * 40 * MINUTE);
    expect(events).toHaveLength(before);
    expect(vi.getTimerCount()).toBe(0);
  });
});
