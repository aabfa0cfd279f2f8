import { useEffect, useRef, useState } from 'preact/hooks';
import { pageAttention } from '../attention/pageAttention';
import { desktopSettings, useDesktopEffects, useTrayPopOut } from '../desktop/desktopEffects';
import { useProgramPreferences } from '../desktop/programPreferences';
import { HistoryView } from '../history/HistoryView';
import { OrbGauge } from '../orb/OrbGauge';
import { orbProps } from '../orb/orbProps';
import { useTheme } from '../styles/theme';
import { computeCountdowns, useSecondTick, type CountdownTable } from '../usage/countdowns';
import { countdownsOf, orbsOf, providerRow, ringChoiceOf, type Orb, type RingChoice } from '../usage/providers';
import { UNVERIFIED_MARK, streamUrl, unverifiedFigures } from '../usage/server';
import { DEFAULT_SNAPSHOT, type UsageSnapshot } from '../usage/snapshot';
import { useUsageStream } from '../usage/stream';
import { useAmbientPulse } from './ambientPulse';
import { formatClockText } from './clockText';
import { useFitRows } from './fitRows';
import { popOutWidget } from './popOutWidget';
import { SettingsPanel } from './settings/SettingsPanel';
import { motionChoice, useDashboardPreferences } from '../preferences/preferences';

// Countdowns and the footer clock change together, once a second.
const tick = (snapshot: UsageSnapshot, rings: RingChoice) => ({
  countdowns: computeCountdowns(snapshot, rings),
  clockText: formatClockText(new Date()),
});
const TICK_START: { countdowns: CountdownTable; clockText: string } = { countdowns: {}, clockText: '' };

function GearIcon() {
  return (
    <svg aria-hidden="true" width="16" height="16" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">
      <circle cx="12" cy="12" r="3" />
      <path d="M19.4 15a1.65 1.65 0 0 0 .33 1.82l.06.06a2 2 0 0 1 0 2.83 2 2 0 0 1-2.83 0l-.06-.06a1.65 1.65 0 0 0-1.82-.33 1.65 1.65 0 0 0-1 1.51V21a2 2 0 0 1-2 2 2 2 0 0 1-2-2v-.09A1.65 1.65 0 0 0 9 19.4a1.65 1.65 0 0 0-1.82.33l-.06.06a2 2 0 0 1-2.83 0 2 2 0 0 1 0-2.83l.06-.06a1.65 1.65 0 0 0 .33-1.82 1.65 1.65 0 0 0-1.51-1H3a2 2 0 0 1-2-2 2 2 0 0 1 2-2h.09A1.65 1.65 0 0 0 4.6 9a1.65 1.65 0 0 0-.33-1.82l-.06-.06a2 2 0 0 1 0-2.83 2 2 0 0 1 2.83 0l.06.06a1.65 1.65 0 0 0 1.82.33H9a1.65 1.65 0 0 0 1-1.51V3a2 2 0 0 1 2-2 2 2 0 0 1 2 2v.09a1.65 1.65 0 0 0 1 1.51 1.65 1.65 0 0 0 1.82-.33l.06-.06a2 2 0 0 1 2.83 0 2 2 0 0 1 0 2.83l-.06.06a1.65 1.65 0 0 0-.33 1.82V9a1.65 1.65 0 0 0 1.51 1H21a2 2 0 0 1 2 2 2 2 0 0 1-2 2h-.09a1.65 1.65 0 0 0-1.51 1z" />
    </svg>
  );
}

export function DashboardApp() {
  const preferences = useDashboardPreferences();
  const { snapshot, connected } = useUsageStream({ url: streamUrl(preferences.refreshInterval[0]) });
  const rings = ringChoiceOf(preferences.rings[0]);
  const ringsRef = useRef(rings);
  ringsRef.current = rings;
  const { countdowns, clockText } = useSecondTick(snapshot, (current) => tick(current, ringsRef.current), TICK_START);
  const orbs = orbsOf(snapshot);
  const orbKeys = orbs.map((orb) => orb.key);
  // Every orb waits for the first tick; one that appears later (an account added) counts down at once.
  const ticked = clockText !== '';
  const countdownsFor = (orb: Orb) => countdowns[orb.key] ?? (ticked ? countdownsOf(orb, rings) : undefined);
  const pulsed = useAmbientPulse(orbKeys);
  const grid = useRef<HTMLElement>(null);
  useFitRows(grid, orbKeys.length);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [historyOf, setHistoryOf] = useState<string | null>(null);
  useTheme(preferences.theme[0]);
  useDesktopEffects(snapshot, desktopSettings(preferences));
  useProgramPreferences(preferences);
  const popOut = (key: string) => popOutWidget(key, orbKeys, orbs.find((orb) => orb.key === key)?.accountLabel);
  useTrayPopOut(popOut, orbKeys);
  const motion = preferences.motion[0];
  useEffect(() => pageAttention().setSettings({ choice: motionChoice(motion) }), [motion]);
  useEffect(() => pageAttention().update({ settingsOpen }), [settingsOpen]);

  return (
    <div class="orb-desktop-environment">
      <div class="popover-window">
        {settingsOpen && <SettingsPanel preferences={preferences} snapshot={snapshot} onClose={() => setSettingsOpen(false)} />}
        {historyOf && <HistoryView provider={historyOf} snapshot={snapshot} rings={rings} onClose={() => setHistoryOf(null)} />}
        <div class="concrete-overlay" />
        {/* Drag regions answer presses on themselves only; the badge is never one. */}
        <header class="popover-header-section" data-drag-region="">
          <div class="popover-title-group" data-drag-region="">
            <div class="fluid-pixel-container" data-drag-region="">
              <div class="fluid-pixel" data-drag-region="" />
            </div>
            <span class="popover-title" data-drag-region="">
              Quotasphere
            </span>
          </div>
          <div class="popover-status-badge">
            <div class={`status-led ${connected ? 'live' : 'offline'}`} />
            <span class="status-text">{connected ? 'LIVE_SYNC' : 'OFFLINE'}</span>
            {unverifiedFigures(snapshot, connected) && (
              <span class="status-unverified" title={UNVERIFIED_MARK.tooltip}>
                {UNVERIFIED_MARK.text}
              </span>
            )}
            <button type="button" class="settings-icon-btn" aria-label="Settings" title="Settings" onClick={() => setSettingsOpen(true)}>
              <GearIcon />
            </button>
          </div>
        </header>
        <main class="spheres-grid" ref={grid}>
          {orbs.map((orb) => (
            <OrbGauge
              key={orb.key}
              variant="dashboard"
              {...orbProps(orb.key, snapshot, countdownsFor(orb), Date.now(), rings)}
              ambientPulse={pulsed === orb.key}
              holdClip={snapshot === DEFAULT_SNAPSHOT}
              onPopOut={() => popOut(orb.key)}
              // The server records the default logins' history only.
              onOpenHistory={providerRow(orb.key) ? () => setHistoryOf(orb.key) : undefined}
            />
          ))}
        </main>
        <footer class="popover-footer-accent">
          <span class="credits-readout">{clockText}</span>
          <span class="branding-readout">Quotasphere</span>
        </footer>
      </div>
    </div>
  );
}
