import { PROVIDER_KEYS, orbOf, ringIds, ringChoiceOf, windowsOf, wordingOf } from '../../usage/providers';
import type { UsageSnapshot } from '../../usage/snapshot';
import type { DashboardPreferences } from '../../preferences/preferences';

const NONE = '';

/**
 * Per provider, the windows its rings show, picked from the windows the server
 * reports for it. Accounts follow their provider's pick.
 */
export function RingsSection({ preferences, snapshot }: { preferences: DashboardPreferences; snapshot: UsageSnapshot }) {
  const [stored, setStored] = preferences.rings;
  const choice = ringChoiceOf(stored);
  return (
    <div class="setting-section">
      <h3 class="section-title">Rings</h3>
      <p class="section-desc">Which of the plan's windows each orb's rings show; its tooltip lists them all</p>
      {PROVIDER_KEYS.map((key) => {
        const orb = orbOf(snapshot, key)!;
        const windows = windowsOf(orb.entry);
        // Without figures yet, the row's own windows are the only ones to offer.
        const offered = windows.length > 0 ? windows : orb.row.rings.map((id) => ({ id, label: id }));
        const [main, inner = NONE] = ringIds(orb, choice);
        const pick = (next: string[]) => setStored((previous) => ({ ...ringChoiceOf(previous), [key]: next }));
        const option = (window: { id: string; label: string }) => (
          <option key={window.id} value={window.id}>
            {wordingOf(orb.row, window).caption.replace(/ REMAINING$/, '') || window.label}
          </option>
        );
        return (
          <div key={key} class="setting-group ring-choice" data-provider={key}>
            <label for={`ring-main-${key}`}>{orb.row.name}</label>
            <div class="ring-selects">
              <select
                id={`ring-main-${key}`}
                class="setting-input"
                aria-label={`${orb.row.name} main ring`}
                value={main}
                onChange={(e) => {
                  const value = (e.currentTarget as HTMLSelectElement).value;
                  pick(inner === NONE || inner === value ? [value] : [value, inner]);
                }}
              >
                {offered.map(option)}
              </select>
              <select
                id={`ring-inner-${key}`}
                class="setting-input"
                aria-label={`${orb.row.name} inner ring`}
                value={inner}
                onChange={(e) => {
                  const value = (e.currentTarget as HTMLSelectElement).value;
                  pick(value === NONE ? [main] : [main, value]);
                }}
              >
                <option value={NONE}>None</option>
                {offered.filter((window) => window.id !== main).map(option)}
              </select>
            </div>
          </div>
        );
      })}
    </div>
  );
}
