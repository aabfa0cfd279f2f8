import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render } from '@testing-library/preact';

const { windowApi, thisWindow, mainWindow, invoke } = vi.hoisted(() => {
  const thisWindow = { close: vi.fn() };
  const mainWindow = { show: vi.fn(), setFocus: vi.fn() };
  return {
    thisWindow,
    mainWindow,
    invoke: vi.fn(),
    windowApi: {
      startDragging: vi.fn(),
      getCurrentWindow: vi.fn(() => thisWindow),
      getWindowByLabel: vi.fn(),
    },
  };
});
vi.mock('../shell/window-api', () => windowApi);
vi.mock('../shell/ipc', () => ({ invoke }));

import { WidgetApp, menuPosition } from './WidgetApp';

class FakeEventSource {
  static instances: FakeEventSource[] = [];
  onopen: (() => void) | null = null;
  onmessage: ((event: { data: string }) => void) | null = null;
  onerror: (() => void) | null = null;
  closed = false;
  constructor(readonly url: string) {
    FakeEventSource.instances.push(this);
  }
  close() {
    this.closed = true;
  }
  static get latest() {
    return FakeEventSource.instances[FakeEventSource.instances.length - 1];
  }
}

const NOW = new Date('2025-01-01T12:00:00Z');
const inHours = (hours: number) => new Date(NOW.getTime() + hours * 3_600_000).toISOString();

function snapshot(overrides: Record<string, object> = {}) {
  return {
    claude: { rate_limit_pct: 40, rate_limit_pct_secondary: 10, resetsAt: '', resetsAt_secondary: '' },
    codex: { rate_limit_pct: 25, resetsAt: '', reset_credits: null },
    antigravity: { rate_limit_pct: 0, rate_limit_pct_secondary: 0, resetsAt: '', resetsAt_secondary: '' },
    ...overrides,
  };
}

function send(data: unknown) {
  act(() => FakeEventSource.latest.onmessage?.({ data: typeof data === 'string' ? data : JSON.stringify(data) }));
}

function advance(ms: number) {
  act(() => {
    vi.advanceTimersByTime(ms);
  });
}

const tick = () => advance(1000);

async function settle() {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(0);
  });
}

function mountWidget(query = '?orb=claude', size = { width: 240, height: 300 }) {
  window.history.replaceState(null, '', `/widget.html${query}`);
  (window as unknown as { happyDOM: { setViewport(size: object): void } }).happyDOM.setViewport(size);
  const view = render(<WidgetApp />);
  const container = view.container.querySelector('.widget-container') as HTMLElement;
  return {
    ...view,
    container,
    menu: () => view.container.querySelector('.widget-context-menu') as HTMLElement | null,
    text: () => view.container.textContent ?? '',
  };
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
  vi.setSystemTime(NOW);
  vi.stubGlobal('EventSource', FakeEventSource);
  // The gauge's frame loop is not under test here.
  vi.stubGlobal('requestAnimationFrame', () => 0);
  FakeEventSource.instances = [];
  windowApi.startDragging.mockResolvedValue(undefined);
  thisWindow.close.mockResolvedValue(undefined);
  invoke.mockResolvedValue(null);
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.clearAllMocks();
});

describe('menu position', () => {
  it.each([
    { name: 'near the bottom right of 240x300', pointer: [230, 290], size: [240, 300], at: { x: 64, y: 210 } },
    { name: 'within 6 px of the top left', pointer: [2, 3], size: [240, 300], at: { x: 6, y: 6 } },
    { name: 'in the open middle', pointer: [30, 100], size: [240, 300], at: { x: 30, y: 100 } },
    { name: 'window narrower than 182 px, left', pointer: [0, 100], size: [180, 300], at: { x: 6, y: 100 } },
    { name: 'window narrower than 182 px, right', pointer: [170, 100], size: [180, 300], at: { x: 6, y: 100 } },
  ])('$name', ({ pointer: [px, py], size: [w, h], at }) => {
    expect(menuPosition(px, py, w, h)).toEqual(at);
  });

  it('opens the menu at the clamped pointer position instead of the system menu', () => {
    const widget = mountWidget();
    const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 230, clientY: 290 });
    act(() => void widget.container.dispatchEvent(event));
    expect(event.defaultPrevented).toBe(true);
    expect(widget.menu()?.style.left).toBe('64px');
    expect(widget.menu()?.style.top).toBe('210px');
  });
});

