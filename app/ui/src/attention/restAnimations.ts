// Brings the page's endless keyframe animations (breathing, heartbeat, header mark) to
// rest and back. Each one runs on to the end of a stroke, where an ease-in-out stands
// still anyway, and is paused there: the rest pose is a frame of its own animation, reached
// without a jump. Playing it again continues from that very frame.
import type { MotionState } from './attention';

/** The heartbeat rests swollen, the still highlight of a critical orb; the others at their start. */
const RESTS_AT_END = new Set(['orb-heartbeat']);

interface Page {
  getAnimations(): Animation[];
  addEventListener(type: 'animationstart', listener: () => void): void;
  removeEventListener(type: 'animationstart', listener: () => void): void;
}

const animationName = (animation: Animation) =>
  (animation as Animation & { animationName?: string }).animationName ?? '';

/** Time (on the animation's own clock, ms) of the next stroke end at the pose it rests on; null if it never ends. */
export function restTime(animation: Animation): number | null {
  const effect = animation.effect;
  const current = animation.currentTime;
  if (!effect || current === null) return null;
  const timing = effect.getComputedTiming();
  const duration = Number(timing.duration);
  if (timing.iterations !== Infinity || !(duration > 0)) return null;
  const delay = timing.delay ?? 0;
  const local = Math.max(0, Number(current) - delay);
  const direction = timing.direction ?? 'normal';
  const alternate = direction === 'alternate' || direction === 'alternate-reverse';
  const firstForward = direction === 'normal' || direction === 'alternate';
  const wantsEnd = RESTS_AT_END.has(animationName(animation));
  // Where iteration `i` ends: the keyframes' end (progress 1) or their start.
  const endsAtEnd = (i: number) => (alternate ? (i % 2 === 0) === firstForward : firstForward);
  let iteration = Math.floor(local / duration);
  // A stroke that has only just begun the wrong way is still best finished: at most two strokes.
  if (alternate && endsAtEnd(iteration) !== wantsEnd) iteration += 1;
  return delay + (iteration + 1) * duration;
}

export class AnimationRest {
  private readonly pending = new Map<Animation, ReturnType<typeof setTimeout>>();
  private readonly paused = new Set<Animation>();
  private resting = false;

  constructor(private readonly page: Page) {}

  private readonly settleNew = () => {
    if (this.resting) this.settleAll();
  };

  setState(state: MotionState): void {
    const resting = state !== 'moving';
    if (resting === this.resting) return;
    this.resting = resting;
    if (resting) {
      // A stroke that starts while at rest (an orb turning critical) is brought to rest too.
      this.page.addEventListener('animationstart', this.settleNew);
      this.settleAll();
    } else {
      this.page.removeEventListener('animationstart', this.settleNew);
      this.resumeAll();
    }
  }

  private settleAll(): void {
    for (const animation of this.page.getAnimations()) {
      if (this.pending.has(animation) || this.paused.has(animation) || animation.playState !== 'running') continue;
      const at = restTime(animation);
      if (at === null) continue;
      const rate = animation.playbackRate || 1;
      const wait = Math.max(0, (at - Number(animation.currentTime)) / rate);
      this.pending.set(
        animation,
        setTimeout(() => {
          this.pending.delete(animation);
          animation.pause();
          // The timer is a few ms late at most; the pose is the stroke's end exactly.
          animation.currentTime = at;
          this.paused.add(animation);
        }, wait),
      );
    }
  }

  private resumeAll(): void {
    for (const timer of this.pending.values()) clearTimeout(timer);
    this.pending.clear();
    for (const animation of this.paused) {
      if (animation.playState === 'paused') animation.play();
    }
    this.paused.clear();
  }
}
