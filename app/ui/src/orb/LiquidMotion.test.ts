import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { LiquidMotion } from './LiquidMotion';

const SECOND = 1000;
const MINUTE = 60 * SECOND;

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('target speed', () => {
  it('starts at the speed factor only when critical', () => {
    const calm = new LiquidMotion(false);
    const critical = new LiquidMotion(true);
    expect(calm.target).toBe(0);
    expect(critical.target).toBe(critical.speedFactor);
    expect(critical.current).toBe(critical.speedFactor);
    expect(critical.speedFactor).toBeGreaterThanOrEqual(0.8);
    expect(critical.speedFactor).toBeLessThan(1.2);
  });

  it('keeps moving for 20 s after the pointer leaves', () => {
    const motion = new LiquidMotion(false);
    motion.pointerEnter();
    motion.pointerLeave();
    expect(motion.target).toBe(motion.speedFactor);
    vi.advanceTimersByTime(20 * SECOND - 1);
    expect(motion.target).toBe(motion.speedFactor);
    vi.advanceTimersByTime(1);
    expect(motion.target).toBe(0);
  });

  it('returning within the 20 s cancels the linger', () => {
    const motion = new LiquidMotion(false);
    motion.pointerEnter();
    motion.pointerLeave();
    vi.advanceTimersByTime(15 * SECOND);
    motion.pointerEnter();
    vi.advanceTimersByTime(60 * SECOND);
    expect(motion.target).toBe(motion.speedFactor);
    // a quick pass over the gauge restarts the 20 s instead of keeping the first deadline
    motion.pointerLeave();
    vi.advanceTimersByTime(15 * SECOND);
    motion.pointerEnter();
    motion.pointerLeave();
    vi.advanceTimersByTime(20 * SECOND - 1);
    expect(motion.target).toBe(motion.speedFactor);
    vi.advanceTimersByTime(1);
    expect(motion.target).toBe(0);
  });

  it('a recomputation during the linger already sees the pointer gone', () => {
    const motion = new LiquidMotion(true);
    motion.pointerEnter();
    motion.pointerLeave();
    motion.setCritical(false);
    expect(motion.target).toBe(0);
  });

  it('a boost lasts 30 s and a second boost restarts it', () => {
    const motion = new LiquidMotion(false);
    motion.boost();
    vi.advanceTimersByTime(20 * SECOND);
    motion.boost();
    vi.advanceTimersByTime(30 * SECOND - 1);
    expect(motion.target).toBe(motion.speedFactor);
    vi.advanceTimersByTime(1);
    expect(motion.target).toBe(0);
  });

  it('follows critical and ambient changes', () => {
    const motion = new LiquidMotion(false);
    motion.setAmbient(true);
    expect(motion.target).toBe(motion.speedFactor);
    motion.setAmbient(false);
    expect(motion.target).toBe(0);
    motion.setCritical(true);
    expect(motion.target).toBe(motion.speedFactor);
  });
});

describe('widget pulses', () => {
  /** Times (ms from start) at which the target rises from 0, over the given span. */
  function pulseStarts(motion: LiquidMotion, spanMs: number): number[] {
    const starts: number[] = [];
    const begin = Date.now();
    let wasActive = false;
    while (Date.now() - begin < spanMs) {
      vi.advanceTimersToNextTimer();
      const active = motion.target > 0;
      if (active && !wasActive) starts.push(Date.now() - begin);
      wasActive = active;
    }
    return starts;
  }

  it('begin 20 to 40 minutes apart and last 8 to 15 s', () => {
    const motion = new LiquidMotion(false);
    motion.startPulses();
    const starts = pulseStarts(motion, 10 * 60 * MINUTE);
    expect(starts.length).toBeGreaterThanOrEqual(15);
    const gaps = starts.map((start, i) => start - (i === 0 ? 0 : starts[i - 1]));
    for (const gap of gaps) {
      expect(gap).toBeGreaterThanOrEqual(20 * MINUTE);
      expect(gap).toBeLessThan(40 * MINUTE);
    }
  });

  it('uses the drawn numbers for the wait and the length', () => {
    vi.spyOn(Math, 'random').mockReturnValue(0.5);
    const motion = new LiquidMotion(false);
    motion.startPulses();
    vi.advanceTimersByTime(30 * MINUTE - 1);
    expect(motion.target).toBe(0);
    vi.advanceTimersByTime(1);
    expect(motion.target).toBe(1);
    vi.advanceTimersByTime(11.5 * SECOND - 1);
    expect(motion.target).toBe(1);
    vi.advanceTimersByTime(1);
    expect(motion.target).toBe(0);
  });

  it('a pulse replaces a running boost', () => {
    vi.spyOn(Math, 'random').mockReturnValue(0);
    const motion = new LiquidMotion(false);
    motion.startPulses();
    vi.advanceTimersByTime(20 * MINUTE - 10 * SECOND);
    motion.boost();
    vi.advanceTimersByTime(10 * SECOND + 8 * SECOND);
    expect(motion.target).toBe(0);
  });
});

