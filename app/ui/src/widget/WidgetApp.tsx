import { useEffect, useRef, useState } from 'preact/hooks';
import type { JSX } from 'preact';
import { invoke } from '../shell/ipc';
import { getCurrentWindow, getWindowByLabel, startDragging } from '../shell/window-api';
import { OrbGauge } from '../orb/OrbGauge';
import { providers, type Countdowns } from '../orb/providers';
import type { ProviderKey, UsageSnapshot } from '../dashboard/usageSnapshot';
import { useWidgetStream } from './useWidgetStream';

// The widget's provider table: the same rows as the dashboard's orbs.
export const widgetProviders = providers;

const START_SNAPSHOT: UsageSnapshot = {
  claude: { rate_limit_pct: 0, rate_limit_pct_secondary: 0, resetsAt: '', resetsAt_secondary: '' },
  codex: { rate_limit_pct: 0, resetsAt: '' },
  antigravity: { rate_limit_pct: 0, rate_limit_pct_secondary: 0, resetsAt: '', resetsAt_secondary: '' },
};

const TICK_MS = 1000;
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

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

const ignore = () => {};

export function WidgetApp() {
  // An unknown key shows Claude's orb but is still what the double-click sends.
  const [key] = useState(readProviderKey);
  const entryKey: ProviderKey = Object.hasOwn(widgetProviders, key) ? (key as ProviderKey) : 'claude';
  const provider = widgetProviders[entryKey];

  // The row's functions read its entry's fields: a message without that entry
  // keeps the previous snapshot.
  const snapshot = useWidgetStream<UsageSnapshot>(
    () => START_SNAPSHOT,
    (data): data is UsageSnapshot => isObject(data) && isObject(data[entryKey]),
  );
  const [countdowns, setCountdowns] = useState<Countdowns>({ timer: '00:00:00', secondaryTimer: '00:00:00' });
  const [menu, setMenu] = useState<MenuPosition | null>(null);

  const lastRendered = useRef(snapshot);
  lastRendered.current = snapshot;

  useEffect(() => {
    const tick = setInterval(() => setCountdowns(provider.getTimers(lastRendered.current)), TICK_MS);
    return () => clearInterval(tick);
  }, []);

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

  const { percentage, secondaryPercentage } = provider.getData(snapshot);
  const resetCredits = key === 'codex' && snapshot.codex ? (snapshot.codex.reset_credits ?? null) : null;
  const offline = key === 'antigravity' && snapshot.antigravity?.available === false;

  return (
    <div class="widget-container" onMouseDown={onMouseDown} onDblClick={onDblClick} onContextMenu={onContextMenu}>
      <OrbGauge
        variant="widget"
        color={provider.color}
        secondaryColor={provider.secondaryColor}
        glowColor={provider.glowColor}
        videoFilter={provider.videoFilter}
        label={provider.label}
        primaryLabel={provider.primaryLabel}
        secondaryLabel={provider.secondaryLabel}
        stackLabels={provider.stackLabels}
        percentage={percentage}
        secondaryPercentage={secondaryPercentage}
        timer={countdowns.timer}
        secondaryTimer={countdowns.secondaryTimer}
        resetCredits={resetCredits}
        offline={offline}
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
