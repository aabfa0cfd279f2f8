// An orb at rest needs no media pipeline. After a minute unattended it lets the clip's
// decoder go; the canvas the liquid is drawn on keeps the picture where it stopped. On
// attention the clip loads again and seeks to the same position before it plays on, so
// nothing jumps.
import type { MotionState } from '../attention/attention';

export const RELEASE_AFTER_MS = 60_000;

/** The part of the video element the release needs. */
export interface ReleasableVideo {
  readonly readyState: number;
  currentTime: number;
  removeAttribute(name: string): void;
  setAttribute(name: string, value: string): void;
  load(): void;
}

const HAVE_CURRENT_DATA = 2;

export class ClipRelease {
  /** The clip's position while released or loading again; null while it plays as usual. */
  resumeAt: number | null = null;
  private timer: ReturnType<typeof setTimeout> | undefined;
  private state: MotionState = 'moving';
  private loadingAgain = false;

  constructor(
    private readonly video: () => ReleasableVideo | null,
    /** Whether the canvas holds the liquid's picture. */
    private readonly pictureKept: () => boolean,
    /** The clip's address, once it has one. */
    private readonly src: () => string | undefined,
  ) {}

  follow(state: MotionState): void {
    this.state = state;
    clearTimeout(this.timer);
    this.timer = undefined;
    if (state === 'moving') this.restore();
    else this.arm();
  }

  private arm(): void {
    this.timer = setTimeout(() => this.release(), RELEASE_AFTER_MS);
  }

  private release(): void {
    this.timer = undefined;
    const video = this.video();
    // No picture kept (none drawn yet): the clip stays.
    if (!video || this.resumeAt !== null || video.readyState < HAVE_CURRENT_DATA || !this.pictureKept()) return;
    this.resumeAt = video.currentTime;
    video.removeAttribute('src');
    video.load();
  }

  private restore(): void {
    const video = this.video();
    const src = this.src();
    if (!video || !src || this.resumeAt === null || this.loadingAgain) return;
    this.loadingAgain = true;
    video.setAttribute('src', src);
    video.load();
  }

  /** The clip has its first picture again: back to where the liquid stopped. True when it did so. */
  seekBack(): boolean {
    const video = this.video();
    if (!video || this.resumeAt === null) return false;
    video.currentTime = this.resumeAt;
    return true;
  }

  /** A seek ended: once the clip stands at the stopped picture, it is back. */
  seeked(): void {
    const video = this.video();
    if (!video || this.resumeAt === null || !this.loadingAgain || video.readyState < HAVE_CURRENT_DATA) return;
    this.resumeAt = null;
    this.loadingAgain = false;
    // The look was over before the clip came back: it goes again after its minute.
    if (this.state !== 'moving' && this.timer === undefined) this.arm();
  }

  /** The clip could not load again: the picture stays, and the next look tries once more. */
  failed(): void {
    this.loadingAgain = false;
  }

  dispose(): void {
    clearTimeout(this.timer);
    this.timer = undefined;
  }
}
