import { cleanup, fireEvent, render } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { pageAttention } from '../attention/pageAttention';
import { CLIP_HOLD_MAX_MS, OrbGauge, type OrbFigures, type OrbGaugeProps } from './OrbGauge';
import { INNER_CIRCUMFERENCE, OUTER_CIRCUMFERENCE } from './gaugeMath';
import { FAKE_CLIP } from '../test/clipSource';

const SECOND = 1000;
// Time for the liquid to come to rest once nothing asks it to move.
const SETTLE = 3 * SECOND;

const base: OrbFigures & { variant: 'dashboard' } = {
  variant: 'dashboard',
  color: '#ff8c00',
  secondaryColor: '#facc15',
  glowColor: 'rgba(255, 85, 0, 0.4)',
  videoFilter: 'none',
  timer: '02:00:00',
  percentage: 50,
  label: 'CLAUDE',
};

/** Any properties of either variant: the runtime checks below include combinations the types refuse. */
type AnyProps = Partial<OrbFigures> & { variant?: OrbGaugeProps['variant']; onPopOut?: () => void; ambientPulse?: boolean };

function renderGauge(props: AnyProps = {}) {
  const view = render(<OrbGauge {...({ ...base, ...props } as OrbGaugeProps)} />);
  const $ = (selector: string) => view.container.querySelector(selector) as HTMLElement;
  const $$ = (selector: string) => [...view.container.querySelectorAll(selector)] as HTMLElement[];
  return { ...view, $, $$ };
}

/** Gives the rendered video a known duration, records every seek the gauge makes, and plays
 *  as far as the gauge can tell: `movesDuring` says whether the clip played within a span. */
