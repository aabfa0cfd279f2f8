// Opens an orb's desktop widget at its slot, or closes it when it is open.
import { PREFERENCE_DEFAULTS, PREFERENCE_KEYS, readPreference } from '../preferences/preferences';
import { PROVIDER_KEYS } from '../usage/providers';

type WindowApi = typeof import('../shell/window-api');

const WIDGET_WIDTH = 240;
const WIDGET_HEIGHT = 300;
const RIGHT_MARGIN = 166;
const FALLBACK_SCREEN_WIDTH = 3440;

let windowApi: WindowApi | null = null;
let loading: Promise<void> | null = null;

/**
 * Loads the window API on demand, once. Until it has loaded (and for good if
 * it cannot load) pop-out requests do nothing.
 */
export function loadWindowApi(): Promise<void> {
  loading ??= import('../shell/window-api').then(
    (api) => {
      windowApi = api;
    },
    () => {},
  );
  return loading;
}

// Start loading with the dashboard, so a click finds the API ready.
void loadWindowApi();

/** Top-left corner of an orb's widget: one column near the right edge, in the orbs' order. */
export function widgetSlot(
  key: string,
  screen: { availWidth?: number; width?: number },
  order: readonly string[] = PROVIDER_KEYS,
): { x: number; y: number } {
  const screenWidth = screen.availWidth || screen.width || FALLBACK_SCREEN_WIDTH;
  const index = Math.max(0, order.indexOf(key));
  return { x: Math.max(0, screenWidth - WIDGET_WIDTH - RIGHT_MARGIN), y: 30 + 232 * index };
}

/**
 * `key` is a provider's key or an account's id; `order` the orbs as the
 * dashboard shows them; `accountLabel` an account's own label, which its id
 * keeps only in lower case, so the widget can title its orb before its figures.
 */
export async function popOutWidget(key: string, order: readonly string[] = PROVIDER_KEYS, accountLabel?: string): Promise<void> {
  const api = windowApi;
  if (!api) return;
  // A window label is a plain name: an account's colon becomes a dash.
  const label = `widget-${key.replace(/[^A-Za-z0-9_-]/g, '-')}`;
  const toggled = api.toggleWidget(label, {
    url: `widget.html?orb=${encodeURIComponent(key)}${accountLabel ? `&label=${encodeURIComponent(accountLabel)}` : ''}`,
    width: WIDGET_WIDTH,
    height: WIDGET_HEIGHT,
    ...widgetSlot(key, window.screen, order),
    decorations: false,
    transparent: true,
    // Read at each pop-out: the setting applies to the widgets opened after it changes.
    alwaysOnTop: readPreference(PREFERENCE_KEYS.widgetsAbove, PREFERENCE_DEFAULTS.widgetsAbove, undefined) !== false,
    skipTaskbar: true,
    focus: false,
    center: false,
  });
  // The shell closes the widget when it is open; a failure is a failure, never taken for an open one.
  await toggled.catch((error: unknown) => console.error(`cannot pop out ${label}:`, error));
}
