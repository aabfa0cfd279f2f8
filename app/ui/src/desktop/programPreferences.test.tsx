import { cleanup, renderHook, waitFor } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { PREFERENCE_KEYS, useDashboardPreferences } from '../preferences/preferences';
import { useProgramPreferences } from './programPreferences';

/** A shell whose preferences file holds `file` (undefined: no shell at all); writes are recorded. */
function shellWith(file: unknown) {
  const writes: unknown[] = [];
  const invoke = vi.fn((cmd: string, args: Record<string, unknown>) => {
    if (file === undefined) return Promise.reject('IPC bridge unavailable');
    if (cmd === 'read_preferences') return Promise.resolve(file);
    if (cmd === 'write_preferences') writes.push(JSON.parse(args.preferences as string));
    return Promise.resolve(null);
  });
  return { invoke, writes };
}

function mount(shell: ReturnType<typeof shellWith>) {
  return renderHook(() => {
    const preferences = useDashboardPreferences();
    useProgramPreferences(preferences, shell.invoke);
    return preferences;
  });
}

const DEFAULT_FILE = {
  alertThreshold: 20,
  alertTimerMin: 30,
  launchAtLogin: true,
  showInDock: false,
  notifySystem: true,
  notifySound: false,
  notifyTrayColor: true,
  warnRunOut: true,
  motion: 'attended',
  rings: {},
};

beforeEach(() => localStorage.clear());
afterEach(cleanup);

describe('the preferences file', () => {
  it("is written with the page's own preferences when there is none, sliders as numbers", async () => {
    localStorage.setItem(PREFERENCE_KEYS.alertThreshold, JSON.stringify('35'));
    const shell = shellWith(null);
    mount(shell);
    await waitFor(() => expect(shell.writes).toEqual([{ ...DEFAULT_FILE, alertThreshold: 35 }]));
  });

  it("is read back at start: what it says replaces the page's own, and nothing is written back", async () => {
    localStorage.setItem(PREFERENCE_KEYS.warnRunOut, 'true');
    const file = { ...DEFAULT_FILE, alertThreshold: 40, warnRunOut: false, motion: 'never', rings: { codex: ['secondary'] } };
    const shell = shellWith(file);
    const { result } = mount(shell);
    await waitFor(() => expect(result.current.warnRunOut[0]).toBe(false));
    expect(result.current.alertThreshold[0]).toBe(40);
    expect(result.current.motion[0]).toBe('never');
    expect(localStorage.getItem(PREFERENCE_KEYS.rings)).toBe(JSON.stringify({ codex: ['secondary'] }));
    await new Promise((done) => setTimeout(done, 20));
    expect(shell.writes).toEqual([]);
  });

  it('follows each change the person makes, once', async () => {
    const shell = shellWith(DEFAULT_FILE);
    const { result } = mount(shell);
    await new Promise((done) => setTimeout(done, 20));
    result.current.notifySound[1](true);
    await waitFor(() => expect(shell.writes).toEqual([{ ...DEFAULT_FILE, notifySound: true }]));
    result.current.alertThreshold[1]('25');
    await waitFor(() => expect(shell.writes).toHaveLength(2));
    expect(shell.writes[1]).toEqual({ ...DEFAULT_FILE, notifySound: true, alertThreshold: 25 });
  });

  it("leaves the page's own preferences alone without a shell", async () => {
    localStorage.setItem(PREFERENCE_KEYS.notifySound, 'true');
    const shell = shellWith(undefined);
    const { result } = mount(shell);
    await waitFor(() => expect(shell.invoke).toHaveBeenCalledWith('write_preferences', expect.anything()));
    expect(result.current.notifySound[0]).toBe(true);
  });
});