function watchVideo(video: HTMLVideoElement, duration = 20) {
  const seeks: number[] = [];
  let time = 0;
  // A gauge that has played its clip already keeps it playing.
  let playing = !video.paused;
  let played = false;
  let rate = 1;
  Object.defineProperty(video, 'duration', { configurable: true, get: () => duration });
  Object.defineProperty(video, 'currentTime', {
    configurable: true,
    get: () => time,
    set: (value: number) => {
      time = value;
      seeks.push(value);
    },
  });
  Object.defineProperty(video, 'paused', { configurable: true, get: () => !playing });
  Object.defineProperty(video, 'readyState', { configurable: true, get: () => 4 });
  Object.defineProperty(video, 'playbackRate', { configurable: true, get: () => rate, set: (value: number) => (rate = value) });
  video.play = () => {
    playing = played = true;
    return Promise.resolve();
  };
  video.pause = () => {
    playing = false;
  };
  const movesDuring = (ms: number) => {
    played = playing;
    vi.advanceTimersByTime(ms);
    return played;
  };
  return { seeks, movesDuring, rate: () => rate };
}

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('structure', () => {
  it('paints its layers in order', () => {
    const { $ } = renderGauge();
    const classesOf = (el: Element) => [...el.children].map((child) => child.getAttribute('class'));
    expect(classesOf($('.orb-wrapper'))).toEqual(['orb-glass-breather', 'orb-ground-glow', 'orb-label-container']);
    expect(classesOf($('.orb-glass'))).toEqual([
      'orb-inner-shadow',
      'video-liquid-container',
      'orb-rings-svg',
      'orb-timer-wrapper',
      'orb-specular',
    ]);
    // The clip is the source the liquid's canvas is drawn from.
    expect(classesOf($('.video-hover-wrapper'))).toEqual(['liquid-clip', 'video-blob']);
    expect($('.video-hover-wrapper > canvas.video-blob')).not.toBeNull();
    expect($('.orb-rings-svg').getAttribute('viewBox')).toBe('0 0 200 200');
    expect($('.orb-ground-glow').style.background).toBe('rgba(255, 85, 0, 0.4)');
  });

  it('gives the video its source and attributes, and never autoplay or controls', async () => {
    const video = renderGauge().$('video') as HTMLVideoElement;
    await vi.advanceTimersByTimeAsync(0); // the clip fetched
    expect(video.getAttribute('src')).toBe(FAKE_CLIP);
    expect(video.getAttribute('preload')).toBe('auto');
    expect(video.loop).toBe(false); // the liquid takes it back to its start itself
    expect(video.muted).toBe(true);
    expect(video.hasAttribute('autoplay')).toBe(false);
    expect(video.hasAttribute('controls')).toBe(false);
  });

  const o = '#ff8c00';
  const s = '#facc15';
  it.each([
    ['dashboard', false, [[65, o, 0.55], [65, o, 1], [54, o, 0.3], [45, o, 0.08]]],
    ['dashboard', true, [[65, o, 0.55], [65, o, 1], [54, s, 0.3], [47, s, 0.5], [47, s, 0.5]]],
    ['widget', false, [[65, o, 0.15], [65, o, 0.9], [45, o, 0.08]]],
    ['widget', true, [[65, o, 0.15], [65, o, 0.9], [47, s, 0.1], [47, s, 0.5]]],
  ] as const)('%s rings with a second ring: %s', (variant, twoRings, rings) => {
    const { $$ } = renderGauge({ variant, secondaryPercentage: twoRings ? 40 : undefined });
    const circles = $$('.orb-rings-svg circle').map((c) => [
      Number(c.getAttribute('r')),
      c.getAttribute('stroke'),
      Number(c.getAttribute('opacity')),
    ]);
    expect(circles).toEqual(rings);
  });

  it('draws the arcs from twelve o\'clock with the glow filters named after the label', () => {
    const { $, $$ } = renderGauge({ label: 'OPEN   AI', percentage: 25, secondaryPercentage: 40 });
    expect($$('filter').map((f) => f.id)).toEqual(['glow-OPEN-AI', 'glow-sec-OPEN-AI']);
    expect($$('feGaussianBlur').map((b) => b.getAttribute('stdDeviation'))).toEqual(['4', '3']);
    expect($('filter').getAttribute('x')).toBe('-20%');
    expect($('filter').getAttribute('width')).toBe('140%');

    const [, outer, , , inner] = $$('.orb-rings-svg circle');
    expect(outer.getAttribute('filter')).toBe('url(#glow-OPEN-AI)');
    expect(inner.getAttribute('filter')).toBe('url(#glow-sec-OPEN-AI)');
    for (const arc of [outer, inner]) {
      expect(arc.getAttribute('transform')).toBe('rotate(-90 100 100)');
      expect(arc.getAttribute('stroke-linecap')).toBe('round');
    }
    expect(Number(outer.getAttribute('stroke-dasharray'))).toBeCloseTo(408.41, 2);
    expect(Number(outer.getAttribute('stroke-dashoffset'))).toBeCloseTo(OUTER_CIRCUMFERENCE * 0.75);
    expect(Number(inner.getAttribute('stroke-dasharray'))).toBeCloseTo(295.31, 2);
    expect(Number(inner.getAttribute('stroke-dashoffset'))).toBeCloseTo(INNER_CIRCUMFERENCE * 0.6);
  });
});

