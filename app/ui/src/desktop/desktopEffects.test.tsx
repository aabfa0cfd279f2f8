import { act, cleanup, renderHook } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DashboardPreferences } from '../preferences/preferences';
import { DEFAULT_SNAPSHOT, type UsageSnapshot } from '../usage/snapshot';
import { TRAY_CHECK_MS, desktopSettings, useDesktopEffects, useTrayPopOut, type DesktopSettings } from './desktopEffects';
import { NOW, at, claude, snapshot } from '../../test/snapshots';

const DEFAULTS: DesktopSettings = {
  launchAtLogin: true,
  showInTaskbar: false,
  alertThreshold: 20,
  alertTimerMinutes: 30,
  notifySystem: true,
  notifyTrayColor: true,
  notifySound: false,
  warnRunOut: true,
  rings: {},
};

/** A shell that records every call; `failing` makes every call reject, like a shell without the command. */
function fakeShell(failing = false) {
  const calls: [string, Record<string, unknown>][] = [];
  const invoke = vi.fn((cmd: string, args: Record<string, unknown>) => {
    calls.push([cmd, args]);
    return failing ? Promise.reject(`unknown command ${cmd}`) : Promise.resolve(null);
  });
  const named = (name: string) => calls.filter(([cmd]) => cmd === name).map(([, args]) => args);
  return { invoke, calls, named };
}

let now = NOW;
function mount(shell: ReturnType<typeof fakeShell>, first: { snapshot?: UsageSnapshot; settings?: Partial<DesktopSettings> } = {}) {
  return renderHook(
    ({ snapshot, settings }: { snapshot: UsageSnapshot; settings: DesktopSettings }) =>
      useDesktopEffects(snapshot, settings, shell.invoke, () => now),
    { initialProps: { snapshot: first.snapshot ?? DEFAULT_SNAPSHOT, settings: { ...DEFAULTS, ...first.settings } } },
  );
}

