// Which palette a document shows: the root's data-theme attribute, which the
// colour tokens follow. "auto" follows the desktop's colour-scheme preference.
import { useLayoutEffect } from 'preact/hooks';
import { PREFERENCE_KEYS, readPreference } from '../preferences/preferences';

export type Palette = 'dark' | 'light';
export const THEME_KEY = PREFERENCE_KEYS.theme;
const LIGHT_QUERY = '(prefers-color-scheme: light)';

/** Anything but "light" and "auto" (an unknown stored value too) is the dark default. */
export function paletteFor(choice: unknown, desktopPrefersLight: boolean): Palette {
  if (choice === 'light' || (choice === 'auto' && desktopPrefersLight)) return 'light';
  return 'dark';
}

/** Shows `choice` on the document, following the desktop while it is "auto". Returns the teardown. */
export function applyTheme(choice: unknown, root: HTMLElement = document.documentElement): () => void {
  const query = typeof window.matchMedia === 'function' ? window.matchMedia(LIGHT_QUERY) : null;
  const show = () => {
    root.dataset.theme = paletteFor(choice, query?.matches ?? false);
  };
  show();
  if (choice !== 'auto' || !query) return () => {};
  query.addEventListener('change', show);
  return () => query.removeEventListener('change', show);
}

/** The dashboard: its theme preference, applied before the first paint and at every change. */
export function useTheme(choice: unknown): void {
  useLayoutEffect(() => applyTheme(choice), [choice]);
}

/**
 * A widget: the dashboard's stored choice, followed when the dashboard changes
 * it (local storage tells the other documents of the origin with a storage event).
 */
export function followStoredTheme(storage?: Storage): () => void {
  const stored = () => readPreference<unknown>(THEME_KEY, 'dark', storage);
  let stop = applyTheme(stored());
  const onStorage = (event: StorageEvent) => {
    if (event.key !== THEME_KEY && event.key !== null) return;
    stop();
    stop = applyTheme(stored());
  };
  window.addEventListener('storage', onStorage);
  return () => {
    window.removeEventListener('storage', onStorage);
    stop();
  };
}