describe('levels, states and captions', () => {
  const C1 = OUTER_CIRCUMFERENCE;
  it.each([
    [150, false, null, '100% REMAINING', 0, 'scale(1)', '1'],
    [-5, false, 'exhausted-state', '0% REMAINING', C1, 'scale(0.01)', '0'],
    [4, false, 'critical-state', '4% REMAINING', C1 * 0.96, 'scale(0.04)', '0.5'],
    [9.6, false, 'critical-state', '10% REMAINING', C1 * 0.904, 'scale(0.096)', '1'],
    [10, false, null, '10% REMAINING', C1 * 0.9, 'scale(0.1)', '1'],
    [42.5, false, null, '43% REMAINING', C1 * 0.575, 'scale(0.425)', '1'],
  ])('%s %% offline=%s', (percentage, offline, state, caption, offset, scale, opacity) => {
    const { $, $$ } = renderGauge({ percentage, offline });
    expect($('.orb-glass-breather').getAttribute('class')).toBe(
      state ? `orb-glass-breather ${state}` : 'orb-glass-breather',
    );
    expect($$('.orb-subtitle').map((p) => p.textContent)).toEqual([caption]);
    const outer = $$('.orb-rings-svg circle')[1];
    expect(Number(outer.getAttribute('stroke-dashoffset'))).toBeCloseTo(offset);
    const liquid = $('canvas.video-blob');
    expect(liquid.style.transform).toBe(scale);
    expect(liquid.style.opacity).toBe(opacity);
    expect(liquid.style.transformOrigin).toBe('center center');
    expect($('.orb-timer').textContent).toBe('02:00:00');
  });

  const view = (props: AnyProps) => renderGauge({ ...props, timer: 'READY' }).container.innerHTML;
  // Whatever figures an entry without any carries (a server sends 0 % used, a full quota), the
  // orb shows none: empty rings, no countdown or credits, no alarm.
  it.each([
    ['offline with a full quota', { percentage: 100, secondaryPercentage: 100, offline: true }],
    ['offline at 4 %', { percentage: 4, secondaryPercentage: 30, offline: true }],
    ['a percentage of NaN', { percentage: NaN, secondaryPercentage: 30 }],
    ['a second percentage of NaN', { percentage: 60, secondaryPercentage: NaN }],
  ])('%s: empty grey rings, no countdown, the offline caption', (_name, props) => {
    const { $, $$ } = renderGauge({ ...props, secondaryTimer: '2d:03:00', resetCredits: 2 });
    expect($('.orb-glass-breather').getAttribute('class')).toBe('orb-glass-breather offline-state');
    const [, outer, , , inner] = $$('.orb-rings-svg circle');
    expect(Number(outer.getAttribute('stroke-dashoffset'))).toBeCloseTo(C1);
    expect(Number(inner.getAttribute('stroke-dashoffset'))).toBeCloseTo(INNER_CIRCUMFERENCE);
    expect($('.orb-timer').textContent).toBe('');
    expect($$('.orb-timer-secondary')).toEqual([]);
    expect($$('.orb-subtitle').map((p) => [p.textContent, p.getAttribute('class')])).toEqual([['OFFLINE · OPEN CLAUDE', 'orb-subtitle orb-offline']]);
    expect(view(props)).not.toMatch(/NaN|READY/);
  });

  it.each([
    ['dashboard', 'Sign in with Claude Code', ['Sign in with Claude Code']],
    ['widget', 'Sign in with Claude Code', []],
    ['dashboard', undefined, []],
  ] as const)('offline %s with status %j: the status as tooltip and, with room, as a line', (variant, status, lines) => {
    const { $, $$ } = renderGauge({ offline: true, status, variant });
    expect($('.orb-offline').getAttribute('title')).toBe(status ?? null);
    expect($$('.orb-status').map((p) => p.textContent)).toEqual(lines);
  });

  it.each([
    [{ stale: true, staleAge: '17 MIN', status: 'From the log' }, 'STALE · 17 MIN', 'From the log'],
    [{ stale: true }, 'STALE', null],
    [{ stale: true, offline: true }, null, null],
    [{ stale: false, staleAge: '17 MIN' }, null, null],
  ])('stale %j: tag %j', (props, tag, tooltip) => {
    const { $, $$ } = renderGauge({ ...props, secondaryPercentage: 80 });
    expect($$('.orb-stale-tag').map((t) => t.textContent)).toEqual(tag === null ? [] : [tag]);
    if (tag !== null) expect($('.orb-stale-tag').getAttribute('title')).toBe(tooltip);
    expect($('.orb-wrapper').classList.contains('orb-stale')).toBe(props.stale);
    // The percentage lines stay: the figures are still the last ones known.
    if (!('offline' in props)) expect($$('.orb-subtitle')).toHaveLength(2);
  });

  it.each([
    ['00:45:00', 3, '00:45:00'],
    [undefined, 0, '↺ 0 LEFT'],
    ['', 7, '↺ 7 LEFT'],
    [undefined, null, null],
  ])('second line: timer %j, credits %j', (secondaryTimer, resetCredits, text) => {
    const { $, $$ } = renderGauge({ secondaryTimer, resetCredits });
    const lines = $$('.orb-timer-secondary');
    expect(lines.map((l) => l.textContent)).toEqual(text === null ? [] : [text]);
    if (text !== null) {
      expect(lines[0].style.color).toBe('#fb923c');
      expect(lines[0].style.textShadow).toBe('0 0 8px #fb923c');
    }
    expect($('.orb-timer').style.textShadow).toBe('0 0 12px #ff8c00');
  });

  it.each([
    [true, 'column', '4px', 'CLAUDE REMAINING', 'WEEKLY REMAINING', ['CLAUDE REMAINING 50%', 'WEEKLY REMAINING 21%']],
    [false, 'row', '8px', undefined, '', ['PRIMARY 50%', 'SECONDARY 21%']],
  ])('two lines stacked=%s', (stackLabels, direction, gap, primaryLabel, secondaryLabel, captions) => {
    const { $, $$ } = renderGauge({ stackLabels, primaryLabel, secondaryLabel, secondaryPercentage: 20.5 });
    expect($$('.orb-subtitle').map((p) => p.textContent)).toEqual(captions);
    const box = $('.orb-subtitle').parentElement!;
    expect(box.style.flexDirection).toBe(direction);
    expect(box.style.gap).toBe(gap);
    expect(box.style.alignItems).toBe('center');
    expect(box.style.justifyContent).toBe('center');
  });

  it('one ring shows one line even when stacking is asked for', () => {
    const { $$ } = renderGauge({ stackLabels: true, primaryLabel: 'CODEX REMAINING', secondaryLabel: 'X' });
    expect($$('.orb-subtitle').map((p) => p.textContent)).toEqual(['CODEX REMAINING 50%']);
  });

  // WebKitGTK runs its display link for some twenty frames after a text node is edited in
  // place; a countdown that ticks at rest must replace its text instead.
  it('a ticking countdown gets new text nodes, and an unchanged one keeps its own', () => {
    const { $, $$, rerender } = renderGauge({ secondaryTimer: '2d:03:00' });
    const nodes = () => $$('.orb-timer, .orb-timer-secondary').map((line) => [line.textContent, line.firstChild]);
    const before = nodes();
    expect(before.map(([text]) => text)).toEqual(['02:00:00', '2d:03:00']);

    rerender(<OrbGauge {...base} timer="01:59:59" secondaryTimer="2d:02:59" />);
    const ticked = nodes();
    expect(ticked.map(([text]) => text)).toEqual(['01:59:59', '2d:02:59']);
    ticked.forEach(([, node], line) => expect(node).not.toBe(before[line][1]));

    rerender(<OrbGauge {...base} timer="01:59:59" secondaryTimer="2d:02:59" />);
    nodes().forEach(([, node], line) => expect(node).toBe(ticked[line][1]));
    expect($('.orb-timer').style.textShadow).toBe('0 0 12px #ff8c00');
  });
});

