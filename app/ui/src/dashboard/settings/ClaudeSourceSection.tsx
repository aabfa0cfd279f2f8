import { useState } from 'preact/hooks';
import { writeClaudeSource } from '../../desktop/desktopEffects';
import { PREFERENCE_KEYS, usePreference } from '../../preferences/preferences';

/**
 * Claude's data source back to its default, its login: written to the server's file first, and the
 * mirror cleared only once it is, so the box never shows what the server does not do.
 */
export async function resetClaudeSource(storage: Storage = localStorage): Promise<void> {
  await writeClaudeSource('login');
  storage.removeItem(PREFERENCE_KEYS.claudeStatuslineOnly);
}

/**
 * Claude's default login read only from what Claude Code hands its status line: the usage server
 * then never reads Claude Code's login nor calls its usage service. The choice lives in the
 * server's sources file (written through the shell), mirrored here so the box shows it.
 */
export function ClaudeSourceSection({ storage }: { storage?: Storage }) {
  const [only, setOnly] = usePreference<boolean>(PREFERENCE_KEYS.claudeStatuslineOnly, false, storage);
  const [problem, setProblem] = useState<string | null>(null);
  const choose = (ticked: boolean) => {
    writeClaudeSource(ticked ? 'statusline' : 'login').then(
      () => {
        setOnly(ticked);
        setProblem(null);
      },
      (error: unknown) => setProblem(`Not saved: ${String(error)}`),
    );
  };
  return (
    <div class="setting-section">
      <h3 class="section-title">Claude</h3>
      <div class="checkbox-group">
        <label class="checkbox-option">
          <input type="checkbox" checked={only} onChange={(e) => choose((e.currentTarget as HTMLInputElement).checked)} />
          <span>Read Claude's figures only from Claude Code (never use its login)</span>
        </label>
      </div>
      <p class="section-desc">
        Claude Code hands them to its status line: set its statusLine command to <code>quotasphere statusline</code> in
        ~/.claude/settings.json.
      </p>
      {problem && <p class="section-desc settings-problem">{problem}</p>}
    </div>
  );
}
