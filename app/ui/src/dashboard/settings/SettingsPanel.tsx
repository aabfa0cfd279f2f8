import contract from '@contract';
import { useRef, useState } from 'preact/hooks';
import type { ComponentChildren } from 'preact';
import { motionChoice, resetPreferences, type DashboardPreferences } from '../../preferences/preferences';
import { DEFAULT_SNAPSHOT, type UsageSnapshot } from '../../usage/snapshot';
import { AccountsTab } from './AccountsTab';
import { ClaudeSourceSection, resetClaudeSource } from './ClaudeSourceSection';
import { RingsSection } from './RingsSection';

export interface SettingsPanelProps {
  preferences: DashboardPreferences;
  onClose: () => void;
  /** The figures on screen: the windows each provider reports. */
  snapshot?: UsageSnapshot;
}

type TabId = 'datasource' | 'alerts' | 'appearance' | 'accounts' | 'general';

const tabs: { id: TabId; icon: string; label: string }[] = [
  { id: 'datasource', icon: '🔗', label: 'DATA SOURCE' },
  { id: 'alerts', icon: '🔔', label: 'ALERTS' },
  { id: 'appearance', icon: '🎨', label: 'APPEARANCE' },
  { id: 'accounts', icon: '👥', label: 'ACCOUNTS' },
  { id: 'general', icon: '\u2699\uFE0F', label: 'GENERAL' },
];

// Both choices are kept and stored; only the first is what the usage server does, and the
// second says so rather than seem to act.
const dataSources = [
  {
    value: 'codexbar',
    title: '🍪 CodexBar / Cookie Mode',
    desc: "Reads each assistant's own login and logs on this machine (default, no setup needed)",
  },
  {
    value: 'apikey',
    title: '🔑 API Key Mode',
    desc: "Not available in this version: the figures still come from each assistant's own login",
  },
];

const apiKeyFields = [
  { id: 'anthropic-api-key', label: 'Anthropic API Key', placeholder: 'sk-ant-…' },
  { id: 'openai-api-key', label: 'OpenAI API Key', placeholder: 'sk-…' },
  { id: 'google-api-key', label: 'Google AI API Key', placeholder: 'AIza…' },
];

const notificationStyles = [
  { preference: 'notifySystem', label: 'System notifications' },
  { preference: 'notifyTrayColor', label: 'Tray icon color change' },
  { preference: 'notifySound', label: 'Sound alert' },
] as const;

const themes = [
  { value: 'dark', caption: 'Dark' },
  { value: 'light', caption: 'Light' },
  { value: 'auto', caption: 'System' },
];

const motionChoices = [
  { value: 'always', text: 'Always' },
  { value: 'attended', text: 'While I look' },
  { value: 'never', text: 'Never' },
];

const refreshIntervals = [
  { value: '1', text: 'Every 1 second' },
  { value: '5', text: 'Every 5 seconds' },
  { value: '15', text: 'Every 15 seconds' },
  { value: '30', text: 'Every 30 seconds' },
];

function Section({ title, desc, children }: { title: string; desc?: string; children: ComponentChildren }) {
  return (
    <div class="setting-section">
      <h3 class="section-title">{title}</h3>
      {desc && <p class="section-desc">{desc}</p>}
      {children}
    </div>
  );
}

const inputValue = (event: Event) => (event.currentTarget as HTMLInputElement).value;
const inputChecked = (event: Event) => (event.currentTarget as HTMLInputElement).checked;

function DataSourceTab({ preferences }: { preferences: DashboardPreferences }) {
  const [dataSource, setDataSource] = preferences.dataSource;
  return (
    <>
      <Section title="Data Collection Method" desc="Choose how Gaugewell reads your usage data">
        <div class="radio-group">
          {dataSources.map((option) => (
            <label key={option.value} class={`radio-option${dataSource === option.value ? ' selected' : ''}`}>
              <input
                type="radio"
                name="datasource"
                value={option.value}
                checked={dataSource === option.value}
                onChange={() => setDataSource(option.value)}
              />
              <div class="radio-content">
                <span class="radio-title">{option.title}</span>
                <span class="radio-desc">{option.desc}</span>
              </div>
            </label>
          ))}
        </div>
      </Section>
      {dataSource === 'apikey' && (
        <Section title="API Keys" desc="Not available in this version: a key typed here is neither stored nor sent.">
          {/* Not bound: what is typed here is dropped with the tab. */}
          {apiKeyFields.map((field) => (
            <div key={field.id} class="setting-group">
              <label for={field.id}>{field.label}</label>
              <input id={field.id} type="password" class="setting-input" placeholder={field.placeholder} />
            </div>
          ))}
        </Section>
      )}
      <ClaudeSourceSection />
    </>
  );
}

