// The documents' preferences, kept in local storage under `gaugewell_*` keys:
// the dashboard writes them, the widgets and the desktop layer read them.
import contract from '@contract';
import { useEffect, useState } from 'preact/hooks';

/** Every stored key, so each reader names the same one. */
export const PREFERENCE_KEYS = {
  dataSource: 'gaugewell_dataSource',
  alertThreshold: 'gaugewell_alertThreshold',
  alertTimerMin: 'gaugewell_alertTimerMin',
  launchAtLogin: 'gaugewell_launchAtLogin',
  showInDock: 'gaugewell_showInDock',
  /** Widgets stay above other windows, or stack like them. */
  widgetsAbove: 'gaugewell_widgetsAbove',
  theme: 'gaugewell_theme',
  notifySystem: 'gaugewell_notifySystem',
  notifyTrayColor: 'gaugewell_notifyTrayColor',
  notifySound: 'gaugewell_notifySound',
  warnRunOut: 'gaugewell_warnRunOut',
  refreshInterval: 'gaugewell_refreshInterval',
  claudeStatuslineOnly: 'gaugewell_claudeStatuslineOnly',
  /** The windows the rings show, per provider key: [main, inner?]. */
  rings: 'gaugewell_rings',
  motion: 'gaugewell_motion',
} as const;

/** The person's choice: "always" moves without end, "attended" only while looked at, "never" is the still look. */
export type MotionChoice = 'always' | 'attended' | 'never';
export const DEFAULT_MOTION: MotionChoice = 'attended';

export function motionChoice(value: unknown): MotionChoice {
  return value === 'always' || value === 'never' ? value : DEFAULT_MOTION;
}

export type Setter<T> = (value: T | ((previous: T) => T)) => void;

// Looked up at each use, inside the try: merely touching window.localStorage
// throws when storage is disabled, which must count as a failed read or write.
function storageOf(storage: Storage | undefined): Storage {
  return storage ?? window.localStorage;
}

export function readPreference<T>(key: string, defaultValue: T, storage: Storage | undefined): T {
  try {
    const stored = storageOf(storage).getItem(key);
    if (stored === null || stored === '') return defaultValue;
    return JSON.parse(stored) as T;
  } catch (error) {
    console.error(error);
    return defaultValue;
  }
}

/**
 * One preference kept in local storage as JSON: read once when the component is
 * created, written back on every change. A failed write still changes the value
 * for the rest of the document's life.
 */
export function usePreference<T>(
  key: string,
  defaultValue: T,
  storage?: Storage,
): [T, Setter<T>] {
  const [value, setValue] = useState<T>(() => readPreference(key, defaultValue, storage));

  const setPreference: Setter<T> = (next) => {
    try {
      const newValue = typeof next === 'function' ? (next as (previous: T) => T)(value) : next;
      setValue(() => newValue);
      storageOf(storage).setItem(key, JSON.stringify(newValue));
    } catch (error) {
      console.error(error);
    }
  };

  return [value, setPreference];
}

/** The sliders store their value as text once moved, so either form can come back. */
export type SliderValue = number | string;

export interface DashboardPreferences {
  dataSource: [string, Setter<string>];
  alertThreshold: [SliderValue, Setter<SliderValue>];
  alertTimerMin: [SliderValue, Setter<SliderValue>];
  launchAtLogin: [boolean, Setter<boolean>];
  showInDock: [boolean, Setter<boolean>];
  widgetsAbove: [boolean, Setter<boolean>];
  theme: [string, Setter<string>];
  notifySystem: [boolean, Setter<boolean>];
  notifyTrayColor: [boolean, Setter<boolean>];
  notifySound: [boolean, Setter<boolean>];
  /** A notification when a window, at its present pace, runs out before it resets. */
  warnRunOut: [boolean, Setter<boolean>];
  /** When the orbs move: "always", "attended" (while someone looks) or "never". */
  motion: [string, Setter<string>];
  /** Seconds between the usage server's readings of local sources. */
  refreshInterval: [number, Setter<number>];
  /** Window ids for the rings, per provider key. */
  rings: [Record<string, unknown>, Setter<Record<string, unknown>>];
}

