import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { LiquidMotion, STALL_CHECK_MS } from './LiquidMotion';

const SECOND = 1000;
const MINUTE = 60 * SECOND;

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('when the liquid moves', () => {
  it('from the start only when critical', () => {
    expect(new LiquidMotion(false).active).toBe(false);
    expect(new LiquidMotion(true).active).toBe(true);
  });

  it('keeps moving for 20 s after the pointer leaves', () => {
    const motion = new LiquidMotion(false);
    motion.pointerEnter();
    motion.pointerLeave();
    expect(motion.active).toBe(true);
    vi.advanceTimersByTime(20 * SECOND - 1);
    expect(motion.active).toBe(true);
    vi.advanceTimersByTime(1);
    expect(motion.active).toBe(false);
  });

  it('returning within the 20 s cancels the linger', () => {
    const motion = new LiquidMotion(false);
    motion.pointerEnter();
    motion.pointerLeave();
    vi.advanceTimersByTime(15 * SECOND);
    motion.pointerEnter();
    vi.advanceTimersByTime(60 * SECOND);
    expect(motion.active).toBe(true);
    // a quick pass over the gauge restarts the 20 s instead of keeping the first deadline
    motion.pointerLeave();
    vi.advanceTimersByTime(15 * SECOND);
    motion.pointerEnter();
    motion.pointerLeave();
    vi.advanceTimersByTime(20 * SECOND - 1);
    expect(motion.active).toBe(true);
    vi.advanceTimersByTime(1);
    expect(motion.active).toBe(false);
  });

  it('a recomputation during the linger already sees the pointer gone', () => {
    const motion = new LiquidMotion(true);
    motion.pointerEnter();
    motion.pointerLeave();
    motion.setCritical(false);
    expect(motion.active).toBe(false);
  });

  it('a boost lasts 30 s and a second boost restarts it', () => {
    const motion = new LiquidMotion(false);
    motion.boost();
    vi.advanceTimersByTime(20 * SECOND);
    motion.boost();
    vi.advanceTimersByTime(30 * SECOND - 1);
    expect(motion.active).toBe(true);
    vi.advanceTimersByTime(1);
    expect(motion.active).toBe(false);
  });

  it('follows critical and ambient changes', () => {
    const motion = new LiquidMotion(false);
    motion.setAmbient(true);
    expect(motion.active).toBe(true);
    motion.setAmbient(false);
    expect(motion.active).toBe(false);
    motion.setCritical(true);
    expect(motion.active).toBe(true);
  });
});

describe('widget pulses', () => {
  /** Times (ms from start) at which the liquid starts to move, over the given span. */
  function pulseStarts(motion: LiquidMotion, spanMs: number): number[] {
    const starts: number[] = [];
    const begin = Date.now();
    let wasActive = false;
    while (Date.now() - begin < spanMs) {
      vi.advanceTimersToNextTimer();
      const active = motion.active;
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
    expect(motion.active).toBe(false);
    vi.advanceTimersByTime(1);
    expect(motion.active).toBe(true);
    vi.advanceTimersByTime(11.5 * SECOND - 1);
    expect(motion.active).toBe(true);
    vi.advanceTimersByTime(1);
    expect(motion.active).toBe(false);
  });

  it('a pulse replaces a running boost', () => {
    vi.spyOn(Math, 'random').mockReturnValue(0);
    const motion = new LiquidMotion(false);
    motion.startPulses();
    vi.advanceTimersByTime(20 * MINUTE - 10 * SECOND);
    motion.boost();
    vi.advanceTimersByTime(10 * SECOND + 8 * SECOND);
    expect(motion.active).toBe(false);
  });
});

/** A clip that keeps what the liquid asks of it (each play, pause, rate and seek) and runs on
 *  at its rate while it plays, unless `stalled`. */