interface AlertSliderProps {
  id: string;
  label: string;
  max: string;
  step: string;
  unit: string;
  preference: DashboardPreferences['alertThreshold'];
}

// Stores the slider's value as text, the form the input gives it.
function AlertSlider({ id, label, max, step, unit, preference: [value, setValue] }: AlertSliderProps) {
  return (
    <div class="setting-group">
      <label for={id}>{label}</label>
      <div class="slider-row">
        <input
          id={id}
          type="range"
          class="setting-slider"
          min="5"
          max={max}
          step={step}
          value={value}
          onInput={(e) => setValue(inputValue(e))}
        />
        <span class="slider-value">
          {value}
          {unit}
        </span>
      </div>
    </div>
  );
}

function AlertsTab({ preferences }: { preferences: DashboardPreferences }) {
  const [warnRunOut, setWarnRunOut] = preferences.warnRunOut;
  return (
    <>
      <Section title="Usage Alerts">
        <AlertSlider
          id="alert-threshold"
          label="Alert when remaining quota below"
          max="50"
          step="1"
          unit="%"
          preference={preferences.alertThreshold}
        />
      </Section>
      <Section title="Timer Alerts">
        <AlertSlider
          id="alert-timer"
          label="Alert when reset timer under"
          max="120"
          step="5"
          unit=" min"
          preference={preferences.alertTimerMin}
        />
      </Section>
      <Section title="Forecast">
        <div class="checkbox-group">
          <label class="checkbox-option">
            <input type="checkbox" checked={warnRunOut === true} onChange={(e) => setWarnRunOut(inputChecked(e))} />
            <span>Warn before a window runs out</span>
          </label>
        </div>
      </Section>
      <Section title="Notification Style">
        <div class="checkbox-group">
          {notificationStyles.map((style) => {
            const [ticked, setTicked] = preferences[style.preference];
            return (
              <label key={style.preference} class="checkbox-option">
                <input type="checkbox" checked={ticked === true} onChange={(e) => setTicked(inputChecked(e))} />
                <span>{style.label}</span>
              </label>
            );
          })}
        </div>
      </Section>
    </>
  );
}

function AppearanceTab({ preferences, snapshot }: { preferences: DashboardPreferences; snapshot: UsageSnapshot }) {
  const [theme, setTheme] = preferences.theme;
  const [motion, setMotion] = preferences.motion;
  return (
    <>
      <Section title="Theme">
        <div class="theme-options">
          {themes.map((option) => (
            <button
              key={option.value}
              type="button"
              class={`theme-btn${theme === option.value ? ' active' : ''}`}
              onClick={() => setTheme(option.value)}
            >
              <span class={`theme-preview ${option.value}-preview`} />
              <span>{option.caption}</span>
            </button>
          ))}
        </div>
      </Section>
      <RingsSection preferences={preferences} snapshot={snapshot} />
      <Section title="Orb Style" desc="Customize the liquid animation appearance">
        <div class="setting-group">
          <label for="motion">Motion</label>
          <select
            id="motion"
            class="setting-input"
            value={motionChoice(motion)}
            onChange={(e) => setMotion((e.currentTarget as HTMLSelectElement).value)}
          >
            {motionChoices.map((choice) => (
              <option key={choice.value} value={choice.value}>
                {choice.text}
              </option>
            ))}
          </select>
        </div>
        <div class="setting-group">
          <label for="animation-speed">Animation Speed</label>
          <div class="slider-row">
            <input id="animation-speed" type="range" class="setting-slider" min="0" max="200" defaultValue="100" />
            <span class="slider-value">100%</span>
          </div>
        </div>
      </Section>
    </>
  );
}

function GeneralTab({ preferences, onClose }: SettingsPanelProps) {
  const [launchAtLogin, setLaunchAtLogin] = preferences.launchAtLogin;
  const [showInDock, setShowInDock] = preferences.showInDock;
  const [widgetsAbove, setWidgetsAbove] = preferences.widgetsAbove;
  const [refreshInterval, setRefreshInterval] = preferences.refreshInterval;
  return (
    <>
      <Section title="Startup">
        <div class="checkbox-group">
          <label class="checkbox-option">
            <input
              type="checkbox"
              checked={launchAtLogin === true}
              onChange={(e) => setLaunchAtLogin(inputChecked(e))}
            />
            <span>Launch Gaugewell at login</span>
          </label>
          <label class="checkbox-option">
            <input type="checkbox" checked={showInDock === true} onChange={(e) => setShowInDock(inputChecked(e))} />
            <span>Show in taskbar</span>
          </label>
          <label class="checkbox-option">
            <input type="checkbox" checked={widgetsAbove !== false} onChange={(e) => setWidgetsAbove(inputChecked(e))} />
            <span>Widgets above other windows</span>
          </label>
        </div>
      </Section>
      <Section title="Data">
        <div class="setting-group">
          <label for="refresh-interval">Refresh Interval</label>
          <select
            id="refresh-interval"
            class="setting-input"
            value={String(refreshInterval)}
            onChange={(e) => setRefreshInterval(Number((e.currentTarget as HTMLSelectElement).value))}
          >
            {refreshIntervals.map((interval) => (
              <option key={interval.value} value={interval.value}>
                {interval.text}
              </option>
            ))}
          </select>
        </div>
      </Section>
      <Section title="About">
        <p class="section-desc">Gaugewell v{contract.product.version}</p>
        <p class="section-desc" style={{ opacity: 0.5 }}>
          Built with WebKitGTK + Preact
        </p>
      </Section>
      <SettingsFooter preferences={preferences} onClose={onClose} />
    </>
  );
}