describe('liquid motion', () => {
  it('an idle gauge never plays its video', () => {
    const { $ } = renderGauge();
    const { movesDuring } = watchVideo($('video') as HTMLVideoElement);
    expect(movesDuring(60 * SECOND)).toBe(false);
  });

  it.each([-5, 4])('a gauge at %s %% is critical and moves without being touched', (percentage) => {
    const { $ } = renderGauge({ percentage });
    const video = $('video') as HTMLVideoElement;
    const { movesDuring } = watchVideo(video);
    fireEvent(video, new Event('loadeddata')); // the clip arrives
    expect(movesDuring(SECOND)).toBe(true);
  });

  it('moves while hovered and for 20 s after the pointer leaves', () => {
    const { $ } = renderGauge();
    const { movesDuring } = watchVideo($('video') as HTMLVideoElement);
    fireEvent.mouseEnter($('.orb-wrapper'));
    expect(movesDuring(SECOND)).toBe(true);
    fireEvent.mouseLeave($('.orb-wrapper'));
    vi.advanceTimersByTime(18 * SECOND);
    expect(movesDuring(SECOND)).toBe(true);
    vi.advanceTimersByTime(SECOND + SETTLE);
    expect(movesDuring(10 * SECOND)).toBe(false);
  });

  it('a new figure leaves a window nobody looks at resting: the rings glide to it, nothing more', () => {
    const { rerender } = renderGauge({ percentage: 60 });
    const clock = vi.spyOn(performance, 'now').mockReturnValue(performance.now() + 25 * SECOND); // the 20 s after showing are over
    try {
      pageAttention().update({});
      expect(pageAttention().state).toBe('resting');
      rerender(<OrbGauge {...base} percentage={55} />);
      expect(pageAttention().state).toBe('resting');
      expect(document.documentElement.dataset.motion).toBe('resting');
    } finally {
      // The page's attention outlives this test: back to the real clock's.
      clock.mockRestore();
      pageAttention().update({});
    }
  });

  it('leaving the sphere for the title counts as leaving', () => {
    const { $ } = renderGauge();
    const { movesDuring } = watchVideo($('video') as HTMLVideoElement);
    fireEvent.mouseEnter($('.orb-wrapper'));
    fireEvent.mouseEnter($('.orb-glass'));
    fireEvent.mouseLeave($('.orb-glass'));
    vi.advanceTimersByTime(20 * SECOND + SETTLE);
    expect(movesDuring(10 * SECOND)).toBe(false);
  });

  it('follows the host\'s ambient pulse on the dashboard', () => {
    const { $, rerender } = renderGauge();
    const { movesDuring } = watchVideo($('video') as HTMLVideoElement);
    rerender(<OrbGauge {...base} ambientPulse />);
    expect(movesDuring(SECOND)).toBe(true);
    rerender(<OrbGauge {...base} ambientPulse={false} />);
    vi.advanceTimersByTime(SETTLE);
    expect(movesDuring(10 * SECOND)).toBe(false);
  });

  it.each([
    ['low', { percentage: 4 }],
    ['near its reset', { timer: '00:10:00' }],
  ])('a stale gauge %s keeps its liquid still, and moves once its figures are live again', (_name, props) => {
    const { $, rerender } = renderGauge({ ...props, stale: true });
    const { movesDuring } = watchVideo($('video') as HTMLVideoElement);
    expect(movesDuring(10 * SECOND)).toBe(false);
    rerender(<OrbGauge {...base} {...props} stale={false} />);
    expect(movesDuring(SECOND)).toBe(true);
  });

  it('starts moving when a new countdown turns near', () => {
    const { $, rerender } = renderGauge();
    const { movesDuring } = watchVideo($('video') as HTMLVideoElement);
    rerender(<OrbGauge {...base} timer="00:29:59" />);
    expect($('.orb-glass-breather').getAttribute('class')).toBe('orb-glass-breather critical-state');
    expect(movesDuring(SECOND)).toBe(true);
  });

  it('a widget moves for its first 30 s, and a click moves it for 30 s more', () => {
    const { $ } = renderGauge({ variant: 'widget' });
    const { movesDuring } = watchVideo($('video') as HTMLVideoElement);
    vi.advanceTimersByTime(28 * SECOND);
    expect(movesDuring(SECOND)).toBe(true);
    vi.advanceTimersByTime(SECOND + SETTLE);
    expect(movesDuring(10 * SECOND)).toBe(false);
    fireEvent.click($('.orb-glass'));
    vi.advanceTimersByTime(28 * SECOND);
    expect(movesDuring(SECOND)).toBe(true);
  });

  it('a widget ignores the dashboard\'s ambient pulse', () => {
    const { $ } = renderGauge({ variant: 'widget', ambientPulse: true });
    const { movesDuring } = watchVideo($('video') as HTMLVideoElement);
    vi.advanceTimersByTime(30 * SECOND + SETTLE);
    expect(movesDuring(10 * SECOND)).toBe(false);
  });

  it('picks a random start frame when the metadata arrives', () => {
    const { $ } = renderGauge();
    const video = $('video') as HTMLVideoElement;
    const { seeks } = watchVideo(video, 20.1);
    vi.spyOn(Math, 'random').mockReturnValue(0.5);
    fireEvent(video, new Event('loadedmetadata'));
    expect(seeks).toEqual([10]);
  });

  it('picks the start frame again once, when the first frame data has arrived', () => {
    const { $ } = renderGauge();
    const video = $('video') as HTMLVideoElement;
    const { seeks } = watchVideo(video, 20.1);
    const random = vi.spyOn(Math, 'random').mockReturnValue(0.5);
    fireEvent(video, new Event('loadedmetadata'));
    random.mockReturnValue(0.25);
    fireEvent(video, new Event('loadeddata'));
    fireEvent(video, new Event('loadeddata'));
    expect(seeks).toEqual([10, 5]);
  });
});

