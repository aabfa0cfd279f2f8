import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const { invoke } = vi.hoisted(() => ({ invoke: vi.fn() }));
vi.mock('../../shell/ipc', () => ({ invoke }));

import { ClaudeSourceSection } from './ClaudeSourceSection';

const box = () => screen.getByLabelText("Read Claude's figures only from Claude Code (never use its login)") as HTMLInputElement;

beforeEach(() => {
  localStorage.clear();
  invoke.mockReset().mockResolvedValue(null);
});
afterEach(cleanup);

describe('ClaudeSourceSection', () => {
  it('writes the choice through the shell and keeps showing it', async () => {
    render(<ClaudeSourceSection />);
    expect(box().checked).toBe(false);
    fireEvent.click(box());
    await waitFor(() => expect(box().checked).toBe(true));
    expect(invoke).toHaveBeenLastCalledWith('write_claude_source', { source: 'statusline' });
    cleanup();
    render(<ClaudeSourceSection />);
    expect(box().checked).toBe(true);
    fireEvent.click(box());
    await waitFor(() => expect(box().checked).toBe(false));
    expect(invoke).toHaveBeenLastCalledWith('write_claude_source', { source: 'login' });
  });

  it('a choice the shell could not save is not shown as made', async () => {
    invoke.mockRejectedValue('cannot replace /c/Gaugewell/sources.toml: Permission denied');
    render(<ClaudeSourceSection />);
    fireEvent.click(box());
    await screen.findByText('Not saved: cannot replace /c/Gaugewell/sources.toml: Permission denied');
    expect(box().checked).toBe(false);
  });
});
