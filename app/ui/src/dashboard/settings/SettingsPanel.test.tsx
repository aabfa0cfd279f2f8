import contract from '@contract';
import { cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { useState } from 'preact/hooks';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SettingsPanel } from './SettingsPanel';
import { useDashboardPreferences } from '../../preferences/preferences';
import type { UsageSnapshot } from '../../usage/snapshot';
import { CLAUDE_PLANS, at, snapshot, windowList } from '../../../test/snapshots';

// Holds the preferences for the document's life, like the dashboard does, and
// mounts the panel only while it is open.
function Host({ snapshot }: { snapshot?: UsageSnapshot }) {
  const preferences = useDashboardPreferences();
  const [open, setOpen] = useState(true);
  return (
    <>
      <button onClick={() => setOpen(true)}>open settings</button>
      {open && <SettingsPanel preferences={preferences} snapshot={snapshot} onClose={() => setOpen(false)} />}
    </>
  );
}

const tab = (label: string) => fireEvent.click(screen.getByRole('button', { name: new RegExp(label) }));
const panel = () => document.querySelector('.settings-modal-overlay');
const reopen = () => fireEvent.click(screen.getByText('open settings'));
const radio = (name: RegExp) => screen.getByRole('radio', { name }) as HTMLInputElement;
const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement;
const claudeBox = () =>
  screen.getByLabelText("Read Claude's figures only from Claude Code (never use its login)") as HTMLInputElement;
const storedEntries = () => Object.fromEntries(Object.entries(localStorage));

// The shell's message handler, answering every call as `answer` says.
function fakeShell(answer: (message: { cmd: string; args: unknown }) => { ok: unknown } | { error: string }) {
  const postMessage = vi.fn(async (message: { cmd: string; args: unknown }) => answer(message));
  window.webkit = { messageHandlers: { [contract.shell.ipc_handler]: { postMessage } } };
  return postMessage;
}

beforeEach(() => localStorage.clear());
afterEach(() => {
  cleanup();
  delete window.webkit;
});

