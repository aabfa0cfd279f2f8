import { useEffect, useState } from 'preact/hooks';
import type { JSX } from 'preact';
import { invoke } from '../shell/ipc';
import { getCurrentWindow, getWindowByLabel, startDragging } from '../shell/window-api';
import { OrbGauge } from '../orb/OrbGauge';
import { orbProps } from '../orb/orbProps';
import { BEFORE_FIRST_TICK, useSecondTick, type Countdowns } from '../usage/countdowns';
import { providers } from '../usage/providers';
import { unverifiedFigures } from '../usage/server';
import { hasProviderEntries, type ProviderKey } from '../usage/snapshot';
import { useUsageStream } from '../usage/stream';

// The widget's provider table: the same rows as the dashboard's orbs.
export const widgetProviders = providers;

// Both countdown lines read 00:00:00 until the first tick, whatever the provider.
const START_COUNTDOWNS: Countdowns = { timer: BEFORE_FIRST_TICK, secondaryTimer: BEFORE_FIRST_TICK };

// Room kept for the menu, and its distance from the window's edges.
const MENU_WIDTH = 170;
const MENU_HEIGHT = 84;
const MENU_MARGIN = 6;

type MenuPosition = { x: number; y: number };

/** Where the menu opens for a pointer at (x, y), kept inside the window. */
export function menuPosition(x: number, y: number, innerWidth: number, innerHeight: number): MenuPosition {
  return {
    x: Math.max(MENU_MARGIN, Math.min(x, innerWidth - MENU_WIDTH - MENU_MARGIN)),
    y: Math.max(MENU_MARGIN, Math.min(y, innerHeight - MENU_HEIGHT - MENU_MARGIN)),
  };
}

function readProviderKey(): string {
  return new URLSearchParams(window.location.search).get('orb') || 'claude';
}

const ignore = () => {};

export function WidgetApp() {
  // An unknown key shows Claude's orb but is still what the double-click sends.
  const [key] = useState(readProviderKey);
  const entryKey: ProviderKey = Object.hasOwn(widgetProviders, key) ? (key as ProviderKey) : 'claude';
  const provider = widgetProviders[entryKey];

  // The row's functions read its entry's fields: a message without that entry
  // keeps the previous snapshot. The widget writes nothing to the console.
  const { snapshot, connected } = useUsageStream({ quiet: true, accept: (data) => hasProviderEntries(data, [entryKey]) });
  const countdowns = useSecondTick(snapshot, provider.getTimers, START_COUNTDOWNS);
  const [menu, setMenu] = useState<MenuPosition | null>(null);

  useEffect(() => {
    const closeMenu = () => setMenu(null);
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key === 'Escape') closeMenu();
    };
    window.addEventListener('click', closeMenu);
    window.addEventListener('blur', closeMenu);
    window.addEventListener('keydown', onKeyDown);
    return () => {
      window.removeEventListener('click', closeMenu);
      window.removeEventListener('blur', closeMenu);
      window.removeEventListener('keydown', onKeyDown);
    };
  }, []);

  const onMouseDown = (event: MouseEvent) => {
    if (event.button !== 0 || event.detail >= 2) return;
    if (menu) {
      setMenu(null);
      return;
    }
    startDragging().catch(ignore);
  };

  const onDblClick = () => {
    invoke('open_provider_app', { provider: key }).catch(ignore);
  };

  const onContextMenu = (event: MouseEvent) => {
    event.preventDefault();
    setMenu(menuPosition(event.clientX, event.clientY, window.innerWidth, window.innerHeight));
  };

  const openDashboard = async () => {
    try {
      const main = await getWindowByLabel('main');
      if (!main) return;
      await main.show();
      await main.setFocus();
    } catch {
      // The dashboard stays as it is.
    }
  };

  const closeWidget = (event: JSX.TargetedMouseEvent<HTMLButtonElement>) => {
    // Keep the window listener from closing the menu of a window that stays.
    event.stopPropagation();
    getCurrentWindow().close().catch(ignore);
  };

  return (
    <div class="widget-container" onMouseDown={onMouseDown} onDblClick={onDblClick} onContextMenu={onContextMenu}>
      <OrbGauge variant="widget" {...orbProps(entryKey, snapshot, countdowns)} unverified={unverifiedFigures(snapshot, connected)} />
      {menu && (
        <div
          class="widget-context-menu"
          style={{ left: `${menu.x}px`, top: `${menu.y}px` }}
          onMouseDown={(event) => event.stopPropagation()}
        >
          <button type="button" onClick={openDashboard}>
            ⤢ Open dashboard
          </button>
          <button type="button" class="danger" onClick={closeWidget}>
            ✕ Close widget
          </button>
        </div>
      )}
    </div>
  );
}
