import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ClipRelease, RELEASE_AFTER_MS, type ReleasableVideo, type StillPicture } from './ClipRelease';

const SRC = 'http://127.0.0.1:8000/liquid-loop.mp4?v=3';

/** A clip with a source, loaded to `readyState`, standing at 7.25 s; records loads and draws. */
function doubles({ readyState = 4, drawFails = false } = {}) {
  const attributes = new Map([['src', SRC]]);
  const video = {
    readyState,
    videoWidth: 448,
    videoHeight: 448,
    currentTime: 7.25,
    hidden: false,
    loads: 0,
    removeAttribute: (name: string) => attributes.delete(name),
    setAttribute: (name: string, value: string) => attributes.set(name, value),
    load() {
      this.loads += 1;
    },
    get src() {
      return attributes.get('src');
    },
  };
  const drawn: number[] = [];
  const still = {
    width: 300,
    height: 150,
    hidden: true,
    getContext: () => ({
      drawImage: (image: never) => {
        if (drawFails) throw new DOMException('no picture', 'InvalidStateError');
        drawn.push((image as ReleasableVideo).currentTime);
      },
    }),
  };
  const release = new ClipRelease(
    () => video,
    () => still as StillPicture,
    SRC,
  );
  return { video, still, drawn, release };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('letting the clip go at rest', () => {
  it.each(['resting', 'still'] as const)('a minute %s keeps the picture on the canvas and drops the source', (state) => {
    const { video, still, drawn, release } = doubles();
    release.follow(state);
    vi.advanceTimersByTime(RELEASE_AFTER_MS - 1);
    expect(video.src).toBe(SRC);
    vi.advanceTimersByTime(1);
    expect(drawn).toEqual([7.25]);
    expect([still.width, still.height, still.hidden]).toEqual([448, 448, false]);
    expect([video.hidden, video.src, video.loads]).toEqual([true, undefined, 1]);
    expect(release.resumeAt).toBe(7.25);
  });

  it('a look within the minute keeps the clip', () => {
    const { video, release } = doubles();
    release.follow('resting');
    vi.advanceTimersByTime(RELEASE_AFTER_MS / 2);
    release.follow('moving');
    vi.advanceTimersByTime(RELEASE_AFTER_MS * 2);
    expect([video.hidden, video.src, video.loads]).toEqual([false, SRC, 0]);
  });

  it.each([
    ['a clip without a picture yet', { readyState: 1 }],
    ['a picture the canvas cannot take', { drawFails: true }],
  ])('%s stays as it is', (_, options) => {
    const { video, still, release } = doubles(options);
    release.follow('resting');
    vi.advanceTimersByTime(RELEASE_AFTER_MS);
    expect([video.hidden, video.src, still.hidden, release.resumeAt]).toEqual([false, SRC, true, null]);
  });

  it('a gauge that is gone releases nothing', () => {
    const { video, release } = doubles();
    release.follow('resting');
    release.dispose();
    vi.advanceTimersByTime(RELEASE_AFTER_MS);
    expect(video.src).toBe(SRC);
  });
});

describe('bringing it back on attention', () => {
  function released() {
    const parts = doubles();
    parts.release.follow('resting');
    vi.advanceTimersByTime(RELEASE_AFTER_MS);
    parts.video.currentTime = 0; // an emptied clip stands at its start
    return parts;
  }

  it('loads the clip again, seeks to where it stopped, and swaps once that picture is shown', () => {
    const { video, still, release } = released();
    release.follow('moving');
    expect([video.src, video.loads]).toEqual([SRC, 2]);
    // Still loading: the canvas stays.
    video.readyState = 1;
    release.seeked();
    expect([video.hidden, still.hidden]).toEqual([true, false]);
    video.readyState = 4;
    expect(release.seekBack()).toBe(true);
    expect(video.currentTime).toBe(7.25);
    release.seeked();
    expect([video.hidden, still.hidden, release.resumeAt]).toEqual([false, true, null]);
    // Playing as usual again: no more seeks of its own.
    expect(release.seekBack()).toBe(false);
  });

  it('a clip back after the look was over goes again a minute later', () => {
    const { video, release } = released();
    release.follow('moving');
    release.follow('resting');
    vi.advanceTimersByTime(RELEASE_AFTER_MS);
    // Its release found it still loading again.
    expect(video.hidden).toBe(true);
    video.readyState = 4;
    release.seekBack();
    release.seeked();
    expect([video.hidden, video.src]).toEqual([false, SRC]);
    vi.advanceTimersByTime(RELEASE_AFTER_MS);
    expect([video.hidden, video.src]).toEqual([true, undefined]);
    expect(release.resumeAt).toBe(7.25);
  });

  it('a clip that cannot load again leaves the canvas, and the next look tries again', () => {
    const { video, still, release } = released();
    release.follow('moving');
    release.failed();
    release.follow('resting');
    expect([video.hidden, still.hidden]).toEqual([true, false]);
    release.follow('moving');
    expect(video.loads).toBe(3);
  });

  it('a second look while it loads asks for no second load', () => {
    const { video, release } = released();
    release.follow('moving');
    release.follow('resting');
    release.follow('moving');
    expect(video.loads).toBe(2);
  });
});
