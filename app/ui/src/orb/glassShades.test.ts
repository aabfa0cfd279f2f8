import { describe, expect, it } from 'vitest';
import { DASHBOARD_GLASS, blurredDiskCoverage, fewestStops, glassShadeStyle, inset, insetShadowGradient } from './glassShades';

// Φ, the standard normal distribution, for the edge of a disk too large to curve.
const phi = (z: number) => {
  // Abramowitz and Stegun 7.1.26, good to 1.5e-7.
  const t = 1 / (1 + 0.3275911 * (Math.abs(z) / Math.SQRT2));
  const poly = t * (0.254829592 + t * (-0.284496736 + t * (1.421413741 + t * (-1.453152027 + t * 1.061405429))));
  const erf = 1 - poly * Math.exp(-(z * z) / 2);
  return z >= 0 ? (1 + erf) / 2 : (1 - erf) / 2;
};

/** Each stop of a gradient: its alpha (or the calc text) and its place in px. */
const stops = (gradient: string) =>
  [...gradient.matchAll(/rgba\(\d+, \d+, \d+, (calc\([^)]*\)\)|[\d.]+)\) ([\d.]+)px/g)].map(([, alpha, at]) => ({
    alpha,
    at: Number(at),
  }));

describe('blurredDiskCoverage', () => {
  it.each([
    // distance, radius, sigma, expected: closed forms
    ['the centre of a disk: 1 - exp(-R²/2σ²)', 0, 99, 40, 1 - Math.exp(-(99 * 99) / (2 * 40 * 40))],
    ['the centre, a sharper blur', 0, 99, 17.5, 1 - Math.exp(-(99 * 99) / (2 * 17.5 * 17.5))],
    ['the rim of a disk too large to curve: one half', 10_000, 10_000, 10, 0.5],
    ['a sigma inside that rim', 10_000 - 10, 10_000, 10, phi(1)],
    ['two sigmas outside it', 10_000 + 20, 10_000, 10, phi(-2)],
    ['far outside a disk', 300, 99, 17.5, 0],
    ['no blur: inside', 98, 99, 0, 1],
    ['no blur: outside', 100, 99, 0, 0],
  ])('%s', (_, distance, radius, sigma, expected) => {
    expect(blurredDiskCoverage(distance, radius, sigma)).toBeCloseTo(expected, 3);
  });

  it('falls from the centre outwards, and a curved rim is darker than a straight one', () => {
    const profile = [0, 40, 80, 99, 120, 160].map((d) => blurredDiskCoverage(d, 99, 20));
    for (let i = 1; i < profile.length; i++) expect(profile[i]).toBeLessThan(profile[i - 1]);
    expect(blurredDiskCoverage(99, 99, 20)).toBeLessThan(0.5);
  });
});

describe('fewestStops', () => {
  it.each<[string, [number, number][], number, number[]]>([
    ['a straight line: its ends', [[0, 0], [1, 1], [2, 2], [3, 3]], 0.01, [0, 3]],
    ['a bend: its ends and the corner', [[0, 0], [1, 1], [2, 2], [3, 2], [4, 2]], 0.01, [0, 2, 4]],
    ['a bend within the tolerance: its ends', [[0, 0], [1, 1], [2, 1.1], [3, 1.2]], 0.7, [0, 3]],
    ['two points', [[0, 5], [9, 1]], 0.01, [0, 1]],
  ])('%s', (_, points, tolerance, expected) => {
    expect(fewestStops(points, tolerance)).toEqual(expected);
  });
});

describe('insetShadowGradient', () => {
  it.each(DASHBOARD_GLASS.rest.map((shadow, i) => [i, shadow, DASHBOARD_GLASS.hover[i]] as const))(
    'keeps to the shadow within a third of a level, at rest and under the pointer (shadow %i)',
    (_, rest, hover) => {
      const gradient = insetShadowGradient(99, rest, hover);
      const list = stops(gradient).map(({ alpha, at }) => {
        const [, base, change] = /calc\(([\d.]+) \+ ([\d.]+)/.exec(alpha) ?? [, alpha, '0'];
        return { at, rest: Number(base), hover: Number(base) + Number(change) };
      });
      expect(list.length).toBeLessThan(20);
      const sigma = rest.blur / 2;
      for (let at = list[0].at; at <= list.at(-1)!.at; at += 0.1) {
        const next = list.findIndex((stop) => stop.at >= at);
        const [a, b] = [list[Math.max(0, next - 1)], list[next]];
        const t = b.at === a.at ? 0 : (at - a.at) / (b.at - a.at);
        const outside = 1 - blurredDiskCoverage(at, 99, sigma);
        expect(Math.abs(a.rest + (b.rest - a.rest) * t - rest.color[3] * outside)).toBeLessThan(1 / 512);
        expect(Math.abs(a.hover + (b.hover - a.hover) * t - hover.color[3] * outside)).toBeLessThan(1 / 512);
      }
    },
  );

  it('shades nothing deep inside the circle and the full colour less what the blur lets in at its far rim', () => {
    const shadow = inset(0, -50, 80, '#000000f2');
    const gradient = insetShadowGradient(99, shadow);
    expect(gradient.startsWith('radial-gradient(circle at 99px 49px, ')).toBe(true);
    const list = stops(gradient);
    expect(list[0].at).toBe(0);
    expect(list.at(-1)!.at).toBe(149);
    const alpha = 242 / 255;
    // Its own centre lies inside the moved circle: the blur lets a little of the shadow in there.
    expect(Number(list[0].alpha)).toBeCloseTo(alpha * Math.exp(-(99 * 99) / (2 * 40 * 40)), 3);
    expect(Number(list.at(-1)!.alpha)).toBeCloseTo(alpha * (1 - blurredDiskCoverage(149, 99, 40)), 4);
    for (let i = 1; i < list.length; i++) expect(Number(list[i].alpha)).toBeGreaterThanOrEqual(Number(list[i - 1].alpha));
  });

  it('follows --glass-hover only where the pointer changes the colour', () => {
    const rest = inset(0, 0, 10, '#ffffff33');
    const hover = inset(0, 0, 10, '#ffffff4d');
    const moving = stops(insetShadowGradient(99, rest, hover)).at(-1)!.alpha;
    const [, base, change] = /calc\(([\d.]+) \+ ([\d.]+) \* var\(--glass-hover\)\)/.exec(moving)!;
    const outside = 1 - blurredDiskCoverage(99, 99, 5);
    expect(Number(base)).toBeCloseTo((0x33 / 255) * outside, 4);
    expect(Number(change)).toBeCloseTo(((0x4d - 0x33) / 255) * outside, 4);
    expect(insetShadowGradient(99, rest)).not.toContain('--glass-hover');
  });

  it("gives the dashboard's glass one layer per shadow, the first on top", () => {
    const style = glassShadeStyle(DASHBOARD_GLASS);
    expect(style['--glass-shade'].match(/radial-gradient/g)).toHaveLength(3);
    expect(style['--glass-shade'].indexOf('rgba(0, 0, 0')).toBeLessThan(style['--glass-shade'].indexOf('rgba(255'));
    expect(style['--glass-inner-shade'].match(/radial-gradient/g)).toHaveLength(1);
  });
});
