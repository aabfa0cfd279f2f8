import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { formatCountdown } from './formatCountdown';

// A zone with a half-hour offset, so a zone-less time read as UTC would be caught.
beforeAll(() => vi.stubEnv('TZ', 'Asia/Kolkata'));
afterAll(() => vi.unstubAllEnvs());

describe('formatCountdown', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date('2026-03-04T09:05:00.000Z')); // 14:35 in Kolkata
  });
  afterEach(() => vi.useRealTimers());

  it.each([
    ['59 s', '2026-03-04T09:05:59Z', '00:00:59'],
    ['1 h 2 min 3 s', '2026-03-04T10:07:03Z', '01:02:03'],
    ['exactly 72 h', '2026-03-07T09:05:00Z', '72:00:00'],
    ['72 h 59 min 59 s', '2026-03-07T10:04:59Z', '72:59:59'],
    ['exactly 73 h', '2026-03-07T10:05:00Z', '3d:01:00'],
    ['10 d 5 h 7 min 30 s', '2026-03-14T14:12:30Z', '10d:05:07'],
    ['400 ms', '2026-03-04T09:05:00.400Z', '00:00:00'],
    ['now', '2026-03-04T09:05:00Z', 'READY'],
    ['1 ms past', '2026-03-04T09:04:59.999Z', 'READY'],
    ['a day past', '2026-03-03T09:05:00Z', 'READY'],
    ['empty', '', 'READY'],
    ['absent', undefined, 'READY'],
    ['null', null, 'READY'],
    ['unreadable', 'soon', 'READY'],
    ['fraction of a second', '2026-03-04T09:05:01.999999Z', '00:00:01'],
    ['positive offset', '2026-03-04T11:05:59+02:00', '00:00:59'],
    ['negative offset', '2026-03-04T04:06:00-05:00', '00:01:00'],
    ['without zone (local time)', '2026-03-04T15:35:00', '01:00:00'],
    ['without zone, with fraction', '2026-03-04T14:35:02.5', '00:00:02'],
    ['leap day', '2028-02-29T09:05:00Z', '727d:00:00'],
  ])('%s', (_case, value, expected) => {
    expect(formatCountdown(value)).toBe(expected);
  });

  // Forms that Date.parse accepts loosely, or that name no real instant.
  it.each([
    '2026-03-05',
    '2026-03-05T10:00Z',
    '2026-03-05 10:00:00Z',
    '2026-03-05t10:00:00z',
    'March 5, 2026 10:00:00',
    'Thu, 05 Mar 2026 10:00:00 GMT',
    '2026-03-05T10:00:00+0200',
    '2026-03-05T10:00:00 Z',
    ' 2026-03-05T10:00:00Z',
    '2026-03-05T10:00:00.Z',
    '2026-02-29T10:00:00Z',
    '2026-04-31T10:00:00Z',
    '2026-13-01T10:00:00Z',
    '2026-03-05T24:00:00Z',
    '2026-03-05T10:60:00Z',
    '2026-03-05T10:00:60Z',
    '2026-03-05T10:00:00+24:00',
    '+02026-03-05T10:00:00Z',
  ])('reads %j as READY', (value) => {
    expect(formatCountdown(value)).toBe('READY');
  });
});