function fakeVideo(duration: number) {
  const writes: number[] = [];
  let time = 0;
  const video = {
    duration,
    get currentTime() {
      return time;
    },
    set currentTime(value: number) {
      time = value;
      writes.push(value);
    },
  };
  return { video, writes };
}

describe('frame loop', () => {
  it('an idle gauge never sets the current time after its start position', () => {
    const { video, writes } = fakeVideo(20);
    const motion = new LiquidMotion(false);
    motion.startFrames(() => video);
    expect(writes).toHaveLength(1);
    expect(writes[0]).toBeGreaterThanOrEqual(0);
    expect(writes[0]).toBeLessThan(20);

    vi.advanceTimersByTime(60 * SECOND);
    expect(writes).toHaveLength(1);

    motion.pointerEnter();
    vi.advanceTimersByTime(SECOND);
    expect(writes.length).toBeGreaterThan(5);
    motion.dispose();
  });

  it('plays at the speed factor once eased in and eases to a stop', () => {
    const { video, writes } = fakeVideo(1000);
    const motion = new LiquidMotion(false);
    motion.startFrames(() => video);
    motion.boost();
    vi.advanceTimersByTime(10 * SECOND);
    const before = video.currentTime;
    vi.advanceTimersByTime(10 * SECOND);
    expect(video.currentTime - before).toBeCloseTo(10 * motion.speedFactor, 1);

    vi.advanceTimersByTime(20 * SECOND);
    const settled = writes.length;
    vi.advanceTimersByTime(10 * SECOND);
    expect(writes.length).toBe(settled);
    expect(motion.current).toBeLessThanOrEqual(0.01);
    motion.dispose();
  });

  it('a gauge at rest asks for no frames: moving starts the loop, standing still ends it', () => {
    const { video } = fakeVideo(20);
    const motion = new LiquidMotion(false);
    motion.startFrames(() => video);
    expect(vi.getTimerCount()).toBe(0);

    motion.boost(SECOND);
    expect(vi.getTimerCount()).toBe(2); // the boost and the frame request
    vi.advanceTimersByTime(SECOND + 10 * SECOND);
    expect(motion.current).toBeLessThanOrEqual(0.01);
    expect(vi.getTimerCount()).toBe(0);

    // After a long rest the first frame counts no elapsed time: the picture does not jump.
    vi.advanceTimersByTime(60 * SECOND);
    const resting = video.currentTime;
    motion.pointerEnter();
    vi.advanceTimersByTime(20);
    expect(Math.abs(video.currentTime - resting)).toBeLessThan(0.01);
    motion.dispose();
  });

  it('nobody looking: a critical liquid eases to a stop and its loop ends; a look moves it on from there', () => {
    vi.spyOn(Math, 'random').mockReturnValue(0.1); // starts at 2 s: no wrap in this test
    const { video } = fakeVideo(20);
    const motion = new LiquidMotion(true);
    const loop: boolean[] = [];
    motion.onLoop = (running) => loop.push(running);
    motion.startFrames(() => video);
    vi.advanceTimersByTime(SECOND);
    const before = video.currentTime;
    vi.advanceTimersByTime(SECOND);
    expect(video.currentTime).not.toBe(before);

    motion.setFree(false);
    motion.boost();
    motion.pointerEnter();
    expect(motion.target).toBe(0);
    vi.advanceTimersByTime(10 * SECOND);
    expect(loop).toEqual([true, false]);
    const rested = video.currentTime;
    vi.advanceTimersByTime(60 * SECOND);
    expect(video.currentTime).toBe(rested);

    motion.setFree(true);
    expect(loop).toEqual([true, false, true]);
    vi.advanceTimersByTime(2 * SECOND);
    expect(video.currentTime).toBeGreaterThan(rested);
    expect(video.currentTime - rested).toBeLessThan(2 * motion.speedFactor);
    motion.dispose();
  });

  it('seeks once per clip picture passed, not on every screen frame', () => {
    const { video, writes } = fakeVideo(1000);
    const motion = new LiquidMotion(true);
    motion.startFrames(() => video);
    const start = video.currentTime;
    writes.length = 0;
    vi.advanceTimersByTime(10 * SECOND);
    const pictures = (video.currentTime - start) * 24;
    expect(video.currentTime - start).toBeCloseTo(10 * motion.speedFactor, 0);
    expect(writes.length).toBeGreaterThan(pictures - 2);
    expect(writes.length).toBeLessThan(pictures + 2);
    motion.dispose();
  });

  it('wraps at the end of the clip', () => {
    const { video } = fakeVideo(20);
    const motion = new LiquidMotion(true);
    motion.startFrames(() => video);
    video.currentTime = 19.995;
    vi.advanceTimersByTime(50);
    expect(video.currentTime).toBeGreaterThanOrEqual(0);
    expect(video.currentTime).toBeLessThan(1);
    motion.dispose();
  });

  it('does not jump when the duration arrives late', () => {
    const late = { duration: NaN, currentTime: 0 };
    const motion = new LiquidMotion(true);
    motion.startFrames(() => late);
    expect(late.currentTime).toBeLessThan(10);
    late.currentTime = 3;
    vi.advanceTimersByTime(5 * SECOND);
    expect(late.currentTime).toBe(3);

    late.duration = 20;
    vi.advanceTimersByTime(200);
    expect(late.currentTime).toBeGreaterThan(3);
    expect(late.currentTime).toBeLessThan(3 + 0.3);
    motion.dispose();
  });

  it('ignores a video that refuses seeking', () => {
    const stubborn = {
      duration: 20,
      get currentTime() {
        return 1;
      },
      set currentTime(_value: number) {
        throw new Error('not seekable');
      },
    };
    const motion = new LiquidMotion(true);
    expect(() => motion.startFrames(() => stubborn)).not.toThrow();
    expect(() => vi.advanceTimersByTime(SECOND)).not.toThrow();
    motion.dispose();
  });

  it('dispose cancels every timer and the frame request', () => {
    const motion = new LiquidMotion(false);
    motion.startPulses();
    motion.boost();
    motion.pointerEnter();
    motion.pointerLeave();
    motion.startFrames(() => fakeVideo(20).video);
    expect(vi.getTimerCount()).toBe(4);
    motion.dispose();
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe('reduced motion', () => {
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.resetModules();
  });

  it('keeps the liquid at rest in every state and asks for no frames', async () => {
    vi.stubGlobal('matchMedia', (query: string) => ({ matches: query === '(prefers-reduced-motion: reduce)' }));
    vi.resetModules();
    const { LiquidMotion: StillMotion } = await import('./LiquidMotion');
    const { video, writes } = fakeVideo(20);
    const motion = new StillMotion(true);
    motion.startFrames(() => video);
    motion.boost();
    motion.pointerEnter();
    motion.setAmbient(true);
    expect(motion.target).toBe(0);
    vi.advanceTimersByTime(5 * SECOND);
    expect(writes).toHaveLength(1); // the start position only
    motion.dispose();
  });
});