/** Every preference's default: a new preference of the panel needs one here, and a reset goes back to it. */
export const PREFERENCE_DEFAULTS: { readonly [Name in keyof DashboardPreferences]: DashboardPreferences[Name][0] } = {
  dataSource: 'codexbar',
  alertThreshold: contract.thresholds.alert_below,
  alertTimerMin: 30,
  launchAtLogin: true,
  showInDock: false,
  widgetsAbove: true,
  theme: 'dark',
  notifySystem: true,
  notifyTrayColor: true,
  notifySound: false,
  warnRunOut: true,
  refreshInterval: 5,
  rings: {},
  motion: DEFAULT_MOTION,
};

export function useDashboardPreferences(storage?: Storage): DashboardPreferences {
  return {
    dataSource: usePreference(PREFERENCE_KEYS.dataSource, PREFERENCE_DEFAULTS.dataSource, storage),
    alertThreshold: usePreference(PREFERENCE_KEYS.alertThreshold, PREFERENCE_DEFAULTS.alertThreshold, storage),
    alertTimerMin: usePreference(PREFERENCE_KEYS.alertTimerMin, PREFERENCE_DEFAULTS.alertTimerMin, storage),
    launchAtLogin: usePreference(PREFERENCE_KEYS.launchAtLogin, PREFERENCE_DEFAULTS.launchAtLogin, storage),
    showInDock: usePreference(PREFERENCE_KEYS.showInDock, PREFERENCE_DEFAULTS.showInDock, storage),
    widgetsAbove: usePreference(PREFERENCE_KEYS.widgetsAbove, PREFERENCE_DEFAULTS.widgetsAbove, storage),
    theme: usePreference(PREFERENCE_KEYS.theme, PREFERENCE_DEFAULTS.theme, storage),
    notifySystem: usePreference(PREFERENCE_KEYS.notifySystem, PREFERENCE_DEFAULTS.notifySystem, storage),
    notifyTrayColor: usePreference(PREFERENCE_KEYS.notifyTrayColor, PREFERENCE_DEFAULTS.notifyTrayColor, storage),
    notifySound: usePreference(PREFERENCE_KEYS.notifySound, PREFERENCE_DEFAULTS.notifySound, storage),
    warnRunOut: usePreference(PREFERENCE_KEYS.warnRunOut, PREFERENCE_DEFAULTS.warnRunOut, storage),
    refreshInterval: usePreference(PREFERENCE_KEYS.refreshInterval, PREFERENCE_DEFAULTS.refreshInterval, storage),
    rings: usePreference(PREFERENCE_KEYS.rings, PREFERENCE_DEFAULTS.rings, storage),
    motion: usePreference(PREFERENCE_KEYS.motion, PREFERENCE_DEFAULTS.motion, storage),
  };
}

/**
 * Every preference back to its default, through its own setter: the dashboard
 * applies each at once, and the other documents follow the storage events.
 */
export function resetPreferences(preferences: DashboardPreferences): void {
  for (const name of Object.keys(PREFERENCE_DEFAULTS) as (keyof DashboardPreferences)[]) {
    (preferences[name][1] as Setter<unknown>)(PREFERENCE_DEFAULTS[name]);
  }
}

/**
 * A preference another document writes: read at start and again whenever local
 * storage says it changed (a storage event reaches the other documents of the
 * origin).
 */
export function useStoredPreference<T>(key: string, defaultValue: T, storage?: Storage): T {
  const [value, setValue] = useState<T>(() => readPreference(key, defaultValue, storage));
  useEffect(() => {
    const onStorage = (event: StorageEvent) => {
      if (event.key === key || event.key === null) setValue(readPreference(key, defaultValue, storage));
    };
    window.addEventListener('storage', onStorage);
    return () => window.removeEventListener('storage', onStorage);
  }, [key]);
  return value;
}
