import { afterEach, describe, expect, it, vi } from 'vitest';

// The bridge stays unavailable until the test opens the gate, which holds back
// the lazy load of the window API that starts with the module.
const { invoke, gate, openGate } = vi.hoisted(() => {
  let openGate!: () => void;
  const gate = new Promise<void>((resolve) => (openGate = resolve));
  return { invoke: vi.fn(), gate, openGate };
});
vi.mock('../shell/ipc', async () => {
  await gate;
  return { invoke };
});

import { loadWindowApi, popOutWidget, widgetSlot } from './popOutWidget';

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('widgetSlot', () => {
  it.each([
    { name: 'available width 1440', provider: 'claude', screen: { availWidth: 1440, width: 1600 }, x: 1034, y: 30 },
    { name: 'no widths at all', provider: 'codex', screen: { availWidth: 0, width: 0 }, x: 3034, y: 262 },
    { name: 'only the full width', provider: 'antigravity', screen: { availWidth: 0, width: 1920 }, x: 1514, y: 494 },
    { name: 'a screen narrower than 406', provider: 'claude', screen: { availWidth: 400, width: 400 }, x: 0, y: 30 },
    { name: 'an unknown key', provider: 'gemini', screen: { width: 1440 }, x: 1034, y: 30 },
  ])('$provider, $name → $x, $y', ({ provider, screen, x, y }) => {
    expect(widgetSlot(provider, screen)).toEqual({ x, y });
  });
});

describe('popOutWidget', () => {
  afterEach(() => {
    invoke.mockReset();
  });

  it('ignores a request made before the window API has loaded, for good', async () => {
    await popOutWidget('claude');
    openGate();
    await loadWindowApi();
    await settle();
    expect(invoke).not.toHaveBeenCalled();
  });

  it.each([
    { stored: null, alwaysOnTop: true },
    { stored: 'true', alwaysOnTop: true },
    { stored: 'false', alwaysOnTop: false },
  ])('asks for a widget above other windows: $alwaysOnTop, with the setting stored as $stored', async ({ stored, alwaysOnTop }) => {
    if (stored === null) localStorage.removeItem('gaugewell_widgetsAbove');
    else localStorage.setItem('gaugewell_widgetsAbove', stored);
    invoke.mockResolvedValue(null);
    await popOutWidget('claude');
    await settle();
    localStorage.removeItem('gaugewell_widgetsAbove');
    expect(invoke.mock.calls[0][1]).toMatchObject({ label: 'widget-claude', alwaysOnTop });
  });

  it('creates the widget window at its slot without taking the focus', async () => {
    vi.spyOn(window.screen, 'availWidth', 'get').mockReturnValue(1440);
    invoke.mockResolvedValue(null);
    await popOutWidget('codex');
    await settle();
    expect(invoke.mock.calls).toEqual([
      [
        'toggle_widget',
        {
          label: 'widget-codex',
          url: 'widget.html?orb=codex',
          width: 240,
          height: 300,
          x: 1034,
          y: 262,
          decorations: false,
          transparent: true,
          alwaysOnTop: true,
          skipTaskbar: true,
          focus: false,
          center: false,
        },
      ],
    ]);
  });

  it("hands an account's widget its label, which the account's id keeps in lower case only", async () => {
    invoke.mockResolvedValue(null);
    await popOutWidget('claude:my-team', ['claude', 'codex', 'antigravity', 'claude:my-team'], 'My team');
    await settle();
    expect(invoke.mock.calls).toEqual([
      [
        'toggle_widget',
        expect.objectContaining({ label: 'widget-claude-my-team', url: 'widget.html?orb=claude%3Amy-team&label=My%20team', y: 726 }),
      ],
    ]);
  });

  it('reads a failed toggle as an error: nothing else is asked, the error is told', async () => {
    const told = vi.spyOn(console, 'error').mockImplementation(() => {});
    invoke.mockRejectedValue('window size 240x300 is larger than the screen (200x200)');
    await popOutWidget('antigravity');
    expect(invoke.mock.calls.map(([cmd]) => cmd)).toEqual(['toggle_widget']);
    expect(told).toHaveBeenCalledWith('cannot pop out widget-antigravity:', 'window size 240x300 is larger than the screen (200x200)');
    told.mockRestore();
  });
});
