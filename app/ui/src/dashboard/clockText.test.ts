import { expect, it } from 'vitest';
import { formatClockText } from './clockText';

it.each([
  ['midnight', new Date(2025, 2, 4, 0, 0), 'Tue Mar 4   12:00 AM'],
  ['noon', new Date(2025, 2, 4, 12, 0), 'Tue Mar 4   12:00 PM'],
  ['9:05 in the morning', new Date(2025, 2, 4, 9, 5), 'Tue Mar 4   9:05 AM'],
  ['evening, first of a month', new Date(2025, 5, 1, 23, 59), 'Sun Jun 1   11:59 PM'],
  ['11:59 in the morning', new Date(2025, 11, 31, 11, 59), 'Wed Dec 31   11:59 AM'],
])('clock text at %s', (_case, date, expected) => {
  expect(formatClockText(date)).toBe(expected);
});