describe('the clip held for the first figures', () => {
  const FRAME = 17;

  it('is asked for once the figures have been drawn', async () => {
    const { $, rerender } = renderGauge({ holdClip: true });
    const video = $('video');
    await vi.advanceTimersByTimeAsync(CLIP_HOLD_MAX_MS - 1);
    expect(video.hasAttribute('src')).toBe(false);
    rerender(<OrbGauge {...base} holdClip={false} />);
    expect(video.hasAttribute('src')).toBe(false);
    await vi.advanceTimersByTimeAsync(3 * FRAME); // drawn twice, then the clip fetched
    expect(video.getAttribute('src')).toBe(FAKE_CLIP);
  });

  it('is asked for all the same when the figures never come', async () => {
    const { $ } = renderGauge({ holdClip: true });
    await vi.advanceTimersByTimeAsync(CLIP_HOLD_MAX_MS + FRAME);
    expect($('video').getAttribute('src')).toBe(FAKE_CLIP);
  });
});

describe('the clip let go at rest', () => {
  const shellSays = (detail: object) => window.dispatchEvent(new CustomEvent('quotasphere:attention', { detail }));
  afterEach(() => shellSays({ shown: true, focused: false }));

  /** A gauge whose clip has loaded and stands at 7.25 s, its picture drawn, left a minute unattended. */
  async function releasedGauge() {
    const view = renderGauge({ percentage: 40, videoFilter: 'hue-rotate(185deg)' });
    await vi.advanceTimersByTimeAsync(0); // the clip fetched
    const video = view.$('video') as HTMLVideoElement;
    const canvas = view.$('canvas') as HTMLCanvasElement;
    const watch = watchVideo(video);
    video.currentTime = 7.25;
    watch.seeks.length = 0;
    let ready = 4;
    Object.defineProperty(video, 'readyState', { configurable: true, get: () => ready });
    Object.defineProperty(video, 'videoWidth', { configurable: true, get: () => 448 });
    Object.defineProperty(video, 'videoHeight', { configurable: true, get: () => 448 });
    const drawImage = vi.fn();
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue({ drawImage } as never);
    const load = vi.spyOn(video, 'load').mockImplementation(() => {});
    fireEvent(video, new Event('seeked'));
    shellSays({ shown: false });
    vi.advanceTimersByTime(60 * SECOND);
    return { ...view, ...watch, video, canvas, drawImage, load, setReady: (value: number) => (ready = value) };
  }

  it('keeps the picture drawn on the canvas, with the liquid\'s look, and drops the source', async () => {
    const { video, canvas, drawImage, load } = await releasedGauge();
    expect(drawImage).toHaveBeenCalledTimes(1);
    expect(drawImage.mock.calls[0]![0]).toBe(video);
    expect(canvas.hidden).toBe(false);
    expect(canvas.style.transform).toBe('scale(0.4)');
    expect(canvas.style.filter).toBe('hue-rotate(185deg)');
    expect([video.hasAttribute('src'), load.mock.calls.length]).toEqual([false, 1]);
  });

  it('on attention the clip comes back at the same position, played by nobody and drawn only once there', async () => {
    const { $, video, drawImage, seeks, movesDuring, setReady } = await releasedGauge();
    video.currentTime = 0; // the emptied clip
    seeks.length = 0;
    shellSays({ shown: true, focused: true });
    expect(video.getAttribute('src')).toBe(FAKE_CLIP);
    // The pointer on the orb sets the liquid moving, but the canvas stands in for the clip.
    fireEvent.mouseEnter($('.orb-wrapper'));
    setReady(1);
    fireEvent(video, new Event('loadedmetadata'));
    expect(movesDuring(SECOND)).toBe(false);
    setReady(4);
    fireEvent(video, new Event('loadeddata'));
    expect(seeks).toEqual([7.25]);
    // The clip's first picture never reaches the canvas: the stopped one stays until the seek is done.
    expect(drawImage).toHaveBeenCalledTimes(1);
    fireEvent(video, new Event('seeked'));
    expect(drawImage).toHaveBeenCalledTimes(2);
    // It plays on from there: no seek elsewhere.
    expect(movesDuring(SECOND)).toBe(true);
    expect(seeks).toEqual([7.25]);
  });
});

