import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { act, cleanup, fireEvent, render } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { OrbGaugeProps } from '../orb/OrbGauge';
import { formatClockText } from './clockText';
import { DashboardApp } from './DashboardApp';
import { FakeEventSource } from '../../test/fakeEventSource';
import { popOutWidget } from './popOutWidget';
import { DEFAULT_SNAPSHOT, entryOf } from '../usage/snapshot';
import { forgetStreamKey } from '../usage/stream';
import darkGrain from '../../public/grain-dark.svg?raw';
import lightGrain from '../../public/grain-light.svg?raw';

// The orb is replaced by a probe that keeps the props of its latest render.
const orbProps: Record<string, OrbGaugeProps> = {};
vi.mock('../orb/OrbGauge', () => ({
  OrbGauge: (props: OrbGaugeProps) => {
    orbProps[props.label] = props;
    return <div class="orb-probe" />;
  },
}));
vi.mock('./popOutWidget', () => ({ popOutWidget: vi.fn() }));
vi.mock('./settings/SettingsPanel', () => ({
  SettingsPanel: ({ onClose }: { onClose: () => void }) => (
    <button class="settings-probe" onClick={onClose}>
      close
    </button>
  ),
}));

type Overrides = Record<string, Record<string, unknown>>;
const snapshotWith = (overrides: Overrides) =>
  Object.fromEntries(Object.keys(DEFAULT_SNAPSHOT).map((key) => [key, { ...entryOf(DEFAULT_SNAPSHOT, key), ...overrides[key] }]));

const stream = () => FakeEventSource.latest();
const push = (snapshot: unknown) => act(() => stream().send(JSON.stringify(snapshot)));

