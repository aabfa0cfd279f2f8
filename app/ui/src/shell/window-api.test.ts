import { beforeEach, describe, expect, it, vi } from 'vitest';

const { invoke } = vi.hoisted(() => ({ invoke: vi.fn() }));
vi.mock('./ipc', () => ({ invoke }));

import { createWebviewWindow, getCurrentWindow, getWindowByLabel, type WebviewWindowOptions } from './window-api';

const options: WebviewWindowOptions = {
  url: 'widget.html?orb=claude',
  width: 240,
  height: 300,
  x: 0,
  y: 30,
  decorations: false,
  transparent: true,
  alwaysOnTop: true,
  skipTaskbar: true,
  focus: false,
  center: false,
};

beforeEach(() => {
  invoke.mockReset();
});

describe('createWebviewWindow', () => {
  it.each([
    { event: 'created', payload: null },
    { event: 'error', payload: 'label already in use' },
  ] as const)('reports $event once the shell has answered', async ({ event, payload }) => {
    invoke.mockImplementation(() => (event === 'created' ? Promise.resolve(payload) : Promise.reject(payload)));
    const created = vi.fn();
    const failed = vi.fn();
    const handle = createWebviewWindow('widget-claude', options);
    handle.once('created', created);
    handle.once('error', failed);
    await new Promise((resolve) => setTimeout(resolve, 0));

    expect(invoke).toHaveBeenCalledWith('webview|create_webview_window', { label: 'widget-claude', ...options });
    expect(event === 'created' ? created : failed).toHaveBeenCalledExactlyOnceWith(payload);
    expect(event === 'created' ? failed : created).not.toHaveBeenCalled();
  });
});

describe('window handles', () => {
  it.each([
    { labels: ['main', 'widget-codex'], found: true },
    { labels: ['widget-codex'], found: false },
  ])('finds main among $labels: $found', async ({ labels, found }) => {
    invoke.mockResolvedValue(labels);
    const main = await getWindowByLabel('main');
    expect(main?.label ?? null).toBe(found ? 'main' : null);
    expect(invoke).toHaveBeenCalledWith('window|get_all_windows', {});
  });

  it('addresses the named window, or the calling one when it has no label', async () => {
    invoke.mockResolvedValue(null);
    invoke.mockResolvedValueOnce(['main']);
    const found = await getWindowByLabel('main');
    await found!.show();
    await found!.setFocus();
    await getCurrentWindow().close();
    await getCurrentWindow().startDragging();
    expect(invoke.mock.calls.slice(-4)).toEqual([
      ['window|show', { label: 'main' }],
      ['window|set_focus', { label: 'main' }],
      ['window|close', {}],
      ['window|start_dragging', {}],
    ]);
  });
});