describe('pop-out and clicks', () => {
  it('dashboard with a pop-out: the sphere boosts then pops out, the button only pops out', () => {
    const onPopOut = vi.fn();
    const { $ } = renderGauge({ onPopOut });
    const { movesDuring } = watchVideo($('video') as HTMLVideoElement);
    const button = $('.orb-title-row .orb-popout-btn');
    expect(button.getAttribute('title')).toBe('Pop out as desktop widget');
    expect($('.orb-glass').getAttribute('title')).toBe('Pop out as desktop widget');
    const icon = button.querySelector('svg')!;
    expect([icon.getAttribute('width'), icon.getAttribute('height'), icon.getAttribute('viewBox')]).toEqual([
      '10',
      '10',
      '0 0 24 24',
    ]);

    fireEvent.click(button);
    expect(onPopOut).toHaveBeenCalledTimes(1);
    expect(movesDuring(5 * SECOND)).toBe(false);

    fireEvent.click($('.orb-glass'));
    expect(onPopOut).toHaveBeenCalledTimes(2);
    vi.advanceTimersByTime(28 * SECOND);
    expect(movesDuring(SECOND)).toBe(true);
    vi.advanceTimersByTime(SECOND + SETTLE);
    expect(movesDuring(10 * SECOND)).toBe(false);
  });

  it('dashboard without a pop-out: no button, no tooltip, a click does nothing', () => {
    const { $ } = renderGauge();
    const { movesDuring } = watchVideo($('video') as HTMLVideoElement);
    expect($('.orb-title-row').children).toHaveLength(1);
    expect($('.orb-glass').hasAttribute('title')).toBe(false);
    fireEvent.click($('.orb-glass'));
    expect(movesDuring(5 * SECOND)).toBe(false);
  });

  it('widget: the title stands alone and the sphere has no tooltip, and a pop-out does not type-check', () => {
    // @ts-expect-error a widget takes none of the dashboard's properties
    const view = render(<OrbGauge {...base} variant="widget" onPopOut={vi.fn()} />);
    const $ = (selector: string) => view.container.querySelector(selector) as HTMLElement;
    expect($('.orb-title-row')).toBeNull();
    expect($('.orb-popout-btn')).toBeNull();
    expect($('.orb-label-container > .orb-title').textContent).toBe('CLAUDE');
    expect($('.orb-glass').hasAttribute('title')).toBe(false);
  });
});

