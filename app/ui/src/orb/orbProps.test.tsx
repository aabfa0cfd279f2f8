import { cleanup, render } from '@testing-library/preact';
import { afterEach, describe, expect, it } from 'vitest';
import { OrbGauge } from './OrbGauge';
import { orbProps } from './orbProps';
import { PROVIDER_KEYS } from '../usage/providers';
import type { ProviderUsage } from '../usage/snapshot';
import { staleAge } from '../usage/staleness';

const NOW = Date.parse('2026-03-04T09:05:00Z');
const COUNTDOWNS = { timer: '01:00:00', secondaryTimer: '2d:03:00' };

// Figures as an older server sends them: none of the availability fields.
const legacy: Record<string, ProviderUsage> = {
  claude: { rate_limit_pct: 38, rate_limit_pct_secondary: 19, resetsAt: '', resetsAt_secondary: '' },
  codex: { rate_limit_pct: 26, resetsAt: '', reset_credits: 2 },
  antigravity: { rate_limit_pct: 55, rate_limit_pct_secondary: 12, resetsAt: '', resetsAt_secondary: '' },
};

function drawn(key: string, fields: Partial<ProviderUsage>, variant: 'dashboard' | 'widget') {
  const snapshot = { ...legacy, [key]: { ...legacy[key], ...fields } };
  const { container } = render(<OrbGauge variant={variant} {...orbProps(key, snapshot, COUNTDOWNS, NOW)} />);
  const texts = (selector: string) => [...container.querySelectorAll(selector)].map((el) => el.textContent);
  // The video's start frame is random; everything else must match.
  container.querySelector('video')?.removeAttribute('style');
  return { html: container.innerHTML, captions: texts('.orb-subtitle'), status: texts('.orb-status'), tag: texts('.orb-stale-tag'), container };
}

const cases = PROVIDER_KEYS.flatMap((key) => (['dashboard', 'widget'] as const).map((variant) => ({ key, variant })));
const label = (key: string) => key.toUpperCase();

afterEach(cleanup);

describe('an orb from its entry', () => {
  it.each(cases)('$key ($variant): an entry that is live and fresh draws exactly what one without the fields draws', ({ key, variant }) => {
    const before = drawn(key, {}, variant).html;
    cleanup();
    const live = drawn(key, { available: true, stale: false, status: 'Live', updated_at: '2026-03-04T09:04:00Z' }, variant);
    expect(live.html).toBe(before);
  });

  it.each(cases)('$key ($variant): available false is offline, naming the app to open', ({ key, variant }) => {
    const orb = drawn(key, { available: false, status: 'Start it', updated_at: null, rate_limit_pct: 0, stale: true }, variant);
    expect(orb.captions).toEqual([`OFFLINE · OPEN ${label(key)}`]);
    expect(orb.container.querySelector('.orb-offline')?.getAttribute('title')).toBe('Start it');
    expect(orb.status).toEqual(variant === 'dashboard' ? ['Start it'] : []);
    expect(orb.container.querySelector('.offline-state')).not.toBeNull();
    // No figures: nothing to call stale.
    expect(orb.tag).toEqual([]);
  });

  it.each(cases)('$key ($variant): an older server\'s status word is not taken for advice', ({ key, variant }) => {
    const orb = drawn(key, { available: false, status: 'NORMAL' }, variant);
    expect(orb.captions).toEqual([`OFFLINE · OPEN ${label(key)}`]);
    expect(orb.container.querySelector('.orb-offline')?.hasAttribute('title')).toBe(false);
    expect(orb.status).toEqual([]);
  });

  it.each(cases)('$key ($variant): stale keeps the figures, dimmed and tagged with their age', ({ key, variant }) => {
    const orb = drawn(key, { stale: true, updated_at: '2026-03-04T08:48:00Z', status: 'From the log' }, variant);
    expect(orb.tag).toEqual(['STALE · 17 MIN']);
    expect(orb.captions).toEqual(drawn(key, {}, variant).captions);
    expect(orb.container.querySelector('.orb-stale')).not.toBeNull();
    expect(orb.container.querySelector('.offline-state')).toBeNull();
  });
});

describe('staleAge', () => {
  it.each([
    ['2026-03-04T09:05:00Z', '0 MIN'],
    ['2026-03-04T08:55:00.500Z', '9 MIN'],
    ['2026-03-04T08:05:00Z', '1 H'],
    ['2026-03-02T09:05:01Z', '47 H'],
    ['2026-03-02T09:05:00Z', '2 D'],
    ['2026-03-04T10:05:00Z', '0 MIN'], // a clock behind the server's
    [null, null],
    [undefined, null],
    ['yesterday', null],
    [1700000000, null],
  ])('%j reads %j', (updatedAt, age) => {
    expect(staleAge(updatedAt, NOW)).toBe(age);
  });
});
