// The preferences the program acts on with no page open (alerts, motion, login entry, taskbar):
// the pages keep them in local storage, and mirror each change through the shell into the
// preferences file the shell and the usage server read. A page that starts reads the file back
// first, so the page and the program agree.
import { useEffect, useRef, useState } from 'preact/hooks';
import type { DashboardPreferences, Setter } from '../preferences/preferences';
import { invoke as ipcInvoke } from '../shell/ipc';
import { desktopSettings, type Invoke } from './desktopEffects';

/** The file's names: the local storage keys without their prefix. */
const MIRRORED = ['alertThreshold', 'alertTimerMin', 'launchAtLogin', 'showInDock', 'notifySystem', 'notifySound', 'notifyTrayColor', 'warnRunOut', 'motion', 'rings'] as const;
type Mirrored = (typeof MIRRORED)[number];

/** What the file says for the page's preferences: slider texts as numbers, every value of its kind. */
export function preferencesFile(preferences: DashboardPreferences): Record<Mirrored, unknown> {
  const settings = desktopSettings(preferences);
  return {
    alertThreshold: settings.alertThreshold,
    alertTimerMin: settings.alertTimerMinutes,
    launchAtLogin: settings.launchAtLogin,
    showInDock: settings.showInTaskbar,
    notifySystem: settings.notifySystem,
    notifySound: settings.notifySound,
    notifyTrayColor: settings.notifyTrayColor,
    warnRunOut: settings.warnRunOut,
    motion: preferences.motion[0],
    rings: settings.rings,
  };
}

const same = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);

/**
 * Reads the file back once (what it has replaces the page's own), then writes it whole whenever
 * the page's preferences differ from what it last wrote or read. Without a shell, or with a
 * broken file, the page's own preferences stand and are written.
 */
export function useProgramPreferences(preferences: DashboardPreferences, invoke: Invoke = ipcInvoke): void {
  const [readBack, setReadBack] = useState(false);
  const written = useRef<string | null>(null);
  const current = preferencesFile(preferences);

  useEffect(() => {
    invoke('read_preferences', {})
      .then((file) => {
        if (typeof file !== 'object' || file === null) return;
        const stored = file as Record<string, unknown>;
        for (const name of MIRRORED) {
          if (name in stored && !same(stored[name], current[name])) (preferences[name][1] as Setter<unknown>)(stored[name]);
        }
        written.current = JSON.stringify({ ...current, ...stored });
      })
      .catch(() => {})
      .finally(() => setReadBack(true));
  }, []);

  const text = JSON.stringify(current);
  useEffect(() => {
    if (!readBack || text === written.current) return;
    written.current = text;
    invoke('write_preferences', { preferences: text }).catch(() => {});
  }, [readBack, text]);
}
