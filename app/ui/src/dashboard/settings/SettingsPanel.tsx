// Placeholder until the settings panel lands: same props.
import type { DashboardPreferences } from './usePreference';

export interface SettingsPanelProps {
  preferences: DashboardPreferences;
  onClose: () => void;
}

export function SettingsPanel({ onClose }: SettingsPanelProps) {
  return <div class="settings-modal-overlay" onClick={(e) => e.target === e.currentTarget && onClose()} />;
}
