// Reset instants arrive as ISO 8601 texts. They are read with a strict pattern
// rather than Date.parse, which accepts many loose forms (dates alone, spaces
// instead of T, locale texts) and reads some of them as UTC and some as local.
const ISO_DATE_TIME = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(?:\.(\d+))?(?:(Z)|([+-])(\d{2}):(\d{2}))?$/;

function isLeapYear(year: number): boolean {
  return (year % 4 === 0 && year % 100 !== 0) || year % 400 === 0;
}

function daysInMonth(year: number, month: number): number {
  return month === 2 ? (isLeapYear(year) ? 29 : 28) : [4, 6, 9, 11].includes(month) ? 30 : 31;
}

/** The instant in epoch milliseconds, or null when the text is not a valid ISO 8601 date-time. */
export function parseIsoInstant(value: string): number | null {
  const match = ISO_DATE_TIME.exec(value);
  if (!match) return null;
  const [year, month, day, hour, minute, second] = match.slice(1, 7).map(Number);
  const millis = match[7] ? Number(match[7].slice(0, 3).padEnd(3, '0')) : 0;
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return null;
  if (hour > 23 || minute > 59 || second > 59) return null;

  const date = new Date(0);
  if (match[8] || match[9]) {
    const offsetHours = match[9] ? Number(match[10]) : 0;
    const offsetMinutes = match[9] ? Number(match[11]) : 0;
    if (offsetHours > 23 || offsetMinutes > 59) return null;
    const sign = match[9] === '-' ? -1 : 1;
    // setUTCFullYear keeps years 0 to 99 as written (Date.UTC would add 1900).
    date.setUTCFullYear(year, month - 1, day);
    date.setUTCHours(hour, minute, second, millis);
    return date.getTime() - sign * (offsetHours * 60 + offsetMinutes) * 60_000;
  }
  // No zone designator: local time.
  date.setFullYear(year, month - 1, day);
  date.setHours(hour, minute, second, millis);
  return date.getTime();
}

/** What a window reads before its first use starts it: it has no reset instant yet. */
export const NOT_STARTED = 'NOT STARTED';

const twoDigits = (n: number) => String(n).padStart(2, '0');

/** Time left until a reset instant: "READY", "HH:MM:SS", or beyond 72 hours "Dd:HH:MM". */
export function formatCountdown(value?: string | null): string {
  if (typeof value !== 'string' || value === '') return 'READY';
  const instant = parseIsoInstant(value);
  if (instant === null) return 'READY';
  const remaining = instant - Date.now();
  if (remaining <= 0) return 'READY';

  const seconds = Math.floor(remaining / 1000);
  const minutes = Math.floor(seconds / 60);
  const hours = Math.floor(minutes / 60);
  if (hours > 72) {
    return `${Math.floor(hours / 24)}d:${twoDigits(hours % 24)}:${twoDigits(minutes % 60)}`;
  }
  return `${twoDigits(hours)}:${twoDigits(minutes % 60)}:${twoDigits(seconds % 60)}`;
}

/** "1:42" under a day, "5d 3:10" beyond; minutes rounded up, so nothing is "in 0:00". */
export function formatResetIn(milliseconds: number): string {
  const totalMinutes = Math.max(1, Math.ceil(milliseconds / 60_000));
  const days = Math.floor(totalMinutes / 1440);
  const hours = Math.floor((totalMinutes % 1440) / 60);
  const clock = `${hours}:${String(totalMinutes % 60).padStart(2, '0')}`;
  return days > 0 ? `${days}d ${clock}` : clock;
}
