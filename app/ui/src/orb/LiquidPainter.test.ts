import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CLIP_FPS, LiquidPainter, pictureAt, stepOf } from './LiquidPainter';

beforeEach(() => vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'cancelAnimationFrame', 'Date', 'performance'] }));
afterEach(() => vi.useRealTimers());

// The sphere's motions, their lengths and their steps a second while the liquid moves, as the style sheet gives them.
const MOTIONS = { 'orb-breathe': [2000, 25], 'orb-heartbeat': [750, 30] } as const;

/**
 * A clip playing at `rate` from 3 s, a canvas `box` px across, and the sphere's `motion` running
 * (or none) on the same clock; records the clip's position and the motion's time at each draw.
 */
function scene({ rate = 1, motion = 'orb-breathe' as keyof typeof MOTIONS | null, box = 224 } = {}) {
  const start = Date.now();
  const elapsed = () => Date.now() - start;
  const attributes = new Set<string>();
  const video = {
    readyState: 4,
    videoWidth: 448,
    videoHeight: 448,
    playbackRate: rate,
    paused: false,
    get currentTime() {
      return 3 + (elapsed() / 1000) * rate;
    },
    toggleAttribute: (name: string, force: boolean) => (force ? attributes.add(name) : attributes.delete(name), force),
  };
  const draws: { picture: number; beat: number }[] = [];
  const canvas = {
    width: 300,
    height: 150,
    offsetWidth: box,
    getContext: () => ({ drawImage: () => draws.push({ picture: pictureAt(video.currentTime), beat: elapsed() }) }),
  };
  const running = motion && {
    animationName: motion,
    playState: 'running',
    playbackRate: 1,
    effect: { getComputedTiming: () => ({ duration: MOTIONS[motion][0] }) },
    get currentTime() {
      return elapsed();
    },
  };
  const breather = { getAnimations: () => (running ? [running as unknown as Animation] : []) };
  const painter = new LiquidPainter(() => video, () => canvas, () => breather);
  return { video, canvas, draws, painter, attributes };
}

describe('drawing the picture', () => {
  it.each([
    ['the box at this screen', 224, 224],
    ['never more than the clip', 600, 448],
  ])('sizes the canvas to %s', (_, box, across) => {
    const { canvas, painter, draws } = scene({ box });
    expect(painter.draw()).toBe(true);
    expect([canvas.width, canvas.height, draws.length, painter.shown]).toEqual([across, across, 1, 3 * CLIP_FPS]);
  });

  it('draws nothing before the clip has a picture', () => {
    const { video, canvas, painter } = scene();
    video.readyState = 1;
    expect(painter.draw()).toBe(false);
    expect([canvas.width, painter.shown]).toEqual([300, null]);
  });
});

describe('following a playing clip', () => {
  it('cuts each motion into whole steps', () => {
    expect([stepOf(2000, 25), stepOf(750, 30), stepOf(1800, 30)].map((ms) => Number(ms.toFixed(2)))).toEqual([40, 32.61, 33.33]);
  });

  it.each([
    { rate: 0.8, motion: 'orb-breathe' },
    { rate: 1.2, motion: 'orb-breathe' },
    { rate: 1, motion: 'orb-breathe' },
    { rate: 1, motion: 'orb-heartbeat' },
    { rate: 1, motion: null },
  ] as const)('at $rate times, the sphere moving by $motion, each picture is drawn once, on a step of the sphere', ({ rate, motion }) => {
    const { draws, painter, attributes } = scene({ rate, motion });
    painter.start();
    expect(attributes.has('data-frame-loop')).toBe(true);
    vi.advanceTimersByTime(2000);
    const pictures = draws.map((d) => d.picture);
    expect(new Set(pictures).size).toBe(pictures.length);
    if (motion) {
      // One draw at most per step of the sphere, in the first screen frame of that step.
      const step = stepOf(MOTIONS[motion][0], MOTIONS[motion][1]);
      const steps = draws.map((d) => Math.floor(d.beat / step));
      expect(new Set(steps).size).toBe(steps.length);
      for (const d of draws) expect(d.beat - Math.floor(d.beat / step) * step).toBeLessThan(17);
      expect(draws.length).toBeGreaterThanOrEqual(Math.min(rate * CLIP_FPS, 1000 / step) * 2 - 2);
      expect(draws.length).toBeLessThanOrEqual(2000 / step + 1);
    } else {
      // No picture skipped.
      expect(pictures.at(-1)! - pictures[0]! + 1).toBe(pictures.length);
      expect(pictures.length).toBeGreaterThanOrEqual(2 * CLIP_FPS - 1);
    }
  });

  it('stops with the clip, and a stopped painter asks for no more frames', () => {
    const { video, draws, painter, attributes } = scene();
    painter.start();
    vi.advanceTimersByTime(500);
    video.paused = true;
    vi.advanceTimersByTime(100);
    expect(attributes.has('data-frame-loop')).toBe(false);
    const drawn = draws.length;
    expect(vi.getTimerCount()).toBe(0);
    video.paused = false;
    vi.advanceTimersByTime(500);
    expect(draws.length).toBe(drawn);
  });
});
