import { describe, expect, it } from 'vitest';
import { evenPaceLine, readPoints, resetsBetween, stepPath, valueAt, type ChartBox } from './historyChart';

const H = 3_600_000;
const T0 = Date.parse('2027-01-15T00:00:00Z');
const iso = (hours: number) => new Date(T0 + hours * H).toISOString();
// 10 hours on a 100 × 100 box: one hour is 10 units across, one percent one unit up.
const BOX: ChartBox = { from: T0, to: T0 + 10 * H, width: 100, height: 100 };

// A 5-hour window that resets at 5 h: 20 % at 1 h, 60 % at 4 h, then 10 % at 6 h in the next period.
const answer = {
  points: [
    { t: iso(1), used_pct: 20, resets_at: iso(5) },
    { t: iso(4), used_pct: 60, resets_at: iso(5) },
    { t: iso(6), used_pct: 10, resets_at: iso(10) },
  ],
};
const points = readPoints(answer);

describe('the history chart', () => {
  it('reads the points, dropping what is not a figure', () => {
    expect(readPoints({ points: [...answer.points, { t: 'noon', used_pct: 5, resets_at: null }, { t: iso(7), used_pct: '5' }] })).toEqual(points);
    expect(readPoints({ points: 'none' })).toEqual([]);
    expect(readPoints(null)).toEqual([]);
  });

  it('draws steps that hold each figure and fall to 0 at a reset passed between points', () => {
    expect(stepPath(points, BOX)).toBe('M10.0,80.0L40.0,80.0L40.0,40.0L50.0,40.0L50.0,100.0L60.0,100.0L60.0,90.0L100.0,90.0');
    expect(stepPath([], BOX)).toBe('');
  });

  it('marks the resets between points, inside the box only', () => {
    expect(resetsBetween(points, BOX)).toEqual([T0 + 5 * H]);
    expect(resetsBetween(points, { ...BOX, to: T0 + 4.5 * H })).toEqual([]);
    // The same reset a few seconds off is no reset.
    const wobble = readPoints({ points: [answer.points[0], { ...answer.points[1], resets_at: new Date(T0 + 5 * H + 5000).toISOString() }] });
    expect(resetsBetween(wobble, BOX)).toEqual([]);
  });

  it.each([
    [0.5, null],
    [1, 20],
    [4.5, 60],
    [5.5, 0], // reset, nothing recorded since
    [9, 10],
  ])('shows at %f h the figure %j', (hours, value) => {
    expect(valueAt(points, T0 + hours * H)).toBe(value);
  });

  it('draws the even pace from the window start to now', () => {
    // 40 % expected at 6 h with the reset at 9 h: the window began at 4 h.
    expect(evenPaceLine(40, T0 + 9 * H, T0 + 6 * H, BOX)).toEqual({ x1: 40, y1: 100, x2: 60, y2: 60 });
    // A start before the box begins at the box's edge, on the line.
    expect(evenPaceLine(40, T0 + 9 * H, T0 + 6 * H, { ...BOX, from: T0 + 5 * H, width: 50 })).toEqual({ x1: 0, y1: expect.closeTo(80), x2: 10, y2: 60 });
    expect(evenPaceLine(0, T0 + 9 * H, T0 + 6 * H, BOX)).toBeNull();
    expect(evenPaceLine(40, T0 + 5 * H, T0 + 6 * H, BOX)).toBeNull();
  });
});
