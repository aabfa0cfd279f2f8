// A provider added as one row of the table, and nothing else: the dashboard
// draws its orb, a widget shows it, alerts and the tray name it.
import { act, cleanup, render } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeEventSource } from '../../test/fakeEventSource';
import { NOW, at, snapshot } from '../../test/snapshots';
import type { ProviderRow } from './providerTable';

const MISTRAL: ProviderRow = {
  key: 'mistral',
  name: 'Mistral',
  label: 'MISTRAL',
  color: '#a855f7',
  secondaryColor: '#facc15',
  glowColor: 'rgba(168, 85, 247, 0.4)',
  videoFilter: 'hue-rotate(250deg)',
  stackLabels: true,
  rings: ['primary', 'secondary'],
  windows: {
    primary: { caption: 'DAILY REMAINING', short: 'daily', place: 'the daily window' },
    secondary: { caption: 'MONTHLY REMAINING', short: 'monthly', place: 'the monthly window' },
  },
};

vi.mock('./providerTable', async (original) => {
  const table = await original<typeof import('./providerTable')>();
  return { ...table, PROVIDER_ROWS: [...table.PROVIDER_ROWS, MISTRAL] };
});
vi.mock('../shell/ipc', () => ({ invoke: vi.fn(() => Promise.resolve(null)) }));

const { DashboardApp } = await import('../dashboard/DashboardApp');
const { WidgetApp } = await import('../widget/WidgetApp');

// The entry as the server's fourth-provider test produces it.
const mistral = (used: number) => ({
  rate_limit_pct: used,
  resetsAt: at(60),
  rate_limit_pct_secondary: 0,
  resetsAt_secondary: '',
  windows: [
    { id: 'primary', label: 'Daily', used_pct: used, resets_at: at(60), length_seconds: 86400 },
    { id: 'secondary', label: 'Monthly', used_pct: 0, resets_at: null, length_seconds: null },
    { id: 'tokens', label: 'Tokens', used_pct: 50, resets_at: null, length_seconds: null },
  ],
  available: true,
  stale: false,
  status: 'Live from Mistral',
  updated_at: at(0),
});
const figures = (used: number) => ({ ...snapshot(), mistral: mistral(used), server: { name: 'quotasphere-usage-server' } });

const orbTexts = (container: Element, key: string) => {
  const orb = [...container.querySelectorAll('.orb-wrapper')].find((wrapper) => wrapper.querySelector('.orb-title')?.textContent === key);
  return orb && [...orb.querySelectorAll('.orb-timer, .orb-timer-secondary, .orb-subtitle')].map((el) => el.textContent);
};

describe('a fourth provider, one row of the table', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(NOW);
    FakeEventSource.instances = [];
    vi.stubGlobal('EventSource', FakeEventSource);
    vi.spyOn(console, 'log').mockImplementation(() => {});
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });

  it('is an orb on the dashboard, after the three, with its captions and countdowns', () => {
    const { container } = render(<DashboardApp />);
    act(() => FakeEventSource.latest().send(JSON.stringify(figures(12))));
    act(() => void vi.advanceTimersByTime(1000));
    expect([...container.querySelectorAll('.orb-title')].map((title) => title.textContent)).toEqual(['CLAUDE', 'CODEX', 'ANTIGRAVITY', 'MISTRAL']);
    expect(orbTexts(container, 'MISTRAL')).toEqual(['00:59:59', 'NOT STARTED', 'DAILY REMAINING 88%', 'MONTHLY · NOT STARTED']);
    expect(container.querySelector('.orb-wrapper:last-child .orb-glass')?.getAttribute('title')).toContain('Tokens: 50 % left · NOT STARTED');
  });

  it('is a widget of its own', () => {
    window.history.replaceState(null, '', '/widget.html?orb=mistral');
    const { container } = render(<WidgetApp />);
    act(() => FakeEventSource.latest().send(JSON.stringify(figures(40))));
    act(() => void vi.advanceTimersByTime(1000));
    expect(orbTexts(container, 'MISTRAL')).toEqual(['00:59:59', 'NOT STARTED', 'DAILY REMAINING 60%', 'MONTHLY · NOT STARTED']);
  });
});
