import { describe, expect, it } from 'vitest';
import {
  clampPercent,
  filterKey,
  isCritical,
  isNearCountdown,
  liquidStyle,
  secondLine,
  singleCaption,
  stateClass,
  wholePercent,
} from './gaugeMath';

describe('isNearCountdown', () => {
  it.each([
    ['00:29:59', true],
    ['00:00:01', true],
    ['00:30:00', false],
    ['01:05:00', false],
    ['00:00:00', false],
    ['READY', false],
    ['3d:04:10', false],
    ['0d:04:10', true],
    ['00:29', false],
    ['', false],
    [undefined, false],
  ])('%s -> %s', (text, near) => {
    expect(isNearCountdown(text)).toBe(near);
  });
});

describe('isCritical', () => {
  const calm = { primary: 50, hasSecondary: false, secondary: 0, timer: '02:00:00' };
  it.each([
    ['primary 9.6', { primary: 9.6 }, true],
    ['primary 10', { primary: 10 }, false],
    ['primary 0', { primary: 0 }, true],
    ['secondary 9 with a second ring', { hasSecondary: true, secondary: 9 }, true],
    ['secondary 0 without a second ring is ignored', { hasSecondary: false, secondary: 0 }, false],
    ['near main countdown', { timer: '00:29:59' }, true],
    ['main countdown at 30 min', { timer: '00:30:00' }, false],
    ['placeholder countdown', { timer: '00:00:00' }, false],
    ['READY', { timer: 'READY' }, false],
    ['days form', { timer: '3d:04:10' }, false],
    ['near second countdown with a second ring', { hasSecondary: true, secondary: 50, secondaryTimer: '00:10:00' }, true],
    ['near second countdown without a second ring', { secondaryTimer: '00:10:00' }, false],
  ])('%s', (_name, change, critical) => {
    expect(isCritical({ ...calm, ...change })).toBe(critical);
  });
});

describe('stateClass', () => {
  it.each([
    [true, 0, true, 'offline-state'],
    [false, 0, true, 'exhausted-state'],
    [false, 4, true, 'critical-state'],
    [false, 50, false, null],
  ] as const)('offline=%s primary=%s critical=%s -> %s', (offline, primary, critical, expected) => {
    expect(stateClass(offline, primary, critical)).toBe(expected);
  });
});

describe('numbers and captions', () => {
  it('clamps to 0..100 and rounds halves upward', () => {
    expect([150, -5, 42.5].map(clampPercent)).toEqual([100, 0, 42.5]);
    expect([42.5, 9.6, 0.4, 99.5].map(wholePercent)).toEqual([43, 10, 0, 100]);
  });

  it.each([
    [0, 'scale(0.01)', 0],
    [4, 'scale(0.04)', 0.5],
    [8, 'scale(0.08)', 1],
    [100, 'scale(1)', 1],
  ])('liquid at %s %%: %s, opacity %s', (primary, transform, opacity) => {
    expect(liquidStyle(primary, 'hue-rotate(10deg)')).toEqual({
      transform,
      transformOrigin: 'center center',
      opacity,
      filter: 'hue-rotate(10deg)',
    });
  });

  it.each([
    ['00:12:00', 3, '00:12:00'],
    ['', 3, '↺ 3 LEFT'],
    [undefined, 0, '↺ 0 LEFT'],
    [undefined, '2', '↺ 2 LEFT'],
    [undefined, null, null],
    [undefined, undefined, null],
  ])('second line of %j with credits %j', (secondaryTimer, credits, expected) => {
    expect(secondLine(secondaryTimer, credits)).toBe(expected);
  });

  it('single caption falls back to "% REMAINING"', () => {
    expect(singleCaption('CODEX REMAINING', 42.5)).toBe('CODEX REMAINING 43%');
    expect(singleCaption('', 42.5)).toBe('43% REMAINING');
    expect(singleCaption(undefined, 0)).toBe('0% REMAINING');
  });

  it('joins whitespace runs of the label with one hyphen', () => {
    expect(filterKey('OPEN   AI\t CODE')).toBe('OPEN-AI-CODE');
    expect(filterKey('CLAUDE')).toBe('CLAUDE');
  });
});
