// Opens a provider's desktop widget at its slot, or closes it when it is open.
type WindowApi = typeof import('../shell/window-api');

const PROVIDER_ORDER = ['claude', 'codex', 'antigravity'];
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

/** Top-left corner of a provider's widget: one column near the right edge. */
export function widgetSlot(provider: string, screen: { availWidth?: number; width?: number }): { x: number; y: number } {
  const screenWidth = screen.availWidth || screen.width || FALLBACK_SCREEN_WIDTH;
  const index = Math.max(0, PROVIDER_ORDER.indexOf(provider));
  return { x: Math.max(0, screenWidth - WIDGET_WIDTH - RIGHT_MARGIN), y: 30 + 232 * index };
}

export async function popOutWidget(provider: string): Promise<void> {
  const api = windowApi;
  if (!api) return;
  const label = `widget-${provider}`;
  const created = api.createWebviewWindow(label, {
    url: `widget.html?orb=${encodeURIComponent(provider)}`,
    width: WIDGET_WIDTH,
    height: WIDGET_HEIGHT,
    ...widgetSlot(provider, window.screen),
    decorations: false,
    transparent: true,
    shadow: false,
    alwaysOnTop: true,
    skipTaskbar: true,
    focus: false,
    center: false,
  });
  // Labels are unique: failing to create means this widget is open, so the
  // request toggles it closed.
  created.once('error', () => {
    api
      .getWindowByLabel(label)
      .then((open) => open?.close())
      .catch(() => {});
  });
}