describe('pointer rules', () => {
  function openMenu(widget: ReturnType<typeof mountWidget>) {
    fireEvent.contextMenu(widget.container, { clientX: 50, clientY: 50, button: 2 });
    expect(widget.menu()).not.toBeNull();
  }

  it('drags on a primary press; other buttons do nothing', () => {
    const widget = mountWidget();
    fireEvent.mouseDown(widget.container, { button: 2, detail: 1 });
    expect(windowApi.startDragging).not.toHaveBeenCalled();
    fireEvent.mouseDown(widget.container, { button: 0, detail: 1 });
    expect(windowApi.startDragging).toHaveBeenCalledTimes(1);
  });

  it('a press while the menu is open only closes it; the next one drags', () => {
    const widget = mountWidget();
    openMenu(widget);
    fireEvent.mouseDown(widget.container, { button: 0, detail: 1 });
    expect(widget.menu()).toBeNull();
    expect(windowApi.startDragging).not.toHaveBeenCalled();
    fireEvent.mouseDown(widget.container, { button: 0, detail: 1 });
    expect(windowApi.startDragging).toHaveBeenCalledTimes(1);
  });

  it('a double-click drags on its first press only and opens the app once', async () => {
    invoke.mockRejectedValue('unknown provider');
    const widget = mountWidget('?orb=codex');
    for (const detail of [1, 2]) {
      fireEvent.mouseDown(widget.container, { button: 0, detail });
      fireEvent.mouseUp(widget.container, { button: 0, detail });
      fireEvent.click(widget.container, { button: 0, detail });
    }
    fireEvent.dblClick(widget.container, { button: 0, detail: 2 });
    await settle();
    expect(windowApi.startDragging).toHaveBeenCalledTimes(1);
    expect(invoke.mock.calls).toEqual([['open_provider_app', { provider: 'codex' }]]);
  });

  it.each([
    { name: 'Escape', close: () => fireEvent.keyDown(window, { key: 'Escape' }), closes: true },
    { name: 'another key', close: () => fireEvent.keyDown(window, { key: 'a' }), closes: false },
    { name: 'losing focus', close: () => fireEvent.blur(window), closes: true },
    { name: 'a click anywhere', close: () => fireEvent.click(document.body), closes: true },
  ])('$name closes the menu: $closes', ({ close, closes }) => {
    const widget = mountWidget();
    openMenu(widget);
    act(() => {
      close();
    });
    expect(widget.menu() === null).toBe(closes);
  });

  it('presses inside the menu neither drag nor close it', () => {
    const widget = mountWidget();
    openMenu(widget);
    fireEvent.mouseDown(widget.getByText('⤢ Open dashboard'), { button: 0, detail: 1 });
    expect(widget.menu()).not.toBeNull();
    expect(windowApi.startDragging).not.toHaveBeenCalled();
  });

  it('"✕ Close widget" closes only this window', async () => {
    const widget = mountWidget();
    openMenu(widget);
    const item = widget.getByText('✕ Close widget');
    expect(item.classList.contains('danger')).toBe(true);
    fireEvent.click(item);
    await settle();
    expect(windowApi.getCurrentWindow).toHaveBeenCalled();
    expect(thisWindow.close).toHaveBeenCalledTimes(1);
    expect(windowApi.getWindowByLabel).not.toHaveBeenCalled();
    expect(mainWindow.show).not.toHaveBeenCalled();
  });

  it('"⤢ Open dashboard" shows main, then focuses it, and closes the menu', async () => {
    let shown!: () => void;
    mainWindow.show.mockReturnValue(new Promise<void>((resolve) => (shown = resolve)));
    mainWindow.setFocus.mockResolvedValue(undefined);
    windowApi.getWindowByLabel.mockResolvedValue(mainWindow);
    const widget = mountWidget();
    openMenu(widget);

    fireEvent.click(widget.getByText('⤢ Open dashboard'));
    await settle();
    expect(windowApi.getWindowByLabel).toHaveBeenCalledWith('main');
    expect(mainWindow.show).toHaveBeenCalledTimes(1);
    expect(mainWindow.setFocus).not.toHaveBeenCalled();
    expect(widget.menu()).toBeNull();

    shown();
    await settle();
    expect(mainWindow.setFocus).toHaveBeenCalledTimes(1);
    expect(thisWindow.close).not.toHaveBeenCalled();
  });
});