const SAVE_TOOLTIP = 'Preferences are stored as they change; this closes the panel';

/**
 * Reset asks first, then puts every preference back to its default at once, and Claude's data
 * source too (the server's file, through the shell); SAVE only closes.
 */
function SettingsFooter({ preferences, onClose }: Pick<SettingsPanelProps, 'preferences' | 'onClose'>) {
  const [step, setStep] = useState<'idle' | 'asking' | 'done'>('idle');
  const [problem, setProblem] = useState<string | null>(null);
  if (step === 'asking') {
    return (
      <div class="settings-footer" role="group" aria-label="Reset all settings">
        <p class="section-desc reset-question">Put every setting back to its default?</p>
        <button type="button" class="setting-btn" onClick={() => setStep('idle')}>
          Cancel
        </button>
        <button
          type="button"
          class="setting-btn danger"
          onClick={() => {
            resetPreferences(preferences);
            setProblem(null);
            setStep('idle');
            resetClaudeSource().then(
              () => setStep('done'),
              (error: unknown) => setProblem(`Claude's data source not reset: ${String(error)}`),
            );
          }}
        >
          Reset
        </button>
      </div>
    );
  }
  return (
    <div class="settings-footer">
      {step === 'done' && <p class="section-desc reset-done">Defaults restored.</p>}
      {problem && <p class="section-desc reset-done">{problem}</p>}
      <button type="button" class="setting-btn danger" onClick={() => setStep('asking')}>
        Reset All Settings
      </button>
      <button type="button" class="setting-btn" title={SAVE_TOOLTIP} onClick={() => onClose()}>
        SAVE
      </button>
    </div>
  );
}

export function SettingsPanel({ preferences, onClose, snapshot = DEFAULT_SNAPSHOT }: SettingsPanelProps) {
  const [activeTab, setActiveTab] = useState<TabId>('datasource');
  // A press that began inside the dialog (say, a slider dragged past its edge) ends
  // in a click on the overlay too; only a press on the dimmed area itself closes.
  const pressedOnOverlay = useRef(false);

  return (
    <div
      class="settings-modal-overlay"
      onMouseDown={(e) => (pressedOnOverlay.current = e.target === e.currentTarget)}
      onClick={(e) => e.target === e.currentTarget && pressedOnOverlay.current && onClose()}
    >
      <div class="settings-modal-content" role="dialog" aria-modal="true" aria-labelledby="settings-title">
        <div class="settings-header">
          <h2 id="settings-title">SETTINGS</h2>
          <button type="button" class="close-btn" aria-label="Close" onClick={() => onClose()}>
            ×
          </button>
        </div>
        <div class="settings-tabs">
          {tabs.map((tab) => (
            <button
              key={tab.id}
              type="button"
              class={`settings-tab${activeTab === tab.id ? ' active' : ''}`}
              onClick={() => setActiveTab(tab.id)}
            >
              <span class="tab-icon" aria-hidden="true">
                {tab.icon}
              </span>
              <span class="tab-label">{tab.label}</span>
            </button>
          ))}
        </div>
        <div class="settings-body" style={{ paddingBottom: '40px' }}>
          {/* Keyed by tab: a new tab gets a fresh block, so its entrance plays again and the
              unbound controls of the tab left behind lose what was entered. */}
          <div key={activeTab} class="settings-tab-content">
            {activeTab === 'datasource' && <DataSourceTab preferences={preferences} />}
            {activeTab === 'alerts' && <AlertsTab preferences={preferences} />}
            {activeTab === 'appearance' && <AppearanceTab preferences={preferences} snapshot={snapshot} />}
            {activeTab === 'accounts' && <AccountsTab snapshot={snapshot} />}
            {activeTab === 'general' && <GeneralTab preferences={preferences} onClose={onClose} />}
          </div>
        </div>
      </div>
    </div>
  );
}
