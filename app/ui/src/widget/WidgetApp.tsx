import { useEffect, useRef, useState } from 'preact/hooks';
import type { JSX } from 'preact';
import { openProviderApp } from '../desktop/desktopEffects';
import { getCurrentWindow, getWindowByLabel, startDragging } from '../shell/window-api';
import { OrbGauge } from '../orb/OrbGauge';
import { orbProps } from '../orb/orbProps';
import { startCountdowns, useSecondTick } from '../usage/countdowns';
import { PREFERENCE_KEYS, useStoredPreference } from '../preferences/preferences';
import { PROVIDER_KEYS, countdownsOf, orbOf, providerRow, ringChoiceOf, startSnapshotFor } from '../usage/providers';
import { unverifiedFigures } from '../usage/server';
import { DEFAULT_SNAPSHOT, accountsOf, hasProviderEntries, type UsageSnapshot } from '../usage/snapshot';
import { useUsageStream } from '../usage/stream';

// Both countdown lines read 00:00:00 until the first tick, whatever the orb.
const START_COUNTDOWNS = startCountdowns(2);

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

const query = () => new URLSearchParams(window.location.search);

function readOrbKey(): string {
  return query().get('orb') || PROVIDER_KEYS[0];
}

/**
 * A message with this orb's entry: a provider's under its key, an account's
 * ("claude:work") in `accounts`; an unknown key reads the first provider's.
 */
function carriesOrb(data: unknown, key: string): data is UsageSnapshot {
  if (providerRow(key)) return hasProviderEntries(data, [key]);
  if (providerRow(key.split(':')[0])) return hasProviderEntries(data, []) && accountsOf(data).some((account) => account.id === key);
  return hasProviderEntries(data, [PROVIDER_KEYS[0]]);
}

const ignore = () => {};

export function WidgetApp() {
  // An unknown key shows the first provider's orb but is still what the
  // double-click sends; an account's sends its provider.
  const [key] = useState(readOrbKey);

  // A message without this orb's entry keeps the previous snapshot. The widget
  // writes nothing to the console.
  const { snapshot: received, connected } = useUsageStream({ quiet: true, accept: (data) => carriesOrb(data, key) });
  // The start snapshot lists no account: an account's widget starts from one that lists its own.
  const [start] = useState(() => startSnapshotFor(key, query().get('label')));
  const snapshot = received === DEFAULT_SNAPSHOT ? start : received;
  const orb = orbOf(snapshot, key);
  // The dashboard's pick of ring windows, followed as it changes.
  const rings = ringChoiceOf(useStoredPreference<unknown>(PREFERENCE_KEYS.rings, {}));
  const ringsRef = useRef(rings);
  ringsRef.current = rings;
  const countdowns = useSecondTick(
    snapshot,
    (current) => countdownsOf(orbOf(current, key) ?? orbOf(current, PROVIDER_KEYS[0])!, ringsRef.current),
    START_COUNTDOWNS,
  );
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

  const onDblClick = () => openProviderApp(orb && orb.key !== orb.row.key ? orb.row.key : key);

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
      <OrbGauge
        variant="widget"
        {...orbProps(key, snapshot, countdowns, Date.now(), rings)}
        unverified={unverifiedFigures(received, connected)}
        holdClip={received === DEFAULT_SNAPSHOT}
      />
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
