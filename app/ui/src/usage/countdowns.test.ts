import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { startSecondTick, type TickPage } from './countdowns';

/** A page whose visibility the test sets, announcing each change as a browser does. */
class FakePage extends EventTarget {
  visibilityState: DocumentVisibilityState = 'visible';
  show(state: DocumentVisibilityState) {
    this.visibilityState = state;
    this.dispatchEvent(new Event('visibilitychange'));
  }
}

describe('startSecondTick', () => {
  let page: FakePage;
  const tick = vi.fn();
  beforeEach(() => {
    vi.useFakeTimers();
    page = new FakePage();
    tick.mockClear();
  });
  afterEach(() => vi.useRealTimers());

  const start = () => startSecondTick(tick, page as unknown as TickPage);
  const ticksAfter = (ms: number) => {
    tick.mockClear();
    vi.advanceTimersByTime(ms);
    return tick.mock.calls.length;
  };

  it('ticks once a second while shown, never while hidden, and at once when shown again', () => {
    start();
    expect(ticksAfter(999)).toBe(0);
    expect(ticksAfter(1)).toBe(1);
    expect(ticksAfter(3000)).toBe(3);

    page.show('hidden');
    expect(ticksAfter(60_000)).toBe(0);
    expect(vi.getTimerCount()).toBe(0);

    tick.mockClear();
    page.show('visible');
    expect(tick).toHaveBeenCalledTimes(1);
    expect(ticksAfter(999)).toBe(0);
    expect(ticksAfter(1)).toBe(1);
  });

  it('started in a hidden page, waits for it to be shown', () => {
    page.visibilityState = 'hidden';
    start();
    expect(ticksAfter(10_000)).toBe(0);
    page.show('visible');
    expect(tick).toHaveBeenCalledTimes(1);
    expect(ticksAfter(2000)).toBe(2);
  });

  it('once stopped, neither the clock nor a change of visibility ticks it', () => {
    const stop = start();
    stop();
    page.show('hidden');
    page.show('visible');
    expect(ticksAfter(5000)).toBe(0);
    expect(vi.getTimerCount()).toBe(0);
  });
});
