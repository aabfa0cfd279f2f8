import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AnimationRest, restTime } from './restAnimations';

/** An endless keyframe animation as the page's getAnimations() gives it, its clock driven by hand. */
function fakeAnimation(animationName: string, duration: number, currentTime: number, extra: Partial<ComputedEffectTiming> = {}) {
  const animation = {
    animationName,
    currentTime: currentTime as number | null,
    playbackRate: 1,
    playState: 'running' as AnimationPlayState,
    effect: {
      getComputedTiming: () => ({ duration, iterations: Infinity, delay: 0, direction: 'alternate', ...extra }),
    },
    pause: vi.fn(() => {
      animation.playState = 'paused';
    }),
    play: vi.fn(() => {
      animation.playState = 'running';
    }),
  };
  return animation;
}

describe('rest time', () => {
  it.each<[string, string, number, number, Partial<ComputedEffectTiming>, number | null]>([
    ['breathing, first stroke out: on to the start again', 'orb-breathe', 2000, 500, {}, 4000],
    ['breathing, on its way back', 'orb-breathe', 2000, 2500, {}, 4000],
    ['breathing, a later cycle', 'orb-breathe', 2000, 8100, {}, 12_000],
    ['heartbeat, swelling: rests at its swollen end', 'orb-heartbeat', 750, 100, {}, 750],
    ['heartbeat, shrinking: one more stroke', 'orb-heartbeat', 750, 800, {}, 2250],
    ['header mark after a delay', 'fluid-pixel-pulse', 1800, 2000, { delay: 500 }, 4100],
    ['a finite animation never rests', 'modal-fade-in', 200, 50, { iterations: 1 }, null],
  ])('%s', (_, name, duration, current, extra, expected) => {
    expect(restTime(fakeAnimation(name, duration, current, extra) as unknown as Animation)).toBe(expected);
  });
});

describe('animation rest', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function fakePage(...animations: ReturnType<typeof fakeAnimation>[]) {
    const listeners = new Set<() => void>();
    return {
      animations,
      getAnimations: () => animations as unknown as Animation[],
      addEventListener: (_: string, listener: () => void) => listeners.add(listener),
      removeEventListener: (_: string, listener: () => void) => listeners.delete(listener),
      animationStart: () => listeners.forEach((listener) => listener()),
    };
  }

  it('runs each stroke to its end, pauses there, and plays on from that frame', () => {
    const breathing = fakeAnimation('orb-breathe', 2000, 500);
    const page = fakePage(breathing);
    const rest = new AnimationRest(page);
    rest.setState('resting');
    vi.advanceTimersByTime(3400);
    expect(breathing.pause).not.toHaveBeenCalled();
    vi.advanceTimersByTime(100);
    expect(breathing.pause).toHaveBeenCalledOnce();
    expect(breathing.currentTime).toBe(4000);

    rest.setState('moving');
    expect(breathing.play).toHaveBeenCalledOnce();
    expect(breathing.currentTime).toBe(4000);
  });

  it('a look before the stroke ends leaves the animation running', () => {
    const heartbeat = fakeAnimation('orb-heartbeat', 750, 100);
    const rest = new AnimationRest(fakePage(heartbeat));
    rest.setState('resting');
    rest.setState('moving');
    vi.advanceTimersByTime(5000);
    expect(heartbeat.pause).not.toHaveBeenCalled();
    expect(heartbeat.play).not.toHaveBeenCalled();
  });

  it('an animation that starts while at rest comes to rest too', () => {
    const page = fakePage();
    const rest = new AnimationRest(page);
    rest.setState('resting');
    const heartbeat = fakeAnimation('orb-heartbeat', 750, 0);
    page.animations.push(heartbeat);
    page.animationStart();
    vi.advanceTimersByTime(750);
    expect(heartbeat.pause).toHaveBeenCalledOnce();
    expect(heartbeat.currentTime).toBe(750);
  });
});