beforeEach(() => {
  now = NOW;
  vi.useFakeTimers();
  localStorage.clear();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('login entry and taskbar', () => {
  it('applies both at start, the login entry marked initial, and nothing else before the first figures', () => {
    const shell = fakeShell();
    mount(shell);
    expect(shell.calls).toEqual([
      ['set_autostart', { enabled: true, initial: true }],
      ['set_show_in_taskbar', { visible: false }],
    ]);
    act(() => void vi.advanceTimersByTime(3 * TRAY_CHECK_MS));
    expect(shell.calls).toHaveLength(2);
  });

  it('sends each change the person makes once, not marked initial', () => {
    const shell = fakeShell();
    const { rerender } = mount(shell);
    const change = (settings: Partial<DesktopSettings>) =>
      rerender({ snapshot: DEFAULT_SNAPSHOT, settings: { ...DEFAULTS, ...settings } });
    change({ launchAtLogin: false });
    change({ launchAtLogin: false, showInTaskbar: true });
    change({ launchAtLogin: true, showInTaskbar: true });
    change({ launchAtLogin: true, showInTaskbar: true, notifySound: true });
    expect(shell.named('set_autostart')).toEqual([
      { enabled: true, initial: true },
      { enabled: false, initial: false },
      { enabled: true, initial: false },
    ]);
    expect(shell.named('set_show_in_taskbar')).toEqual([{ visible: false }, { visible: true }]);
  });
});

describe('the tray', () => {
  const crossing = (settings: Partial<DesktopSettings>) => {
    const shell = fakeShell();
    const { rerender } = mount(shell, { snapshot: claude(70), settings });
    rerender({ snapshot: claude(82), settings: { ...DEFAULTS, ...settings } });
    return shell;
  };

  // The notifications are the server's notices, shown by the shell: the page raises none.
  it.each([
    ['defaults', {}, true],
    ['sound alert on', { notifySound: true }, true],
    ['system notifications off', { notifySystem: false }, true],
    ['tray colour change off', { notifyTrayColor: false }, false],
  ])('a crossing with %s colours the tray as chosen and notifies nothing', (_name, settings, trayAlert) => {
    const shell = crossing(settings);
    expect(shell.named('notify')).toEqual([]);
    expect(shell.named('set_tray_status')).toEqual([
      { tooltip: 'Claude 5-hour 30 % left (lowest)', alert: false },
      { tooltip: 'Claude 5-hour 18 % left (lowest)', alert: trayAlert },
    ]);
  });

  it('sends the tray status only when it changes', () => {
    const shell = fakeShell();
    const { rerender } = mount(shell, { snapshot: claude(82) });
    rerender({ snapshot: claude(82), settings: DEFAULTS }); // the server's repeat of the same figures
    act(() => void vi.advanceTimersByTime(2 * TRAY_CHECK_MS));
    expect(shell.named('set_tray_status')).toHaveLength(1);
  });

  it('notices a passed reset between snapshots: the window is full again', () => {
    const shell = fakeShell();
    mount(shell, { snapshot: claude(85) });
    now = NOW + 103 * 60_000; // past the 5-hour reset, no snapshot since
    act(() => void vi.advanceTimersByTime(TRAY_CHECK_MS));
    expect(shell.named('set_tray_status')).toEqual([
      { tooltip: 'Claude 5-hour 15 % left (lowest)', alert: true },
      { tooltip: 'Claude 5-hour 100 % left (lowest)', alert: false },
    ]);
  });

  it('turning the tray colour change off clears the attention colour at once', () => {
    const shell = fakeShell();
    const figures = claude(85);
    const { rerender } = mount(shell, { snapshot: figures });
    rerender({ snapshot: figures, settings: { ...DEFAULTS, notifyTrayColor: false } });
    expect(shell.named('set_tray_status').map((status) => status.alert)).toEqual([true, false]);
  });

  it('goes on quietly while the shell lacks the commands', async () => {
    const shell = fakeShell(true);
    const { rerender } = mount(shell, { snapshot: claude(70) });
    rerender({ snapshot: claude(90), settings: DEFAULTS });
    await act(async () => void (await vi.advanceTimersByTimeAsync(TRAY_CHECK_MS)));
    expect(shell.named('set_tray_status')).toHaveLength(2);
  });

  // Claude's 5-hour window at 60 %, running out 40 minutes from NOW, 1:02 before its reset.
  const runningOut = claude(60, {
    pace: { primary: { expected_pct: 30, delta_pct: 30, stage: 'far_ahead', runs_out_at: at(40), lasts_to_reset: false }, secondary: null },
  });
  it.each([
    ['on (the default)', {}, 'Claude 5-hour 40 % left (lowest) · Claude 5-hour runs out in 0:40'],
    ['off', { warnRunOut: false }, 'Claude 5-hour 40 % left (lowest)'],
  ])('with the run-out warning %s, the tooltip says so', (_name, settings, tooltip) => {
    const shell = fakeShell();
    const { rerender } = mount(shell, { snapshot: runningOut, settings });
    rerender({ snapshot: runningOut, settings: { ...DEFAULTS, ...settings } });
    act(() => void vi.advanceTimersByTime(2 * TRAY_CHECK_MS));
    expect(shell.named('notify')).toEqual([]);
    expect(shell.named('set_tray_status')).toEqual([{ tooltip, alert: false }]);
  });
});

describe('desktopSettings', () => {
  const preferences = (values: Record<string, unknown>) =>
    Object.fromEntries(Object.entries(values).map(([key, value]) => [key, [value, () => {}]])) as unknown as DashboardPreferences;
  const stored = {
    launchAtLogin: true,
    showInDock: false,
    alertThreshold: 20,
    alertTimerMin: 30,
    notifySystem: true,
    notifyTrayColor: true,
    notifySound: false,
    warnRunOut: true,
  };

  it.each([
    ['the defaults', {}, DEFAULTS],
    ['slider values stored as text', { alertThreshold: '35', alertTimerMin: '90' }, { ...DEFAULTS, alertThreshold: 35, alertTimerMinutes: 90 }],
    ['unreadable slider values', { alertThreshold: 'lots', alertTimerMin: null }, DEFAULTS],
    ['every box flipped', { launchAtLogin: false, showInDock: true, notifySystem: false, notifyTrayColor: false, notifySound: true, warnRunOut: false },
      { ...DEFAULTS, launchAtLogin: false, showInTaskbar: true, notifySystem: false, notifyTrayColor: false, notifySound: true, warnRunOut: false }],
    ['values of the wrong type', { launchAtLogin: 'yes', showInDock: 1, notifySound: 'true', warnRunOut: 'no' }, { ...DEFAULTS, launchAtLogin: false }],
    ['a pick of ring windows', { rings: { codex: ['primary', 'secondary'] } }, { ...DEFAULTS, rings: { codex: ['primary', 'secondary'] } }],
  ])('%s', (_name, changes, expected) => {
    expect(desktopSettings(preferences({ ...stored, ...changes }))).toEqual(expected);
  });
});

describe('the tray menu and the orbs', () => {
  const work = { id: 'claude:work', provider: 'claude', label: 'Work' };
  const side = { id: 'codex:side', provider: 'codex', label: 'Side' };
  const withAccounts = (...accounts: object[]): UsageSnapshot => ({ ...snapshot(), accounts: accounts.map((a) => ({ ...a, rate_limit_pct: 10 })) });

  it('tells the shell the accounts whenever they change, and only then', () => {
    const shell = fakeShell();
    const { rerender } = mount(shell);
    for (const next of [
      withAccounts(work),
      withAccounts(work),
      withAccounts(work, side),
      // A provider the table does not know, or whose tool keeps one login, has no orb.
      withAccounts(work, side, { id: 'gemini:x', provider: 'gemini', label: 'X' }, { id: 'antigravity:y', provider: 'antigravity', label: 'Y' }),
      withAccounts(),
    ]) {
      rerender({ snapshot: next, settings: DEFAULTS });
    }
    expect(shell.named('set_tray_accounts')).toEqual([{ accounts: [work] }, { accounts: [work, side] }, { accounts: [] }]);
  });

  it('pops out the orb the tray menu names, among the orbs on show then, and ignores anything else', () => {
    const popOut = vi.fn();
    const { rerender } = renderHook(({ keys }: { keys: string[] }) => useTrayPopOut(popOut, keys), {
      initialProps: { keys: ['claude', 'codex', 'antigravity'] },
    });
    const tray = (detail: unknown) => window.dispatchEvent(new CustomEvent('quotasphere:tray', { detail }));
    tray({ action: 'pop_out', provider: 'codex' });
    tray({ action: 'pop_out', provider: 'claude:work' });
    rerender({ keys: ['claude', 'codex', 'antigravity', 'claude:work'] });
    tray({ action: 'pop_out', provider: 'claude:work' });
    tray({ action: 'pop_out', provider: 'gemini' });
    tray({ action: 'show', provider: 'claude' });
    tray(null);
    expect(popOut.mock.calls).toEqual([['codex'], ['claude:work']]);
  });
});