describe('DashboardApp', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date('2026-03-04T09:05:00Z'));
    // Alerts said in one test (kept in storage) must not silence those of the next.
    localStorage.clear();
    FakeEventSource.instances = [];
    vi.stubGlobal('EventSource', FakeEventSource);
    vi.spyOn(console, 'log').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
    for (const label of Object.keys(orbProps)) delete orbProps[label];
  });
  afterEach(() => {
    forgetStreamKey();
    cleanup();
    vi.useRealTimers();
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });

  it('draws the orbs from the defaults before any message: full, online, no reset count', () => {
    render(<DashboardApp />);
    expect(Object.keys(orbProps)).toEqual(['CLAUDE', 'CODEX', 'ANTIGRAVITY']);
    expect(orbProps.CLAUDE).toMatchObject({
      variant: 'dashboard',
      color: '#ff8c00',
      secondaryColor: '#facc15',
      glowColor: 'rgba(255, 85, 0, 0.4)',
      videoFilter: 'none',
      percentage: 100,
      secondaryPercentage: 100,
      primaryLabel: 'CLAUDE REMAINING',
      secondaryLabel: 'WEEKLY REMAINING',
      stackLabels: true,
      ambientPulse: false,
    });
    expect(orbProps.CODEX).toMatchObject({
      color: '#ef4444',
      glowColor: 'rgba(239, 68, 68, 0.4)',
      videoFilter: 'hue-rotate(320deg) saturate(2) brightness(1.2)',
      percentage: 100,
      primaryLabel: 'CODEX REMAINING',
      resetCredits: null,
    });
    // Codex has one ring: these must be left to the orb's defaults.
    for (const absent of ['secondaryPercentage', 'secondaryTimer', 'secondaryColor', 'secondaryLabel', 'stackLabels', 'stale', 'status']) {
      expect(orbProps.CODEX).not.toHaveProperty(absent);
    }
    expect(orbProps.ANTIGRAVITY).toMatchObject({
      color: '#06b6d4',
      secondaryColor: '#fb923c',
      glowColor: 'rgba(6, 182, 212, 0.4)',
      videoFilter: 'hue-rotate(185deg) saturate(1.8) brightness(1.2)',
      percentage: 100,
      secondaryPercentage: 100,
      primaryLabel: 'GEMINI REMAINING',
      secondaryLabel: 'CLAUDE REMAINING',
      stackLabels: true,
      offline: false,
    });
  });

  it.each<[string, Overrides, Record<string, Partial<OrbGaugeProps>>]>([
    [
      'Antigravity crossed: main ring from _secondary',
      { antigravity: { rate_limit_pct_secondary: 30, rate_limit_pct: 90 } },
      { ANTIGRAVITY: { percentage: 70, secondaryPercentage: 10 } },
    ],
    [
      'Claude windows',
      { claude: { rate_limit_pct: 25, rate_limit_pct_secondary: 60.5 } },
      { CLAUDE: { percentage: 75, secondaryPercentage: 39.5 } },
    ],
    ['reset_credits null', { codex: { reset_credits: null } }, { CODEX: { resetCredits: null } }],
    ['reset_credits absent', { codex: { reset_credits: undefined } }, { CODEX: { resetCredits: null } }],
    ['reset_credits 3', { codex: { reset_credits: 3 } }, { CODEX: { resetCredits: 3 } }],
    ['reset_credits 0', { codex: { reset_credits: 0 } }, { CODEX: { resetCredits: 0 } }],
    ['available absent', { antigravity: { available: undefined } }, { ANTIGRAVITY: { offline: false } }],
    ['available true', { antigravity: { available: true } }, { ANTIGRAVITY: { offline: false } }],
    ['available false', { antigravity: { available: false } }, { ANTIGRAVITY: { offline: true } }],
    [
      'each provider offline on its own entry',
      { claude: { available: false, status: 'Sign in with Claude Code', updated_at: null }, codex: { available: false } },
      { CLAUDE: { offline: true, status: 'Sign in with Claude Code' }, CODEX: { offline: true }, ANTIGRAVITY: { offline: false } },
    ],
    [
      'stale figures',
      { codex: { stale: true, updated_at: '2026-03-04T08:40:00Z', rate_limit_pct: 30 } },
      { CODEX: { stale: true, staleAge: '25 MIN', percentage: 70, offline: false }, CLAUDE: { offline: false } },
    ],
    ['over 100 % used, unclamped', { codex: { rate_limit_pct: 130 } }, { CODEX: { percentage: -30 } }],
    ['negative use, unclamped', { claude: { rate_limit_pct: -20 } }, { CLAUDE: { percentage: 120 } }],
  ])('%s', (_case, overrides, expected) => {
    render(<DashboardApp />);
    push(snapshotWith(overrides));
    for (const [label, props] of Object.entries(expected)) expect(orbProps[label]).toMatchObject(props);
  });

  it('replaces the snapshot whole: a later message drops what the earlier one had', () => {
    render(<DashboardApp />);
    push(snapshotWith({ codex: { reset_credits: 3 }, antigravity: { available: false } }));
    push(snapshotWith({}));
    expect(orbProps.CODEX.resetCredits).toBeNull();
    expect(orbProps.ANTIGRAVITY.offline).toBe(false);
  });

  it('ticks every second: countdowns all at once (Antigravity crossed) and the clock', () => {
    const { container } = render(<DashboardApp />);
    push(
      snapshotWith({
        claude: { resetsAt: '2026-03-04T09:06:00Z', resetsAt_secondary: '2026-03-04T10:05:00Z' },
        codex: { resetsAt: '2026-03-04T09:05:30Z' },
        antigravity: { resetsAt: '2026-03-04T11:05:00Z', resetsAt_secondary: '2026-03-04T12:05:00Z' },
      }),
    );
    act(() => void vi.advanceTimersByTime(999));
    for (const orb of Object.values(orbProps)) expect(orb.timer).toBe('00:00:00');
    expect(orbProps.CLAUDE.secondaryTimer).toBe('00:00:00');
    expect(container.querySelector('.credits-readout')!.textContent).toBe('');

    act(() => void vi.advanceTimersByTime(1));
    expect(orbProps.CLAUDE).toMatchObject({ timer: '00:00:59', secondaryTimer: '00:59:59' });
    expect(orbProps.CODEX.timer).toBe('00:00:29');
    expect(orbProps.ANTIGRAVITY).toMatchObject({ timer: '02:59:59', secondaryTimer: '01:59:59' });
    expect(container.querySelector('.credits-readout')!.textContent).toBe(formatClockText(new Date()));

    // A new snapshot reaches the countdowns only at the next tick.
    push(snapshotWith({ codex: { resetsAt: '' } }));
    expect(orbProps.CODEX.timer).toBe('00:00:29');
    act(() => void vi.advanceTimersByTime(1000));
    expect(orbProps.CODEX.timer).toBe('READY');
    expect(orbProps.CLAUDE.timer).toBe('READY');

    // An orb that appears between ticks (an account added) reads its countdown at once, not 00:00:00.
    const work = { ...entryOf(DEFAULT_SNAPSHOT, 'claude'), id: 'claude:work', provider: 'claude', label: 'Work' };
    push({ ...snapshotWith({}), accounts: [{ ...work, resetsAt: new Date(Date.now() + 90_000).toISOString() }] });
    expect(orbProps['CLAUDE · WORK'].timer).toBe('00:01:30');
  });

  it('shows the stream state in the badge', () => {
    const { container } = render(<DashboardApp />);
    const led = () => container.querySelector('.status-led')!;
    const text = () => container.querySelector('.status-text')!.textContent;
    expect(led().className).toBe('status-led offline');
    expect(text()).toBe('OFFLINE');

    act(() => stream().open());
    expect(led().className).toBe('status-led live');
    expect(text()).toBe('LIVE_SYNC');

    act(() => stream().send('not json'));
    expect(text()).toBe('LIVE_SYNC');

    act(() => void stream().fail());
    expect(text()).toBe('OFFLINE');
    act(() => void vi.advanceTimersByTime(3000));
    expect(text()).toBe('OFFLINE');
    act(() => stream().open());
    expect(text()).toBe('LIVE_SYNC');
  });

  it('marks figures from a server that does not name itself as ours, and still shows them', () => {
    const { container } = render(<DashboardApp />);
    const mark = () => container.querySelector('.status-unverified')?.textContent ?? null;
    act(() => stream().open());
    expect(mark()).toBeNull(); // nothing received yet
    act(() => stream().send(JSON.stringify({ ...snapshotWith({}), server: { name: 'quotasphere-usage-server', version: '2.0.0' } })));
    expect(mark()).toBeNull();
    for (const server of [undefined, { name: 'someone-else' }, 'quotasphere-usage-server']) {
      act(() => stream().send(JSON.stringify({ ...snapshotWith({ codex: { rate_limit_pct: 40 } }), server })));
      expect(mark(), JSON.stringify(server)).toBe('UNVERIFIED SERVER');
      expect(container.querySelector('.status-text')!.textContent).toBe('LIVE_SYNC');
    }
    act(() => void stream().fail());
    expect(mark()).toBeNull();
  });

  it('opens the settings panel from the gear, named Settings, and closes it from the panel', () => {
    const { container, getByRole } = render(<DashboardApp />);
    expect(container.querySelector('.settings-probe')).toBeNull();
    fireEvent.click(getByRole('button', { name: 'Settings' }));
    expect(container.querySelector('.popover-window')!.firstElementChild!.className).toBe('settings-probe');
    fireEvent.click(container.querySelector('.settings-probe')!);
    expect(container.querySelector('.settings-probe')).toBeNull();
  });

  it('pulses the orb the scheduler picks, and pops out by provider key', () => {
    vi.spyOn(Math, 'random').mockReturnValue(0.5);
    render(<DashboardApp />);
    act(() => void vi.advanceTimersByTime(30 * 60_000));
    expect([orbProps.CLAUDE, orbProps.CODEX, orbProps.ANTIGRAVITY].map((p) => p.ambientPulse)).toEqual([false, true, false]);
    act(() => void vi.advanceTimersByTime(11_500));
    expect(orbProps.CODEX.ambientPulse).toBe(false);

    orbProps.ANTIGRAVITY.onPopOut!();
    expect(popOutWidget).toHaveBeenLastCalledWith('antigravity', ['claude', 'codex', 'antigravity'], undefined);

    // An account's widget is handed the account's own label.
    push({ ...snapshotWith({}), accounts: [{ ...entryOf(DEFAULT_SNAPSHOT, 'claude'), id: 'claude:my-team', provider: 'claude', label: 'My team' }] });
    const order = ['claude', 'codex', 'antigravity', 'claude:my-team'];
    orbProps['CLAUDE · MY TEAM'].onPopOut!();
    expect(popOutWidget).toHaveBeenLastCalledWith('claude:my-team', order, 'My team');
  });

  it('marks exactly the header, title group, mark container, mark and title as drag regions', () => {
    const { container } = render(<DashboardApp />);
    const marked = [...container.querySelectorAll('[data-drag-region]')].map((el) => el.className);
    expect(marked).toEqual(['popover-header-section', 'popover-title-group', 'fluid-pixel-container', 'fluid-pixel', 'popover-title']);
  });

  it.each([
    ['dark', darkGrain, ':root {'],
    ['light', lightGrain, ":root[data-theme='light'] {"],
  ])('draws the %s plate grain: the noise filter as written, over that theme\'s overlay colour', (_theme, svg, block) => {
    const image = new DOMParser().parseFromString(svg, 'image/svg+xml');
    const primitives = [...image.querySelectorAll('filter > *')].map((el) => [
      el.tagName,
      Object.fromEntries([...el.attributes].map((a) => [a.name, a.value])),
    ]);
    expect(primitives).toEqual([
      ['feTurbulence', { type: 'fractalNoise', baseFrequency: '0.9', numOctaves: '4', stitchTiles: 'stitch', result: 'noise' }],
      ['feColorMatrix', { type: 'matrix', values: '1 0 0 0 0  0 1 0 0 0  0 0 1 0 0  0 0 0 0.085 0' }],
      ['feComposite', { operator: 'in', in2: 'SourceGraphic', result: 'monoNoise' }],
      ['feBlend', { mode: 'multiply', in: 'SourceGraphic', in2: 'monoNoise' }],
    ]);
    const tokens = readFileSync(join(__dirname, '../styles/tokens.css'), 'utf8');
    const themeBlock = tokens.slice(tokens.indexOf(block));
    const overlay = /--concrete-overlay:\s*(#[0-9a-f]{6});/.exec(themeBlock)?.[1];
    expect(image.querySelector('rect')?.getAttribute('fill')).toBe(overlay);
  });

  it('acts on the stored preferences: theme, refresh interval, login entry, taskbar, tray and the preferences file; fits its rows', async () => {
    localStorage.setItem('gaugewell_theme', '"light"');
    localStorage.setItem('gaugewell_refreshInterval', '15');
    localStorage.setItem('gaugewell_launchAtLogin', 'false');
    localStorage.setItem('gaugewell_notifySound', 'true');
    const messages: { cmd: string; args: Record<string, unknown> }[] = [];
    const answer = (message: (typeof messages)[number]) => ({ ok: message.cmd === 'usage_stream_key' ? 'k3y' : null });
    vi.stubGlobal('webkit', {
      messageHandlers: { quotasphere: { postMessage: async (message: (typeof messages)[number]) => (messages.push(message), answer(message)) } },
    });
    try {
      render(<DashboardApp />);
      expect(document.documentElement.dataset.theme).toBe('light');
      // The stream opens once the shell has told this run's key.
      expect(FakeEventSource.instances).toEqual([]);
      await act(async () => void (await vi.advanceTimersByTimeAsync(0)));
      expect(stream().url).toBe('http://127.0.0.1:8000/api/stream?refresh=15&key=k3y');
      messages.splice(messages.findIndex((m) => m.cmd === 'usage_stream_key'), 1);
      push(snapshotWith({ codex: { rate_limit_pct: 90, resetsAt: '2026-03-04T10:00:00Z', available: true } }));
      await act(async () => void (await vi.advanceTimersByTimeAsync(0)));
      expect(messages).toEqual([
        // happy-dom lays nothing out: the figure is fitRows.test's.
        { cmd: 'set_content_height', args: { height: expect.any(Number) } },
        { cmd: 'set_autostart', args: { enabled: false, initial: true } },
        { cmd: 'set_show_in_taskbar', args: { visible: false } },
        // No file yet: the page's own preferences are written; the notifications are the shell's.
        { cmd: 'read_preferences', args: {} },
        { cmd: 'write_preferences', args: { preferences: expect.stringContaining('"launchAtLogin":false') } },
      ]);
      expect(JSON.parse(messages[4].args.preferences as string)).toMatchObject({ notifySound: true, alertThreshold: 20 });

      act(() => void window.dispatchEvent(new CustomEvent('quotasphere:tray', { detail: { action: 'pop_out', provider: 'claude' } })));
      expect(popOutWidget).toHaveBeenCalledWith('claude', ['claude', 'codex', 'antigravity'], undefined);
    } finally {
      localStorage.clear();
      delete document.documentElement.dataset.theme;
    }
  });
});
