// Animation state of one gauge: how fast its liquid should move and the frame loop
// that scrubs the video. Lives outside the rendered state, so per-frame work and
// timer callbacks never re-render the gauge.

export const BOOST_MS = 30_000;
export const LINGER_MS = 20_000;
const EASE_PER_FRAME = 0.05;
const STILL_SPEED = 0.01;
const MINUTE_MS = 60_000;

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
  critical: boolean;
  ambient: boolean;
  target: number;
  current: number;

  private lingerTimer: Timer | undefined;
  private boostTimer: Timer | undefined;
  private pulseTimer: Timer | undefined;
  private lastFrameTime: number | undefined;
  private frameRequest: number | undefined;
  private getVideo: () => ScrubbableVideo | null = () => null;

  constructor(critical: boolean, ambient = false) {
    this.critical = critical;
    this.ambient = ambient;
    this.target = critical ? this.speedFactor : 0;
    this.current = this.target;
  }

  recompute(): void {
    const active = this.hovered || this.critical || this.ambient || this.boostTimer !== undefined;
    this.target = active ? this.speedFactor : 0;
  }

  setCritical(critical: boolean): void {
    if (critical === this.critical) return;
    this.critical = critical;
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
    this.target = this.speedFactor;
  }

  /** The widget's own ambient pulse: every 20 to 40 minutes, a boost of 8 to 15 s. */
  startPulses(): void {
    this.pulseTimer = setTimeout(() => {
      this.boost((8 + 7 * Math.random()) * 1000);
      this.startPulses();
    }, (20 + 20 * Math.random()) * MINUTE_MS);
  }

  /** Picks a start frame by chance and starts the frame loop; the video is looked up afresh each frame. */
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
      this.current = this.critical ? this.speedFactor : 0;
    }
    this.frameRequest = requestAnimationFrame(this.onFrame);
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
        let next = video.currentTime + elapsed * this.current;
        if (next >= duration) next -= duration;
        try {
          video.currentTime = next;
        } catch {
          // keep looping; the next frame tries again
        }
      }
    } else {
      this.lastFrameTime = time;
    }
    this.frameRequest = requestAnimationFrame(this.onFrame);
  };

  dispose(): void {
    clearTimeout(this.lingerTimer);
    clearTimeout(this.boostTimer);
    clearTimeout(this.pulseTimer);
    this.lingerTimer = this.boostTimer = this.pulseTimer = undefined;
    if (this.frameRequest !== undefined) cancelAnimationFrame(this.frameRequest);
    this.frameRequest = undefined;
  }
}
