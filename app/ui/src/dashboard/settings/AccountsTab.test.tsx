import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const { invoke } = vi.hoisted(() => ({ invoke: vi.fn() }));
vi.mock('../../shell/ipc', () => ({ invoke }));

import { AccountsTab } from './AccountsTab';
import { snapshot } from '../../../test/snapshots';

const PATH = '/c/Gaugewell/accounts.toml';
const WORK = { id: 'claude:work', provider: 'claude', label: 'Work', config_dir: '/home/me/.claude-work', rate_limit_pct: 0, resetsAt: '' };
const HOME = { id: 'codex:home', provider: 'codex', label: 'Home', config_dir: '/home/me/.codex-home', rate_limit_pct: 0, resetsAt: '' };
const entry = ({ provider, label, config_dir }: typeof WORK, problem: string | null = null) => ({ provider, label, config_dir, problem });
// Refused by the server, so no orb and no entry in `accounts`: only the file's list names them.
const REFUSED = [
  { provider: 'gemini', label: 'Lab', config_dir: '/srv/lab', problem: `${PATH} line 9: unknown provider 'gemini'; one of claude, codex` },
  { provider: 'claude', label: 'work', config_dir: '/srv/w2', problem: `${PATH} line 13: a second claude account labelled 'work'` },
];
const inFile = (entries: unknown[] | null) => ({
  ...snapshot(),
  accounts: [WORK, HOME],
  account_problems: entries === null ? [`${PATH} line 3: not valid TOML (Expected '=')`] : REFUSED.map((e) => e.problem),
  accounts_file: { path: PATH, entries },
});
const figures = inFile([entry(WORK), entry(HOME)]);
const kept = ({ provider, label, config_dir }: { provider: string; label: string; config_dir: string }) => ({ provider, label, config_dir, kept: true });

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
  it('writes back how the file says an account is read', async () => {
    const fromClaudeCode = { ...entry(WORK), source: 'statusline' };
    render(<AccountsTab snapshot={inFile([fromClaudeCode, entry(HOME)])} />);
    fireEvent.click(screen.getByRole('button', { name: 'Remove Home' }));
    await screen.findByText('Removed Home');
    expect(written()).toEqual([[{ ...kept(WORK), source: 'statusline' }]]);
  });

  it('lists the accounts and writes the whole list on each change, what the file had kept as it was', async () => {
    const { rerender } = render(<AccountsTab snapshot={figures} />);
    expect([...document.querySelectorAll('.account-row')].map((row) => row.querySelector('.account-provider')?.textContent)).toEqual(['Claude', 'Codex']);
    const work = kept(WORK);

    fireEvent.input(field('Label of Home'), { target: { value: 'Home "desk"' } });
    fireEvent.click(screen.getAllByText('Rename')[1]);
    await screen.findByText('Renamed to Home "desk"');
    // The renamed account is checked by the shell; until the server reads the file again, the tab shows what it wrote.
    const desk = { provider: 'codex', label: 'Home "desk"', config_dir: HOME.config_dir };
    expect(written()).toEqual([[work, desk]]);
    expect(field('Label of Home "desk"').value).toBe('Home "desk"');

    fireEvent.click(screen.getByRole('button', { name: 'Remove Work' }));
    await screen.findByText('Removed Work');
    expect(written()[1]).toEqual([kept(desk)]);

    fireEvent.change(field('Provider'), { target: { value: 'codex' } });
    fireEvent.input(field('Label'), { target: { value: 'Lab' } });
    fireEvent.input(field('Login folder'), { target: { value: '/srv/codex-lab' } });
    fireEvent.click(screen.getByText('Add account'));
    await screen.findByText('Added Lab; its orb appears in a few seconds');
    const lab = { provider: 'codex', label: 'Lab', config_dir: '/srv/codex-lab' };
    expect(written()[2]).toEqual([kept(desk), lab]);

    // The server has read the file again (someone else changed it too): its list is the one shown.
    rerender(<AccountsTab snapshot={inFile([entry(WORK), entry(HOME), entry({ ...HOME, label: 'Spare' })])} />);
    fireEvent.click(screen.getByRole('button', { name: 'Remove Home' }));
    await screen.findByText('Removed Home');
    expect(written()[3]).toEqual([work, kept({ ...HOME, label: 'Spare' })]);
    // Only providers whose tools keep several logins are offered.
    expect([...(field('Provider') as unknown as HTMLSelectElement).options].map((option) => option.value)).toEqual(['claude', 'codex']);
  });

  it('lists refused accounts with their fault and keeps them through every change until removed', async () => {
    render(<AccountsTab snapshot={inFile([entry(WORK), REFUSED[0], entry(HOME), REFUSED[1]])} />);
    const rows = () =>
      [...document.querySelectorAll('.account-row')].map((row) => [
        row.querySelector('.account-provider')?.textContent,
        (row.querySelector('.account-label') as HTMLInputElement).value,
        row.querySelector('.account-problem')?.textContent ?? null,
      ]);
    expect(rows()).toEqual([
      ['Claude', 'Work', null],
      ['gemini', 'Lab', "line 9: unknown provider 'gemini'; one of claude, codex"],
      ['Codex', 'Home', null],
      ['Claude', 'work', "line 13: a second claude account labelled 'work'"],
    ]);

    fireEvent.input(field('Label'), { target: { value: 'Lab2' } });
    fireEvent.input(field('Login folder'), { target: { value: '/srv/lab2' } });
    fireEvent.click(screen.getByText('Add account'));
    await screen.findByText('Added Lab2; its orb appears in a few seconds');
    // Renaming the second "work" is what mends it: then the shell checks it.
    fireEvent.input(screen.getAllByLabelText('Label of work')[0], { target: { value: 'Work 2' } });
    fireEvent.click(screen.getAllByText('Rename')[3]);
    await screen.findByText('Renamed to Work 2');
    fireEvent.click(screen.getByRole('button', { name: 'Remove Lab' }));
    await screen.findByText('Removed Lab');

    const lab2 = { provider: 'claude', label: 'Lab2', config_dir: '/srv/lab2' };
    const work2 = { provider: 'claude', label: 'Work 2', config_dir: '/srv/w2' };
    expect(written()).toEqual([
      [kept(WORK), kept(REFUSED[0]), kept(HOME), kept(REFUSED[1]), lab2],
      [kept(WORK), kept(REFUSED[0]), kept(HOME), work2, kept(lab2)],
      [kept(WORK), kept(HOME), kept(work2), kept(lab2)],
    ]);
  });

  it.each([
    { what: 'no message from the server yet', figures: snapshot(), says: 'Waiting for the usage server to read the accounts file', problem: null },
    { what: 'demo figures', figures: { ...snapshot(), server: { name: 'quotasphere-usage-server', mode: 'demo' } }, says: 'Demo figures: the usage server does not read the accounts file', problem: null },
    { what: 'a file that does not parse', figures: inFile(null), says: `Fix ${PATH} by hand or move it aside`, problem: `${PATH} line 3: not valid TOML (Expected '=')` },
    { what: 'entries in a shape it cannot trust', figures: inFile([{ provider: 'claude', label: 5 }]), says: 'Waiting for the usage server', problem: null },
  ])('writes nothing over a file it does not know: $what', ({ figures, says, problem }) => {
    render(<AccountsTab snapshot={figures} />);
    expect(document.querySelector('.account-unknown')?.textContent).toContain(says);
    expect(document.querySelectorAll('.account-row')).toHaveLength(0);
    fireEvent.input(field('Label'), { target: { value: 'Lab' } });
    fireEvent.input(field('Login folder'), { target: { value: '/srv/lab' } });
    expect((screen.getByText('Add account') as HTMLButtonElement).disabled).toBe(true);
    expect([...document.querySelectorAll('.account-problem')].map((p) => p.textContent)).toEqual(problem ? [problem] : []);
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