describe('video recovery and removal', () => {
  function failingVideo(props: AnyProps = {}) {
    const view = renderGauge(props);
    const video = view.$('video') as HTMLVideoElement;
    const load = vi.spyOn(video, 'load');
    const fail = () => fireEvent(video, new Event('error'));
    return { ...view, video, load, fail };
  }

  it('reloads at most 10 times, 2000 ms after each error', () => {
    const { load, fail } = failingVideo();
    fail();
    vi.advanceTimersByTime(1999);
    expect(load).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(load).toHaveBeenCalledTimes(1);
    for (let i = 0; i < 15; i++) {
      fail();
      vi.advanceTimersByTime(2000);
    }
    expect(load).toHaveBeenCalledTimes(10);
  });

  it('stops retrying once data has loaded', () => {
    const { video, load, fail } = failingVideo();
    fireEvent(video, new Event('loadeddata'));
    fail();
    vi.advanceTimersByTime(5000);
    expect(load).not.toHaveBeenCalled();
  });

  it('a reload pending at removal does nothing', () => {
    const { load, fail, unmount } = failingVideo();
    fail();
    unmount();
    expect(() => vi.advanceTimersByTime(2000)).not.toThrow();
    expect(load).not.toHaveBeenCalled();
  });

  it.each(['dashboard', 'widget'] as const)('%s removal cancels every timer, the clip\'s watch among them', (variant) => {
    const { $, unmount } = renderGauge({ variant, onPopOut: vi.fn() });
    fireEvent.mouseEnter($('.orb-wrapper'));
    fireEvent.mouseLeave($('.orb-wrapper'));
    fireEvent.click($('.orb-glass'));
    expect(vi.getTimerCount()).toBeGreaterThan(0);
    unmount();
    expect(vi.getTimerCount()).toBe(0);
  });
});
