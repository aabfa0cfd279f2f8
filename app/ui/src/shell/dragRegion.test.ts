import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { invoke } from './ipc';
import { installDragRegions } from './dragRegion';

vi.mock('./ipc', () => ({ invoke: vi.fn(() => Promise.resolve(null)) }));

describe('drag regions', () => {
  let uninstall: () => void;

  beforeEach(() => {
    document.body.innerHTML = `
      <header id="header" data-drag-region>
        <span id="title" data-drag-region>Title</span>
        <span id="child">unmarked child</span>
        <div id="badge"><span id="led"></span><button id="gear"><svg id="gear-icon"></svg></button></div>
      </header>`;
    vi.mocked(invoke).mockClear();
    uninstall = installDragRegions(document);
  });
  afterEach(() => uninstall());

  const press = (id: string, init: MouseEventInit) =>
    document.getElementById(id)!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, ...init }));

  it.each([
    ['header', { button: 0, detail: 1 }, 'window|start_dragging'],
    ['title', { button: 0, detail: 1 }, 'window|start_dragging'],
    ['title', { button: 0, detail: 0 }, 'window|start_dragging'],
    ['header', { button: 0, detail: 2 }, 'window|toggle_maximize'],
    ['title', { button: 0, detail: 2 }, 'window|toggle_maximize'],
    ['title', { button: 0, detail: 3 }, null],
    ['title', { button: 2, detail: 1 }, null],
    ['title', { button: 1, detail: 2 }, null],
    ['child', { button: 0, detail: 1 }, null],
    ['badge', { button: 0, detail: 1 }, null],
    ['led', { button: 0, detail: 2 }, null],
    ['gear', { button: 0, detail: 1 }, null],
    ['gear-icon', { button: 0, detail: 1 }, null],
  ] as const)('a press on #%s with %o → %s', (id, init, command) => {
    press(id, init);
    if (command) expect(invoke).toHaveBeenCalledExactlyOnceWith(command);
    else expect(invoke).not.toHaveBeenCalled();
  });

  it('ignores a failing window operation', async () => {
    vi.mocked(invoke).mockRejectedValueOnce('no such window');
    press('header', { button: 0, detail: 1 });
    await Promise.resolve();
    expect(invoke).toHaveBeenCalledOnce();
  });

  it('stops answering once uninstalled', () => {
    uninstall();
    press('header', { button: 0, detail: 1 });
    expect(invoke).not.toHaveBeenCalled();
  });
});