function fakeVideo(duration = 20) {
  const calls: string[] = [];
  const rates: number[] = [];
  const seeks: number[] = [];
  let base = 0;
  let since: number | null = null;
  let rate = 1;
  // Played into its end, it stays there, as WebKit's clip does.
  const position = () =>
    since === null || video.stalled ? base : Math.min(duration, base + ((Date.now() - since) / 1000) * rate);
  const restart = () => {
    base = position();
    since = video.paused ? null : Date.now();
  };
  const video = {
    duration,
    paused: true,
    stalled: false,
    get ended() {
      return position() >= duration;
    },
    get currentTime() {
      return position();
    },
    set currentTime(value: number) {
      seeks.push(value);
      base = value;
      since = video.paused ? null : Date.now();
    },
    get playbackRate() {
      return rate;
    },
    set playbackRate(value: number) {
      restart();
      rate = value;
      rates.push(value);
    },
    play() {
      calls.push('play');
      video.paused = false;
      restart();
      return Promise.resolve();
    },
    pause() {
      calls.push('pause');
      restart();
      video.paused = true;
      since = null;
    },
  };
  return { video, calls, rates, seeks };
}

describe('the clip', () => {
  // Each clip starts mid-way: a start drawn near the end would wrap to the start within a test.
  beforeEach(() => {
    vi.spyOn(Math, 'random').mockReturnValue(0.5);
  });

  it('an idle gauge keeps its clip paused where it started; a look plays it, at its own speed', () => {
    const { video, calls, rates, seeks } = fakeVideo();
    const motion = new LiquidMotion(false);
    motion.startClip(() => video);
    expect(seeks).toHaveLength(1);
    expect(seeks[0]).toBeGreaterThanOrEqual(0);
    expect(seeks[0]).toBeLessThan(20);
    vi.advanceTimersByTime(60 * SECOND);
    expect(calls).toEqual([]);
    expect(vi.getTimerCount()).toBe(0);

    motion.pointerEnter();
    expect(calls).toEqual(['play']);
    vi.advanceTimersByTime(3 * SECOND);
    expect(vi.getTimerCount()).toBe(1); // the clip plays, and the stall check
    // Never given a rate: WebKitGTK deadlocks on a clip at another rate that plays and pauses.
    expect(rates).toEqual([]);
    motion.dispose();
  });

  it('the pointer gone, it plays on for 20 s, then stops on the picture it stands at', () => {
    const { video, calls, rates, seeks } = fakeVideo(1000);
    const motion = new LiquidMotion(false);
    const moving: boolean[] = [];
    motion.onMoving = (m) => moving.push(m);
    motion.startClip(() => video);
    motion.pointerEnter();
    vi.advanceTimersByTime(3 * SECOND);
    motion.pointerLeave();
    vi.advanceTimersByTime(20 * SECOND - 1);
    expect(video.paused).toBe(false);
    const position = video.currentTime;
    vi.advanceTimersByTime(1);
    expect(calls).toEqual(['play', 'pause']);
    expect(video.currentTime).toBeCloseTo(position, 2);
    expect(moving).toEqual([true, false]);
    expect(vi.getTimerCount()).toBe(0);
    expect(seeks).toHaveLength(1); // no jump at any point
    expect(rates).toEqual([]);
    motion.dispose();
  });

  it('nobody looking: a critical liquid stops; a look plays it on from there', () => {
    const { video, calls, seeks } = fakeVideo();
    const motion = new LiquidMotion(true);
    motion.startClip(() => video);
    expect(calls).toEqual(['play']);
    expect(video.playbackRate).toBe(1);

    motion.setFree(false);
    motion.boost();
    motion.pointerEnter();
    expect(motion.active).toBe(false);
    vi.advanceTimersByTime(3 * SECOND);
    expect(calls).toEqual(['play', 'pause']);
    motion.setFree(true);
    expect(calls).toEqual(['play', 'pause', 'play']);
    expect(seeks).toHaveLength(1);
    motion.dispose();
  });

  it('a clip that is not there yet plays once the gauge says it is', () => {
    const { video, calls } = fakeVideo();
    let present: typeof video | null = null;
    const motion = new LiquidMotion(true);
    motion.startClip(() => present);
    vi.advanceTimersByTime(SECOND);
    present = video;
    motion.sync();
    expect(calls).toEqual(['play']);
    expect(video.playbackRate).toBe(1);
    motion.dispose();
  });

  it('a playing clip that stands still is sent to where it stands; one that moves is left alone', () => {
    const { video, seeks } = fakeVideo(1000);
    const motion = new LiquidMotion(true);
    motion.startClip(() => video);
    seeks.length = 0;
    vi.advanceTimersByTime(10 * SECOND);
    expect(seeks).toEqual([]);

    video.stalled = true;
    const stuck = video.currentTime;
    vi.advanceTimersByTime(2 * SECOND);
    expect(seeks).toEqual([stuck]);
    video.stalled = false;
    vi.advanceTimersByTime(10 * SECOND);
    expect(seeks).toEqual([stuck]);

    // A clip at rest is never checked.
    motion.setFree(false);
    vi.advanceTimersByTime(3 * SECOND);
    video.stalled = true;
    vi.advanceTimersByTime(10 * SECOND);
    expect(seeks).toEqual([stuck]);
    motion.dispose();
  });

  it('a playing clip goes back to its start a moment before its end, and never plays into it', () => {
    const { video, seeks } = fakeVideo(20);
    const motion = new LiquidMotion(true);
    motion.startClip(() => video);
    let ended = 0;
    for (let t = 0; t < 60 * SECOND; t += 20) {
      vi.advanceTimersByTime(20);
      if (video.ended) ended++;
    }
    expect(ended).toBe(0);
    const wraps = seeks.slice(1);
    expect(wraps.length).toBeGreaterThanOrEqual(2);
    expect(wraps.every((position) => position === 0)).toBe(true);
    motion.dispose();
  });

  it('a clip that played into its end all the same goes on from its start', () => {
    const { video, calls, seeks } = fakeVideo(20);
    const motion = new LiquidMotion(true);
    motion.startClip(() => video);
    video.currentTime = 20; // the page was too busy to send it back in time
    video.pause();
    vi.advanceTimersByTime(STALL_CHECK_MS);
    expect(seeks.at(-1)).toBe(0);
    expect(calls.at(-1)).toBe('play');
    expect(video.paused).toBe(false);
    motion.dispose();
  });

  it('a clip that refuses seeking or playing changes nothing else', () => {
    const stubborn = {
      duration: 20,
      paused: true,
      ended: false,
        playbackRate: 1,
      get currentTime() {
        return 1;
      },
      set currentTime(_value: number) {
        throw new Error('not seekable');
      },
      play: () => Promise.reject(new Error('not allowed')),
      pause: () => {},
    };
    const motion = new LiquidMotion(true);
    expect(() => motion.startClip(() => stubborn)).not.toThrow();
    expect(() => vi.advanceTimersByTime(SECOND)).not.toThrow();
    motion.dispose();
  });

  it('dispose cancels every timer', () => {
    const motion = new LiquidMotion(false);
    motion.startPulses();
    motion.startClip(() => fakeVideo().video);
    motion.boost();
    motion.pointerEnter();
    motion.pointerLeave();
    expect(vi.getTimerCount()).toBe(4); // the pulse, boost, linger and stall check
    motion.dispose();
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe('reduced motion', () => {
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.resetModules();
  });

  it('keeps the liquid at rest in every state and never plays its clip', async () => {
    vi.stubGlobal('matchMedia', (query: string) => ({ matches: query === '(prefers-reduced-motion: reduce)' }));
    vi.resetModules();
    const { LiquidMotion: StillMotion } = await import('./LiquidMotion');
    const { video, calls, seeks } = fakeVideo();
    const motion = new StillMotion(true);
    motion.startClip(() => video);
    motion.boost();
    motion.pointerEnter();
    motion.setAmbient(true);
    expect(motion.active).toBe(false);
    vi.advanceTimersByTime(5 * SECOND);
    expect(seeks).toHaveLength(1); // the start position only
    expect(calls).toEqual([]);
    motion.dispose();
  });
});
