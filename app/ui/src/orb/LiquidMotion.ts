// Animation state of one gauge: how fast its liquid should move and the frame loop
// that scrubs the video. Lives outside the rendered state, so per-frame work and
// timer callbacks never re-render the gauge. The loop runs only while the liquid
// moves or eases: a gauge at rest asks the page for no frames at all.

export const BOOST_MS = 30_000;
export const LINGER_MS = 20_000;
const EASE_PER_FRAME = 0.05;
const STILL_SPEED = 0.01;
const MINUTE_MS = 60_000;
const CLIP_FRAMES_PER_SECOND = 24;

const clipFrame = (seconds: number) => Math.floor(seconds * CLIP_FRAMES_PER_SECOND);

// Someone who asked the desktop for less motion gets a liquid at rest, whatever the gauge's state.
const reducedMotion = typeof matchMedia === 'function' ? matchMedia('(prefers-reduced-motion: reduce)') : null;

/** The part of the video element the frame loop needs. */
export interface ScrubbableVideo {
  readonly duration: number;
  currentTime: number;
}

type Timer = ReturnType<typeof setTimeout>;

export class LiquidMotion {
  /** Playback speed while active: 0.8 to 1.2 times real time, fixed per gauge. */
  readonly speedFactor = 0.8 + 0.4 * Math.random();
  hovered = false;
  /** False while nobody looks at the window: the liquid eases to a stop whatever else asks. */
  free = true;
  critical: boolean;
  ambient: boolean;
  target: number;
  current: number;

  private lingerTimer: Timer | undefined;
  private boostTimer: Timer | undefined;
  private pulseTimer: Timer | undefined;
  private lastFrameTime: number | undefined;
  private position: number | undefined;
  private frameRequest: number | undefined;
  private started = false;
  private getVideo: () => ScrubbableVideo | null = () => null;
  /** Told when the frame loop starts and ends. */
  onLoop: (running: boolean) => void = () => {};

  constructor(critical: boolean, ambient = false) {
    this.critical = critical;
    this.ambient = ambient;
    this.target = critical ? this.activeSpeed() : 0;
    this.current = this.target;
  }

  /** The speed while active: the speed factor, or none where the desktop asks for reduced motion. */
  private activeSpeed(): number {
    return reducedMotion?.matches ? 0 : this.speedFactor;
  }

  recompute(): void {
    const active = this.free && (this.hovered || this.critical || this.ambient || this.boostTimer !== undefined);
    this.setTarget(active ? this.activeSpeed() : 0);
  }

  private setTarget(target: number): void {
    this.target = target;
    if (target > 0) this.requestFrame();
  }

  setCritical(critical: boolean): void {
    if (critical === this.critical) return;
    this.critical = critical;
    this.recompute();
  }

  setFree(free: boolean): void {
    if (free === this.free) return;
    this.free = free;
    this.recompute();
  }

  setAmbient(ambient: boolean): void {
    if (ambient === this.ambient) return;
    this.ambient = ambient;
    this.recompute();
  }

  pointerEnter(): void {
    this.hovered = true;
    clearTimeout(this.lingerTimer);
    this.lingerTimer = undefined;
    this.recompute();
  }

  /** No recomputation here: the liquid lingers for 20 s after the pointer has gone. */
  pointerLeave(): void {
    this.hovered = false;
    clearTimeout(this.lingerTimer);
    this.lingerTimer = setTimeout(() => {
      this.lingerTimer = undefined;
      this.recompute();
    }, LINGER_MS);
  }

  boost(durationMs = BOOST_MS): void {
    clearTimeout(this.boostTimer);
    this.boostTimer = setTimeout(() => {
      this.boostTimer = undefined;
      this.recompute();
    }, durationMs);
    this.recompute();
  }

  /** The widget's own ambient pulse: every 20 to 40 minutes, a boost of 8 to 15 s. */
  startPulses(): void {
    this.pulseTimer = setTimeout(() => {
      this.boost((8 + 7 * Math.random()) * 1000);
      this.startPulses();
    }, (20 + 20 * Math.random()) * MINUTE_MS);
  }

  /** Picks a start frame by chance and lets the frame loop run; the video is looked up afresh each frame. */
  startFrames(getVideo: () => ScrubbableVideo | null): void {
    this.getVideo = getVideo;
    const video = getVideo();
    if (video) {
      try {
        const duration = video.duration;
        const known = Number.isFinite(duration) && duration > 0;
        video.currentTime = Math.random() * (known ? duration : 10);
      } catch {
        // not seekable yet: the metadata handler picks the start frame
      }
      this.current = this.critical && this.free ? this.activeSpeed() : 0;
    }
    this.started = true;
    if (this.moving()) this.requestFrame();
  }

  private moving(): boolean {
    return this.target > 0 || this.current > STILL_SPEED;
  }

  /** Starts the loop unless it runs; the first frame counts no elapsed time. */
  private requestFrame(): void {
    if (!this.started || this.frameRequest !== undefined) return;
    this.lastFrameTime = undefined;
    this.frameRequest = requestAnimationFrame(this.onFrame);
    this.onLoop(true);
  }

  private readonly onFrame = (time: number): void => {
    const video = this.getVideo();
    const duration = video?.duration;
    if (video && typeof duration === 'number' && duration > 0) {
      const elapsed = this.lastFrameTime === undefined ? 0 : (time - this.lastFrameTime) / 1000;
      this.lastFrameTime = time;
      this.current += (this.target - this.current) * EASE_PER_FRAME;
      // An idle gauge leaves the picture alone, so the web view decodes no frames for it.
      if (this.current > STILL_SPEED) {
        const shown = video.currentTime;
        // The position runs on between seeks, unless the clip was moved by someone else.
        const from = this.position !== undefined && clipFrame(this.position) === clipFrame(shown) ? this.position : shown;
        let next = from + elapsed * this.current;
        if (next >= duration) next -= duration;
        this.position = next;
        // The clip holds 24 pictures a second and the screen shows more frames: a seek
        // within the picture on screen would decode the same picture again.
        if (clipFrame(next) !== clipFrame(shown)) {
          try {
            video.currentTime = next;
          } catch {
            // keep looping; the next frame tries again
          }
        }
      }
    } else {
      this.lastFrameTime = time;
    }
    // At rest the loop ends; a new target starts it again.
    this.frameRequest = this.moving() ? requestAnimationFrame(this.onFrame) : undefined;
    if (this.frameRequest === undefined) this.onLoop(false);
  };

  dispose(): void {
    clearTimeout(this.lingerTimer);
    clearTimeout(this.boostTimer);
    clearTimeout(this.pulseTimer);
    this.lingerTimer = this.boostTimer = this.pulseTimer = undefined;
    if (this.frameRequest !== undefined) {
      cancelAnimationFrame(this.frameRequest);
      this.onLoop(false);
    }
    this.frameRequest = undefined;
    this.started = false;
  }
}
