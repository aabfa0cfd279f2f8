import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const { invoke } = vi.hoisted(() => ({ invoke: vi.fn() }));
vi.mock('../../shell/ipc', () => ({ invoke }));

import { AccountsTab } from './AccountsTab';
import { snapshot } from '../../../test/snapshots';

const WORK = { id: 'claude:work', provider: 'claude', label: 'Work', config_dir: '/home/me/.claude-work', rate_limit_pct: 0, resetsAt: '' };
const HOME = { id: 'codex:home', provider: 'codex', label: 'Home', config_dir: '/home/me/.codex-home', rate_limit_pct: 0, resetsAt: '' };
const figures = { ...snapshot(), accounts: [WORK, HOME], account_problems: ['/c/accounts.toml line 9: the folder /gone does not exist'] };

/** The lists the tab asked the shell to write, in order. */
const written = () =>
  invoke.mock.calls.map(([cmd, args]) => {
    expect(cmd).toBe('write_accounts');
    return JSON.parse((args as { accounts: string }).accounts);
  });
const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement;

beforeEach(() => invoke.mockReset().mockResolvedValue(null));
afterEach(cleanup);

describe('AccountsTab', () => {
  it("lists the accounts and the file's problems, and writes the whole list on each change", async () => {
    render(<AccountsTab snapshot={figures} />);
    expect([...document.querySelectorAll('.account-row')].map((row) => row.querySelector('.account-provider')?.textContent)).toEqual(['Claude', 'Codex']);
    expect(screen.getByText(figures.account_problems[0])).toBeTruthy();
    const [work, home] = [
      { provider: 'claude', label: 'Work', config_dir: '/home/me/.claude-work' },
      { provider: 'codex', label: 'Home', config_dir: '/home/me/.codex-home' },
    ];

    fireEvent.input(field('Label of Home'), { target: { value: 'Home "desk"' } });
    fireEvent.click(screen.getAllByText('Rename')[1]);
    await screen.findByText('Renamed to Home "desk"');

    fireEvent.click(screen.getByRole('button', { name: 'Remove Work' }));
    await screen.findByText('Removed Work');

    fireEvent.change(field('Provider'), { target: { value: 'codex' } });
    fireEvent.input(field('Label'), { target: { value: 'Lab' } });
    fireEvent.input(field('Login folder'), { target: { value: '/srv/codex-lab' } });
    fireEvent.click(screen.getByText('Add account'));
    await screen.findByText('Added Lab; its orb appears in a few seconds');

    expect(written()).toEqual([
      [work, { ...home, label: 'Home "desk"' }],
      [home],
      [work, home, { provider: 'codex', label: 'Lab', config_dir: '/srv/codex-lab' }],
    ]);
    // Only providers whose tools keep several logins are offered.
    expect([...(field('Provider') as unknown as HTMLSelectElement).options].map((option) => option.value)).toEqual(['claude', 'codex']);
  });

  it("shows the shell's reason when it refuses, and keeps what was typed", async () => {
    const refuse = vi.fn(() => Promise.reject('Lab: config_dir must be an absolute path'));
    render(<AccountsTab snapshot={figures} write={refuse} />);
    fireEvent.input(field('Label'), { target: { value: 'Lab' } });
    fireEvent.input(field('Login folder'), { target: { value: 'relative' } });
    fireEvent.click(screen.getByText('Add account'));
    await waitFor(() => expect(document.querySelector('.account-error')?.textContent).toBe('Lab: config_dir must be an absolute path'));
    expect(field('Label').value).toBe('Lab');
  });
});
