// What the dashboard's preferences do on the desktop: each one becomes calls of
// the shell's desktop commands. A failed or missing command is ignored, like
// every native command the UI calls.
import contract from '@contract';
import { useEffect, useRef } from 'preact/hooks';
import type { DashboardPreferences } from '../preferences/preferences';
import { invoke as ipcInvoke } from '../shell/ipc';
import { providerRow, ringChoiceOf, type RingChoice } from '../usage/providers';
import { accountsOf, type UsageSnapshot } from '../usage/snapshot';

export type Invoke = (cmd: string, args: Record<string, unknown>) => Promise<unknown>;

export interface DesktopSettings {
  launchAtLogin: boolean;
  showInTaskbar: boolean;
  alertThreshold: number;
  alertTimerMinutes: number;
  notifySystem: boolean;
  notifyTrayColor: boolean;
  notifySound: boolean;
  warnRunOut: boolean;
  /** The windows picked for the rings: the ones alerts and the tray watch. */
  rings: RingChoice;
}

function numberOr(value: unknown, fallback: number): number {
  const number = typeof value === 'string' && value.trim() !== '' ? Number(value) : value;
  return typeof number === 'number' && Number.isFinite(number) ? number : fallback;
}

/** The stored preferences as the desktop reads them; anything unreadable counts as its default. */
export function desktopSettings(preferences: DashboardPreferences): DesktopSettings {
  return {
    launchAtLogin: preferences.launchAtLogin[0] === true,
    showInTaskbar: preferences.showInDock[0] === true,
    alertThreshold: numberOr(preferences.alertThreshold[0], 20),
    alertTimerMinutes: numberOr(preferences.alertTimerMin[0], 30),
    notifySystem: preferences.notifySystem[0] !== false,
    notifyTrayColor: preferences.notifyTrayColor[0] !== false,
    notifySound: preferences.notifySound[0] === true,
    warnRunOut: preferences.warnRunOut[0] !== false,
    rings: ringChoiceOf(preferences.rings?.[0]),
  };
}

/**
 * Applies the preferences: the login entry (the call at start is marked
 * initial, so a development build can ignore it) and the taskbar hint, and
 * tells the tray menu the accounts. The tray's gauge and the notifications
 * are the shell's, from the usage server's stream, with or without a page.
 */
export function useDesktopEffects(
  snapshot: UsageSnapshot,
  settings: DesktopSettings,
  invoke: Invoke = ipcInvoke,
): void {
  const send = (cmd: string, args: Record<string, unknown>) => {
    invoke(cmd, args).catch(() => {});
  };

  const autostartApplied = useRef(false);
  useEffect(() => {
    send('set_autostart', { enabled: settings.launchAtLogin, initial: !autostartApplied.current });
    autostartApplied.current = true;
  }, [settings.launchAtLogin]);

  useEffect(() => send('set_show_in_taskbar', { visible: settings.showInTaskbar }), [settings.showInTaskbar]);

  // The tray menu offers every orb: the shell knows the providers, and hears of the accounts.
  const lastAccounts = useRef('[]');
  useEffect(() => {
    const accounts = accountsOf(snapshot)
      .filter((account) => providerRow(account.provider)?.accounts)
      .map(({ id, provider, label }) => ({ id, provider, label }));
    const key = JSON.stringify(accounts);
    if (key === lastAccounts.current) return;
    lastAccounts.current = key;
    send('set_tray_accounts', { accounts });
  }, [snapshot]);
}

/** One further account as the accounts file keeps it. */
export interface AccountRecord {
  provider: string;
  label: string;
  config_dir: string;
  /** As the file already has it: written back unchecked, faults and all. */
  kept?: boolean;
  source?: string;
}

/**
 * Replaces the accounts file with `accounts` (the shell checks each one but
 * the kept ones and writes the file whole). Resolves when written; rejects
 * with the shell's reason otherwise.
 */
export async function writeAccounts(accounts: AccountRecord[], invoke: Invoke = ipcInvoke): Promise<void> {
  await invoke('write_accounts', { accounts: JSON.stringify(accounts) });
}

/** Claude's default login read from its login ("login") or only from Claude Code's status line ("statusline"). */
export async function writeClaudeSource(source: 'login' | 'statusline', invoke: Invoke = ipcInvoke): Promise<void> {
  await invoke('write_claude_source', { source });
}

/** Opens the provider's desktop application (a double-click on a widget). */
export function openProviderApp(provider: string, invoke: Invoke = ipcInvoke): void {
  invoke('open_provider_app', { provider }).catch(() => {});
}

/**
 * Runs `popOut` for the tray menu's "Pop out …" items, which the shell delivers as a document
 * event, for any orb of `orbKeys` (the ones on show when the item is chosen).
 */
export function useTrayPopOut(popOut: (orb: string) => void, orbKeys: readonly string[]): void {
  const latest = useRef({ popOut, orbKeys });
  latest.current = { popOut, orbKeys };
  useEffect(() => {
    const onTray = (event: Event) => {
      const detail = (event as CustomEvent<unknown>).detail as { action?: unknown; provider?: unknown } | null;
      const orb = detail?.provider;
      if (detail?.action === 'pop_out' && typeof orb === 'string' && latest.current.orbKeys.includes(orb)) latest.current.popOut(orb);
    };
    window.addEventListener(contract.shell.events.tray, onTray);
    return () => window.removeEventListener(contract.shell.events.tray, onTray);
  }, []);
}
