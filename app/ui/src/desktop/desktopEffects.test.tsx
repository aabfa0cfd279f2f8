import { act, cleanup, renderHook } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DashboardPreferences } from '../preferences/preferences';
import { DEFAULT_SNAPSHOT, type UsageSnapshot } from '../usage/snapshot';
import { desktopSettings, useDesktopEffects, useTrayPopOut, type DesktopSettings } from './desktopEffects';
import { claude, snapshot } from '../../test/snapshots';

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

function mount(shell: ReturnType<typeof fakeShell>, first: { snapshot?: UsageSnapshot; settings?: Partial<DesktopSettings> } = {}) {
  return renderHook(
    ({ snapshot, settings }: { snapshot: UsageSnapshot; settings: DesktopSettings }) =>
      useDesktopEffects(snapshot, settings, shell.invoke),
    { initialProps: { snapshot: first.snapshot ?? DEFAULT_SNAPSHOT, settings: { ...DEFAULTS, ...first.settings } } },
  );
}

beforeEach(() => {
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
    act(() => void vi.advanceTimersByTime(30_000));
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

describe('the figures', () => {
  // The tray's gauge and the notifications are the shell's, from the stream it reads itself.
  it('a quota crossing the threshold sends neither a notification nor a tray status', () => {
    const shell = fakeShell();
    const { rerender } = mount(shell, { snapshot: claude(70) });
    rerender({ snapshot: claude(82), settings: DEFAULTS });
    act(() => void vi.advanceTimersByTime(30_000));
    expect(shell.calls.map(([cmd]) => cmd)).toEqual(['set_autostart', 'set_show_in_taskbar']);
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