describe('SettingsPanel', () => {
  it('shows the defaults with empty storage and writes nothing by being shown', () => {
    render(<Host />);
    expect([...document.querySelectorAll('.settings-tab')].map((b) => b.textContent)).toEqual([
      '🔗DATA SOURCE',
      '🔔ALERTS',
      '🎨APPEARANCE',
      '👥ACCOUNTS',
      '⚙️GENERAL',
    ]);
    expect(document.querySelector('.settings-tab.active')?.textContent).toContain('DATA SOURCE');
    expect(radio(/CodexBar/).checked).toBe(true);
    expect(radio(/CodexBar/).closest('label')?.classList.contains('selected')).toBe(true);
    expect(radio(/API Key Mode/).checked).toBe(false);
    expect(screen.queryByText('API Keys')).toBeNull();

    tab('ALERTS');
    expect(field('Alert when remaining quota below').value).toBe('20');
    expect(field('Alert when reset timer under').value).toBe('30');
    expect(screen.getByText('20%')).toBeTruthy();
    expect(screen.getByText('30 min')).toBeTruthy();
    const notifications = screen.getAllByRole('checkbox') as HTMLInputElement[];
    expect(notifications.map((box) => box.checked)).toEqual([true, true, true, false]);

    tab('APPEARANCE');
    expect(document.querySelector('.theme-btn.active')?.textContent).toBe('Dark');

    tab('GENERAL');
    expect((screen.getByRole('checkbox', { name: 'Launch Gaugewell at login' }) as HTMLInputElement).checked).toBe(true);
    expect((screen.getByRole('checkbox', { name: 'Show in taskbar' }) as HTMLInputElement).checked).toBe(false);
    expect(field('Refresh Interval').value).toBe('5');
    expect([...document.querySelectorAll('option')].map((o) => [o.value, o.textContent])).toEqual([
      ['1', 'Every 1 second'],
      ['5', 'Every 5 seconds'],
      ['15', 'Every 15 seconds'],
      ['30', 'Every 30 seconds'],
    ]);

    expect(storedEntries()).toEqual({});
  });

  it('names every control on every tab, the tabs without their icons', () => {
    render(<Host snapshot={snapshot()} />);
    fireEvent.click(radio(/API Key Mode/));
    for (const label of ['DATA SOURCE', 'ALERTS', 'APPEARANCE', 'ACCOUNTS', 'GENERAL']) {
      fireEvent.click(screen.getByRole('button', { name: label }));
      const controls = ['button', 'checkbox', 'radio', 'slider', 'combobox', 'textbox'].flatMap((role) => screen.queryAllByRole(role));
      expect(controls.length).toBeGreaterThan(1);
      const unnamed = ['button', 'checkbox', 'radio', 'slider', 'combobox', 'textbox'].flatMap((role) => screen.queryAllByRole(role, { name: '' }));
      expect(unnamed.map((control) => control.outerHTML)).toEqual([]);
    }
  });

  it('shows the API Keys section as soon as API Key mode is chosen, and remembers the choice', () => {
    const { unmount } = render(<Host />);
    fireEvent.click(radio(/API Key Mode/));

    expect(localStorage.getItem('gaugewell_dataSource')).toBe('"apikey"');
    expect(radio(/API Key Mode/).closest('label')?.classList.contains('selected')).toBe(true);
    expect(screen.getByText('API Keys')).toBeTruthy();
    for (const label of ['Anthropic API Key', 'OpenAI API Key', 'Google AI API Key']) {
      expect(field(label).type).toBe('password');
      expect(field(label).placeholder).toMatch(/^\S+…$/);
    }
    // Nothing reads the keys or the choice: the option and the section say so.
    expect(radio(/API Key Mode/).closest('label')?.textContent).toMatch(/Not available in this version/);
    expect(screen.getByText(/a key typed here is neither stored nor sent/)).toBeTruthy();
    expect(radio(/CodexBar/).closest('label')?.textContent).not.toMatch(/browser cookies/);

    fireEvent.click(screen.getByText('×'));
    reopen();
    expect(radio(/API Key Mode/).checked).toBe(true);

    unmount(); // a restart: the preferences are read again from storage
    render(<Host />);
    expect(radio(/API Key Mode/).checked).toBe(true);
    expect(screen.getByText('API Keys')).toBeTruthy();
  });

  it.each(['"cookies"', 'null', '3'])('leaves both sources unchecked for a stored %s', (stored) => {
    localStorage.setItem('gaugewell_dataSource', stored);
    render(<Host />);
    expect(radio(/CodexBar/).checked).toBe(false);
    expect(radio(/API Key Mode/).checked).toBe(false);
    expect(document.querySelector('.radio-option.selected')).toBeNull();
    expect(screen.queryByText('API Keys')).toBeNull();
  });

  it.each([
    ['Alert when remaining quota below', 'gaugewell_alertThreshold', ['5', '50', '1'], '5', '5%'],
    ['Alert when remaining quota below', 'gaugewell_alertThreshold', ['5', '50', '1'], '50', '50%'],
    ['Alert when reset timer under', 'gaugewell_alertTimerMin', ['5', '120', '5'], '120', '120 min'],
    ['Alert when reset timer under', 'gaugewell_alertTimerMin', ['5', '120', '5'], '35', '35 min'],
  ])('slider "%s" stores %s as text', (label, key, [min, max, step], moved, shown) => {
    render(<Host />);
    tab('ALERTS');
    const slider = field(label);
    expect([slider.min, slider.max, slider.step]).toEqual([min, max, step]);
    fireEvent.input(slider, { target: { value: moved } });
    expect(screen.getByText(shown)).toBeTruthy();
    expect(localStorage.getItem(key)).toBe(`"${moved}"`);
  });

  it.each([
    ['APPEARANCE', 'Light', 'gaugewell_theme', '"light"'],
    ['APPEARANCE', 'System', 'gaugewell_theme', '"auto"'],
    ['APPEARANCE', 'Dark', 'gaugewell_theme', '"dark"'], // also when already active
    ['GENERAL', 'Launch Gaugewell at login', 'gaugewell_launchAtLogin', 'false'],
    ['GENERAL', 'Show in taskbar', 'gaugewell_showInDock', 'true'],
    ['GENERAL', 'Widgets above other windows', 'gaugewell_widgetsAbove', 'false'],
    ['ALERTS', 'System notifications', 'gaugewell_notifySystem', 'false'],
    ['ALERTS', 'Tray icon color change', 'gaugewell_notifyTrayColor', 'false'],
    ['ALERTS', 'Sound alert', 'gaugewell_notifySound', 'true'],
  ])('on %s, "%s" stores %s = %s', (tabLabel, control, key, stored) => {
    render(<Host />);
    tab(tabLabel);
    fireEvent.click(screen.getByText(control));
    expect(storedEntries()).toEqual({ [key]: stored });
  });

  it('stores the refresh interval as a number of seconds and shows it again after a restart', () => {
    const { unmount } = render(<Host />);
    tab('GENERAL');
    fireEvent.change(field('Refresh Interval'), { target: { value: '15' } });
    expect(storedEntries()).toEqual({ gaugewell_refreshInterval: '15' });
    unmount();
    render(<Host />);
    tab('GENERAL');
    expect(field('Refresh Interval').value).toBe('15');
  });

  it('keeps the animation speed reading 100% wherever its slider stands', () => {
    render(<Host />);
    tab('APPEARANCE');
    const slider = field('Animation Speed');
    expect([slider.min, slider.max, slider.value]).toEqual(['0', '200', '100']);
    fireEvent.input(slider, { target: { value: '180' } });
    fireEvent.click(screen.getByText('Light')); // a re-render must not snap the slider back
    expect(slider.value).toBe('180');
    expect(screen.getByText('100%')).toBeTruthy();
    expect(Object.keys(storedEntries())).toEqual(['gaugewell_theme']);
  });

  it('closes on a click on the dimmed area and the × only, never from inside the dialog or on Escape', () => {
    render(<Host />);
    for (const inside of [
      document.querySelector('.settings-modal-content')!,
      screen.getByText('SETTINGS'),
      document.querySelector('.settings-body')!,
      screen.getByText('Data Collection Method'),
    ]) {
      fireEvent.click(inside);
    }
    fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' });
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(panel()).not.toBeNull();

    // A slider dragged past the dialog's edge: pressed inside, the click lands on the overlay.
    fireEvent.mouseDown(screen.getByText('Data Collection Method'));
    fireEvent.click(panel()!);
    expect(panel()).not.toBeNull();

    fireEvent.mouseDown(panel()!);
    fireEvent.click(panel()!);
    expect(panel()).toBeNull();

    reopen();
    fireEvent.click(screen.getByText('×'));
    expect(panel()).toBeNull();
  });

  it('"SAVE" closes the panel and stores nothing, and says why', () => {
    render(<Host />);
    fireEvent.click(radio(/API Key Mode/));
    tab('GENERAL');
    fireEvent.click(screen.getByText('Show in taskbar'));
    const before = storedEntries();

    expect(screen.getByText('SAVE').getAttribute('title')).toBe('Preferences are stored as they change; this closes the panel');
    fireEvent.click(screen.getByText('SAVE'));
    expect(panel()).toBeNull();
    expect(storedEntries()).toEqual(before);

    reopen();
    expect(radio(/API Key Mode/).checked).toBe(true);
  });

  it('"Reset All Settings" asks first; cancelled it changes nothing, confirmed every preference is its default at once', async () => {
    const shell = fakeShell(() => ({ ok: null }));
    // Every preference away from its default, and what is not a preference beside them.
    const changed = {
      gaugewell_dataSource: '"apikey"',
      gaugewell_alertThreshold: '"35"',
      gaugewell_alertTimerMin: '"60"',
      gaugewell_launchAtLogin: 'false',
      gaugewell_showInDock: 'true',
      gaugewell_widgetsAbove: 'false',
      gaugewell_theme: '"light"',
      gaugewell_notifySystem: 'false',
      gaugewell_notifyTrayColor: 'false',
      gaugewell_notifySound: 'true',
      gaugewell_warnRunOut: 'false',
      gaugewell_refreshInterval: '30',
      gaugewell_rings: '{"claude":["secondary"]}',
      gaugewell_motion: '"never"',
    };
    // Claude's data source, mirrored from the server's file.
    const claudeSource = { gaugewell_claudeStatuslineOnly: 'true' };
    const memory = { gaugewell_alertMemory: '{"claude:primary":"said"}' };
    for (const [key, value] of Object.entries({ ...changed, ...claudeSource, ...memory })) localStorage.setItem(key, value);
    render(<Host />);
    tab('GENERAL');
    fireEvent.click(screen.getByText('Reset All Settings'));
    expect(screen.getByText('Put every setting back to its default?')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(storedEntries()).toEqual({ ...changed, ...claudeSource, ...memory });
    expect(shell).not.toHaveBeenCalled();
    expect(panel()).not.toBeNull();

    fireEvent.click(screen.getByText('Reset All Settings'));
    fireEvent.click(screen.getByRole('button', { name: 'Reset' }));
    expect(await screen.findByText('Defaults restored.')).toBeTruthy();
    expect(shell.mock.calls.map(([message]) => message)).toEqual([
      { cmd: 'write_claude_source', args: { source: 'login' } },
    ]);
    expect(panel()).not.toBeNull();
    expect(storedEntries()).toEqual({
      gaugewell_dataSource: '"codexbar"',
      gaugewell_alertThreshold: '20',
      gaugewell_alertTimerMin: '30',
      gaugewell_launchAtLogin: 'true',
      gaugewell_showInDock: 'false',
      gaugewell_widgetsAbove: 'true',
      gaugewell_theme: '"dark"',
      gaugewell_notifySystem: 'true',
      gaugewell_notifyTrayColor: 'true',
      gaugewell_notifySound: 'false',
      gaugewell_warnRunOut: 'true',
      gaugewell_refreshInterval: '5',
      gaugewell_rings: '{}',
      gaugewell_motion: '"attended"',
      ...memory,
    });
    // The panel shows the defaults at once, without being opened again.
    expect((screen.getByRole('checkbox', { name: 'Launch Gaugewell at login' }) as HTMLInputElement).checked).toBe(true);
    expect(field('Refresh Interval').value).toBe('5');
    tab('DATA SOURCE');
    expect(radio(/CodexBar/).checked).toBe(true);
    expect(claudeBox().checked).toBe(false);
  });

  it("a reset the shell cannot write Claude's data source for says so, and the box keeps what the server does", async () => {
    fakeShell(() => ({ error: 'cannot replace /c/Gaugewell/sources.toml: Permission denied' }));
    localStorage.setItem('gaugewell_claudeStatuslineOnly', 'true');
    localStorage.setItem('gaugewell_theme', '"light"');
    render(<Host />);
    tab('GENERAL');
    fireEvent.click(screen.getByText('Reset All Settings'));
    fireEvent.click(screen.getByRole('button', { name: 'Reset' }));
    await screen.findByText("Claude's data source not reset: cannot replace /c/Gaugewell/sources.toml: Permission denied");
    expect(screen.queryByText('Defaults restored.')).toBeNull();
    expect(localStorage.getItem('gaugewell_theme')).toBe('"dark"');
    tab('DATA SOURCE');
    expect(claudeBox().checked).toBe(true);
  });

  it('drops a typed API key when the tab is left, without storing it', () => {
    render(<Host />);
    fireEvent.click(radio(/API Key Mode/));
    fireEvent.input(field('Anthropic API Key'), { target: { value: 'sk-ant-secret' } });
    tab('ALERTS');
    tab('DATA SOURCE');
    expect(field('Anthropic API Key').value).toBe('');
    expect(JSON.stringify(storedEntries())).not.toContain('secret');
  });

  it('opens on DATA SOURCE every time, with unbound controls back to their start and stored ones kept', () => {
    render(<Host />);
    tab('APPEARANCE');
    fireEvent.input(field('Animation Speed'), { target: { value: '180' } });
    tab('ALERTS');
    fireEvent.click(screen.getByText('Sound alert'));
    expect((screen.getByRole('checkbox', { name: 'Sound alert' }) as HTMLInputElement).checked).toBe(true);
    fireEvent.click(screen.getByText('×'));

    reopen();
    expect(document.querySelector('.settings-tab.active')?.textContent).toContain('DATA SOURCE');
    expect(screen.getByText('Data Collection Method')).toBeTruthy();
    tab('ALERTS');
    expect((screen.getByRole('checkbox', { name: 'Sound alert' }) as HTMLInputElement).checked).toBe(true);
    tab('APPEARANCE');
    expect(field('Animation Speed').value).toBe('100');
  });

  it('picks per provider which windows the rings show, from the windows the server reports', () => {
    const figures = snapshot({
      codex: { windows: windowList(['primary', '5-hour', 10, at(60)], ['secondary', 'Weekly', 30, at(3000)], ['gpt_weekly', 'GPT weekly', 5, null]) },
    });
    render(<Host snapshot={figures} />);
    tab('APPEARANCE');
    const select = (name: string) => screen.getByRole('combobox', { name }) as HTMLSelectElement;
    const options = (name: string) => [...select(name).options].map((option) => option.value);
    expect([select('Codex main ring').value, select('Codex inner ring').value]).toEqual(['primary', '']);
    expect(options('Codex main ring')).toEqual(['primary', 'secondary', 'gpt_weekly']);
    expect(options('Codex inner ring')).toEqual(['', 'secondary', 'gpt_weekly']);
    // Antigravity's main ring is its Gemini pool; without a list, the flat fields give its two windows.
    expect([select('Antigravity main ring').value, select('Antigravity inner ring').value]).toEqual(['secondary', 'primary']);

    fireEvent.change(select('Codex inner ring'), { target: { value: 'secondary' } });
    expect(JSON.parse(localStorage.getItem('gaugewell_rings')!)).toEqual({ codex: ['primary', 'secondary'] });
    fireEvent.change(select('Codex main ring'), { target: { value: 'secondary' } });
    expect(JSON.parse(localStorage.getItem('gaugewell_rings')!)).toEqual({ codex: ['secondary'] });
    fireEvent.change(select('Claude inner ring'), { target: { value: '' } });
    expect(JSON.parse(localStorage.getItem('gaugewell_rings')!)).toEqual({ codex: ['secondary'], claude: ['primary'] });
  });

  it.each([
    ['no 5-hour window', CLAUDE_PLANS.noFiveHour, ['secondary', 'weekly_claude_fable_1'], ['secondary', 'weekly_claude_fable_1', 'extra_usage']],
    ['only extra usage', CLAUDE_PLANS.extraOnly, ['extra_usage', ''], ['extra_usage']],
  ])('a plan with %s offers only the windows it has, its own rings picked', (_plan, entry, picked, offered) => {
    render(<Host snapshot={snapshot({ claude: entry })} />);
    tab('APPEARANCE');
    const select = (name: string) => screen.getByRole('combobox', { name }) as HTMLSelectElement;
    expect([select('Claude main ring').value, select('Claude inner ring').value]).toEqual(picked);
    expect([...select('Claude main ring').options].map((option) => [option.value, option.textContent])).toEqual(
      offered.map((id) => [id, { secondary: 'WEEKLY', weekly_claude_fable_1: 'WEEKLY FABLE', extra_usage: 'EXTRA USAGE' }[id]]),
    );
  });
});
