// Placeholder until the preference store lands: same signatures, no storage yet.
import { useState } from 'preact/hooks';

export type Setter<T> = (value: T | ((previous: T) => T)) => void;

export function usePreference<T>(_key: string, initial: T): [T, Setter<T>] {
  return useState<T>(initial) as [T, Setter<T>];
}

export interface DashboardPreferences {
  dataSource: [string, Setter<string>];
  alertThreshold: [number | string, Setter<number | string>];
  alertTimerMin: [number | string, Setter<number | string>];
  launchAtLogin: [boolean, Setter<boolean>];
  showInDock: [boolean, Setter<boolean>];
  theme: [string, Setter<string>];
}

export function useDashboardPreferences(): DashboardPreferences {
  return {
    dataSource: usePreference<string>('gaugewell_dataSource', 'codexbar'),
    alertThreshold: usePreference<number | string>('gaugewell_alertThreshold', 20),
    alertTimerMin: usePreference<number | string>('gaugewell_alertTimerMin', 30),
    launchAtLogin: usePreference<boolean>('gaugewell_launchAtLogin', true),
    showInDock: usePreference<boolean>('gaugewell_showInDock', false),
    theme: usePreference<string>('gaugewell_theme', 'dark'),
  };
}