describe('data', () => {
  it.each([
    { query: '', shows: 'CLAUDE', sends: 'claude' },
    { query: '?orb=', shows: 'CLAUDE', sends: 'claude' },
    { query: '?orb=gemini', shows: 'CLAUDE', sends: 'gemini' },
    { query: '?orb=toString', shows: 'CLAUDE', sends: 'toString' },
    { query: '?orb=antigravity', shows: 'ANTIGRAVITY', sends: 'antigravity' },
  ])('orb "$query" shows $shows and opens $sends', ({ query, shows, sends }) => {
    const widget = mountWidget(query);
    expect(widget.container.querySelector('.orb-title')?.textContent).toBe(shows);
    fireEvent.dblClick(widget.container);
    expect(invoke).toHaveBeenCalledWith('open_provider_app', { provider: sends });
  });

  // The id keeps the label in lower case with dashes; the dashboard hands the label itself over.
  it.each([
    { query: '?orb=codex%3Alab&label=Lab', title: 'CODEX · LAB', captions: ['CODEX REMAINING 100%'] },
    { query: '?orb=claude%3Amy-team&label=My%20team', title: 'CLAUDE · MY TEAM', captions: ['CLAUDE REMAINING 100%', 'WEEKLY REMAINING 100%'] },
    { query: '?orb=claude%3Amy-team', title: 'CLAUDE · MY-TEAM', captions: ['CLAUDE REMAINING 100%', 'WEEKLY REMAINING 100%'] },
    { query: '?orb=claude%3Amy-team&label=Other', title: 'CLAUDE · MY-TEAM', captions: ['CLAUDE REMAINING 100%', 'WEEKLY REMAINING 100%'] },
  ])("an account's widget $query shows its own orb from the start, then its figures", ({ query, title, captions }) => {
    const widget = mountWidget(query);
    const orb = () => ({
      title: widget.container.querySelector('.orb-title')?.textContent,
      captions: [...widget.container.querySelectorAll('.orb-subtitle')].map((el) => el.textContent),
      offline: widget.container.querySelector('.offline-state, .orb-offline') !== null,
      unverified: widget.container.querySelector('.orb-unverified-tag') !== null,
      timers: [...widget.container.querySelectorAll('.orb-timer, .orb-timer-secondary')].map((el) => el.textContent),
    });
    // Both countdown lines read 00:00:00 until the first tick, whatever the orb.
    act(() => FakeEventSource.latest.onopen?.());
    expect(orb()).toEqual({ title, captions, offline: false, unverified: false, timers: ['00:00:00', '00:00:00'] });
    tick();
    expect(orb().timers).toEqual(captions.map(() => 'READY'));

    const [provider, id] = [query.includes('codex') ? 'codex' : 'claude', decodeURIComponent(query.slice(5).split('&')[0])];
    const account = { id, provider, label: title.split(' · ')[1], rate_limit_pct: 30, rate_limit_pct_secondary: 50, resetsAt: inHours(1), resetsAt_secondary: inHours(2) };
    send({ ...snapshot(), accounts: [account], server: { name: 'quotasphere-usage-server' } });
    tick();
    expect(orb().captions[0]).toBe(`${provider.toUpperCase()} REMAINING 70%`);
    expect(orb().timers[0]).toBe('00:59:58');
  });

  it('starts full, then counts READY from the first tick', () => {
    const widget = mountWidget();
    expect(widget.text()).toContain('CLAUDE REMAINING 100%');
    expect(widget.text()).toContain('WEEKLY REMAINING 100%');
    expect(widget.container.querySelector('.orb-timer')?.textContent).toBe('00:00:00');
    tick();
    expect(widget.container.querySelector('.orb-timer')?.textContent).toBe('READY');
  });

  it.each([
    { credits: 3, line: '↺ 3 LEFT' },
    { credits: 0, line: '↺ 0 LEFT' },
    { credits: undefined, line: null },
  ])('codex with reset_credits $credits shows the credits line $line', ({ credits, line }) => {
    const widget = mountWidget('?orb=codex');
    send(snapshot({ codex: { rate_limit_pct: 25, resetsAt: '', reset_credits: credits } }));
    tick();
    expect(widget.text()).toContain('CODEX REMAINING 75%');
    expect(widget.container.querySelector('.orb-timer-secondary')?.textContent ?? null).toBe(line);
  });

  it.each([
    { orb: 'antigravity', available: false, offline: true },
    { orb: 'antigravity', available: undefined, offline: false },
    { orb: 'claude', available: false, offline: false },
  ])('$orb with antigravity.available $available is offline: $offline', ({ orb, available, offline }) => {
    const widget = mountWidget(`?orb=${orb}`);
    send(snapshot({ antigravity: { rate_limit_pct: 0, rate_limit_pct_secondary: 0, available } }));
    expect(widget.text().includes('OFFLINE · OPEN ANTIGRAVITY')).toBe(offline);
    expect(widget.container.querySelector('.offline-state') !== null).toBe(offline);
  });

  it.each([
    { orb: 'claude', entry: { rate_limit_pct: 0, rate_limit_pct_secondary: 0, resetsAt: '', resetsAt_secondary: '' } },
    { orb: 'codex', entry: { rate_limit_pct: 0, resetsAt: '' } },
  ])('$orb offline on its own entry names its own app', ({ orb, entry }) => {
    const widget = mountWidget(`?orb=${orb}`);
    send(snapshot({ [orb]: { ...entry, available: false, status: 'Sign in', updated_at: null } }));
    expect(widget.text()).toContain(`OFFLINE · OPEN ${orb.toUpperCase()}`);
    expect(widget.container.querySelector('.orb-offline')?.getAttribute('title')).toBe('Sign in');
  });

  it('a stale entry is tagged with its age, which grows with the tick', () => {
    const widget = mountWidget('?orb=codex');
    const minutesAgo = (m: number) => new Date(Date.now() - m * 60_000).toISOString();
    send(snapshot({ codex: { rate_limit_pct: 25, resetsAt: '', stale: true, updated_at: minutesAgo(11.9) } }));
    expect(widget.container.querySelector('.orb-stale-tag')?.textContent).toBe('STALE · 11 MIN');
    advance(6000);
    expect(widget.container.querySelector('.orb-stale-tag')?.textContent).toBe('STALE · 12 MIN');
    send(snapshot());
    expect(widget.container.querySelector('.orb-stale-tag')).toBeNull();
  });

  it('marks live figures from a server that does not name itself as ours, and still shows them', () => {
    const widget = mountWidget('?orb=codex');
    const mark = () => widget.container.querySelector('.orb-unverified-tag')?.textContent ?? null;
    act(() => FakeEventSource.latest.onopen?.());
    expect(mark()).toBeNull(); // nothing received yet
    send({ ...snapshot(), server: { name: 'quotasphere-usage-server', version: '2.0.0' } });
    expect(mark()).toBeNull();
    for (const server of [undefined, { name: 'someone-else' }]) {
      send({ ...snapshot({ codex: { rate_limit_pct: 40, resetsAt: '' } }), server });
      expect(mark(), JSON.stringify(server)).toBe('UNVERIFIED SERVER');
      expect(widget.text()).toContain('CODEX REMAINING 60%');
    }
    act(() => FakeEventSource.latest.onerror?.());
    expect(mark()).toBeNull();
  });

  it('antigravity follows the Gemini window on its main ring and countdown', () => {
    const widget = mountWidget('?orb=antigravity');
    send(
      snapshot({
        antigravity: { rate_limit_pct: 80, rate_limit_pct_secondary: 30, resetsAt: inHours(2), resetsAt_secondary: inHours(1) },
      }),
    );
    expect(widget.text()).toContain('GEMINI REMAINING 70%');
    expect(widget.text()).toContain('CLAUDE REMAINING 20%');
    tick();
    expect(widget.container.querySelector('.orb-timer')?.textContent).toBe('00:59:59');
    expect(widget.container.querySelector('.orb-timer-secondary')?.textContent).toBe('01:59:59');
  });

  it('keeps the previous snapshot when a message is not JSON or lacks its entry', () => {
    const widget = mountWidget('?orb=claude');
    send(snapshot());
    expect(widget.text()).toContain('CLAUDE REMAINING 60%');
    for (const message of ['not json', 'null', '[]', '42', { codex: { rate_limit_pct: 0 } }, { claude: null }]) {
      send(message);
      tick();
      expect(widget.text()).toContain('CLAUDE REMAINING 60%');
    }
  });
});

describe('stream', () => {
  it('reconnects 3000 ms after an error and closes the connection at teardown', () => {
    const widget = mountWidget();
    const first = FakeEventSource.latest;
    expect(first.url).toBe('http://127.0.0.1:8000/api/stream');
    act(() => first.onerror?.());
    expect(first.closed).toBe(true);
    advance(2999);
    expect(FakeEventSource.instances).toHaveLength(1);
    advance(1);
    expect(FakeEventSource.instances).toHaveLength(2);

    act(() => FakeEventSource.latest.onerror?.());
    widget.unmount();
    advance(5000);
    expect(FakeEventSource.instances).toHaveLength(2);

    const again = mountWidget();
    const open = FakeEventSource.latest;
    again.unmount();
    expect(open.closed).toBe(true);
  });
});
