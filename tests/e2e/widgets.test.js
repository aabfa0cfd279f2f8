// Desktop widgets in the real application: the dashboard's pop-out, the widget
// windows it opens, and the widget's pointer rules with a real X pointer.
//
// No window manager runs under Xvfb, so always-on-top, frameless, taskbar and
// focus are checked as the X window properties a window manager acts on.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { setTimeout as sleep } from 'node:timers/promises';
import {
  launchApp,
  startXvfb,
  waitFor,
  bridge,
  desktopEntries,
  cleanup,
  windowApiLoaded,
} from './harness.js';

const providers = [
  { key: 'claude', title: 'CLAUDE', application: 'Claude', y: 30 },
  { key: 'codex', title: 'CODEX', application: 'Codex', y: 262 },
  { key: 'antigravity', title: 'ANTIGRAVITY', application: 'Antigravity', y: 494 },
];
// Where a press lands on the orb of a widget, relative to its window.
const ORB = { x: 120, y: 120 };

let xvfb, entries, app, driver, dashboard, slotX;
const widgets = new Map(); // provider key -> window handle

const x11 = (command, ...args) =>
  execFileSync(command, args, { env: { ...process.env, DISPLAY: xvfb.display }, encoding: 'utf8' });
const pointer = (...args) => x11('xdotool', ...args);

// The top-level X window with exactly this geometry.
function xWindowAt({ x, y, width, height }) {
  const tree = x11('xwininfo', '-root', '-children');
  const line = tree.split('\n').find((l) => l.includes(`  ${width}x${height}+${x}+${y}  `));
  assert.ok(line, `an X window ${width}x${height}+${x}+${y} in:\n${tree}`);
  return Number(/0x[0-9a-f]+/.exec(line)[0]);
}

async function labels() {
  await driver.switchTo().window(dashboard);
  return (await bridge(driver, 'window|get_all_windows')).ok.sort();
}

async function inWindow(handle, action) {
  await driver.switchTo().window(handle);
  return action();
}

const rectOf = (handle) => inWindow(handle, () => driver.manage().window().getRect());


// The pop-out button of the provider's orb, clicked as a user would.
async function popOut({ title }) {
  await driver.switchTo().window(dashboard);
  await driver.executeScript(
    `const orb = [...document.querySelectorAll('.spheres-grid .orb-wrapper')]
       .find((o) => o.querySelector('.orb-title')?.textContent === arguments[0]);
     orb.querySelector('.orb-popout-btn').click();`,
    title,
  );
}

async function popOutNew(provider) {
  const before = await driver.getAllWindowHandles();
  await popOut(provider);
  const handle = await waitFor(
    async () => (await driver.getAllWindowHandles()).find((h) => !before.includes(h)),
    { what: `the ${provider.key} widget's window` },
  );
  widgets.set(provider.key, handle);
  return handle;
}

async function closedByPopOut(provider) {
  const handle = widgets.get(provider.key);
  await popOut(provider);
  await waitFor(async () => !(await driver.getAllWindowHandles()).includes(handle), {
    what: `the ${provider.key} widget closed`,
  });
  widgets.delete(provider.key);
}

// Opens the widget's menu with a real secondary click and returns its items
// as { text, x, y } in screen coordinates, at their centres.
async function openMenu(key) {
  const handle = widgets.get(key);
  const rect = await rectOf(handle);
  pointer('mousemove', String(rect.x + ORB.x), String(rect.y + ORB.y), 'click', '3');
  const menu = await waitFor(
    () =>
      driver.executeScript(`const menu = document.querySelector('.widget-context-menu');
        return menu && { left: menu.style.left, top: menu.style.top, items: [...menu.querySelectorAll('button')]
          .map((b) => { const r = b.getBoundingClientRect(); return { text: b.textContent, x: r.x + r.width / 2, y: r.y + r.height / 2 }; }) };`),
    { what: `the ${key} widget's menu` },
  );
  return { ...menu, items: menu.items.map((i) => ({ ...i, x: rect.x + i.x, y: rect.y + i.y })) };
}

const click = ({ x, y }) => pointer('mousemove', String(Math.round(x)), String(Math.round(y)), 'click', '1');

before(async () => {
  xvfb = await startXvfb();
  entries = desktopEntries(providers.map((p) => p.application));
  app = await launchApp({ display: xvfb.display, env: entries.env, statusArea: true });
  driver = app.driver;
  dashboard = await driver.getWindowHandle();
  await waitFor(() => driver.executeScript('return document.querySelectorAll(".orb-popout-btn").length === 3'), {
    what: 'the dashboard orbs',
  });
  await windowApiLoaded(driver);
  const width = await driver.executeScript('return screen.availWidth || screen.width || 3440');
  slotX = Math.max(0, width - 240 - 166);
});
after(async () => {
  await app?.stop();
  if (entries) cleanup(entries.dir);
  xvfb?.stop();
});

test('each orb pops out its widget: its document, size and slot, on top, frameless, not focused', async () => {
  assert.equal(slotX, 1280 - 406);
  for (const provider of providers) {
    const handle = await popOutNew(provider);
    await driver.switchTo().window(handle);
    assert.equal(await driver.getCurrentUrl(), `quotasphere://localhost/widget.html?orb=${provider.key}`);
    await waitFor(() => driver.executeScript('return !!document.querySelector(".widget-container .orb-glass")'), {
      what: `the ${provider.key} widget's orb`,
    });
    assert.deepEqual(await driver.executeScript('return [innerWidth, innerHeight]'), [240, 300]);
    // Frameless: the window is exactly its content.
    const rect = { x: slotX, y: provider.y, width: 240, height: 300 };
    assert.deepEqual(await driver.manage().window().getRect(), rect);
    // Without a window manager the X focus follows the pointer, which rests on the
    // dashboard; a widget that asked for the focus would have taken it.
    assert.equal(await driver.executeScript('return document.hasFocus()'), false, 'the widget took no focus');
    assert.equal(await inWindow(dashboard, () => driver.executeScript('return document.hasFocus()')), true);
    assert.ok((await labels()).includes(`widget-${provider.key}`));

    const id = String(xWindowAt(rect));
    const props = x11('xprop', '-id', id, '_NET_WM_STATE', '_NET_WM_USER_TIME', '_MOTIF_WM_HINTS');
    assert.match(props, /_NET_WM_STATE\(ATOM\) = .*_NET_WM_STATE_ABOVE/);
    assert.match(props, /_NET_WM_STATE\(ATOM\) = .*_NET_WM_STATE_SKIP_TASKBAR/);
    assert.match(props, /_NET_WM_USER_TIME\(CARDINAL\) = 0$/m, 'mapped without asking for the focus');
    assert.match(props, /_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = 0x2, 0x0,/, 'no decorations');
    assert.match(x11('xwininfo', '-id', id), /Depth: 32/, 'a visual with alpha, for transparency');
  }
  assert.deepEqual(await labels(), ['main', 'widget-antigravity', 'widget-claude', 'widget-codex']);

  for (const { key } of providers) {
    await driver.switchTo().window(widgets.get(key));
    // The first tick replaces the start countdowns.
    const timer = 'return document.querySelector(".orb-timer").textContent';
    await waitFor(async () => (await driver.executeScript(timer)) !== '00:00:00', {
      what: `the ${key} widget's first tick`,
    });
  }
});

test('a dragged widget is closed by the next pop-out wherever it is, and the one after reopens it at its slot', async () => {
  const [claude] = providers;
  const handle = widgets.get('claude');
  const start = await rectOf(handle);
  const from = { x: start.x + ORB.x, y: start.y + ORB.y };
  pointer('mousemove', String(from.x), String(from.y), 'mousedown', '1');
  let following;
  try {
    // The drag begins once the page's request reaches the shell; move until the window follows.
    let step = 0;
    following = await waitFor(
      async () => {
        step += 1;
        pointer('mousemove', String(from.x - 4 * step), String(from.y + 3 * step));
        const rect = await rectOf(handle);
        return rect.x !== start.x && rect;
      },
      { what: 'the widget following the pointer' },
    );
    pointer('mousemove_relative', '--', '-150', '100');
  } finally {
    pointer('mouseup', '1');
  }
  const moved = await waitFor(
    async () => {
      const rect = await rectOf(handle);
      return rect.x <= following.x - 150 && rect.y >= following.y + 100 && rect;
    },
    { what: 'the widget moved with the pointer' },
  );
  assert.equal(moved.width, 240);

  await closedByPopOut(claude);
  assert.deepEqual(await labels(), ['main', 'widget-antigravity', 'widget-codex']);

  const reopened = await popOutNew(claude);
  assert.deepEqual(await rectOf(reopened), { x: slotX, y: claude.y, width: 240, height: 300 });
  assert.deepEqual(await labels(), ['main', 'widget-antigravity', 'widget-claude', 'widget-codex']);
});

test('a double-click on a widget starts its provider\'s desktop application once, and leaves the widget where it is', async () => {
  for (const { key, application, y } of providers) {
    // Without a window manager the first press's drag is emulated by GDK; on a
    // loaded machine it can take the second press, so a double-click that did not
    // register is made again, after long enough that a slow one has surely been counted.
    // More than one launch still fails the count below.
    for (let attempt = 1; entries.launches(application) === 0; attempt++) {
      pointer('mousemove', String(slotX + ORB.x), String(y + ORB.y), 'click', '--repeat', '2', '--delay', '80', '1');
      try {
        await waitFor(() => entries.launches(application) > 0, { what: `the "${application}" entry started`, timeout: 15000 });
      } catch (error) {
        if (attempt >= 3) throw error;
      }
    }
    // A move begun by the first press would carry the window along with the pointer.
    pointer('mousemove', String(slotX + ORB.x - 60), String(y + ORB.y + 40));
    assert.deepEqual(await rectOf(widgets.get(key)), { x: slotX, y, width: 240, height: 300 });
  }
  // The point: a stray second start is given the time to show up.
  await sleep(500);
  assert.deepEqual(
    providers.map((p) => entries.launches(p.application)),
    [1, 1, 1],
  );
});

test('"✕ Close widget" closes only its own widget', async () => {
  const menu = await openMenu('codex');
  // Opened at the pointer, kept 176 px from the right edge and 90 px from the bottom.
  assert.deepEqual([menu.left, menu.top], [`${240 - 170 - 6}px`, `${ORB.y}px`]);
  assert.deepEqual(menu.items.map((i) => i.text), ['⤢ Open dashboard', '✕ Close widget']);

  const codex = widgets.get('codex');
  click(menu.items[1]);
  await waitFor(async () => !(await driver.getAllWindowHandles()).includes(codex), { what: 'the codex widget closed' });
  widgets.delete('codex');
  assert.deepEqual(await labels(), ['main', 'widget-antigravity', 'widget-claude']);
  assert.deepEqual(new Set(await driver.getAllWindowHandles()), new Set([dashboard, ...widgets.values()]));
  assert.equal(await driver.executeScript('return document.visibilityState'), 'visible');
});

test('"⤢ Open dashboard" shows and focuses the hidden dashboard', async () => {
  await driver.switchTo().window(dashboard);
  assert.deepEqual(await bridge(driver, 'window|close'), { ok: null });
  await waitFor(async () => (await driver.executeScript('return document.visibilityState')) === 'hidden', {
    what: 'the dashboard hidden',
  });
  assert.equal(await driver.executeScript('return document.hasFocus()'), false);

  const menu = await openMenu('antigravity');
  click(menu.items[0]);

  await driver.switchTo().window(dashboard);
  await waitFor(
    () => driver.executeScript('return document.visibilityState === "visible" && document.hasFocus()'),
    { what: 'the dashboard shown and focused' },
  );
  // The X input focus is on the dashboard's top-level window (its frame holds the document).
  const focused = x11('xwininfo', '-id', x11('xdotool', 'getwindowfocus').trim());
  const [fx, fy, fw, fh] = ['Absolute upper-left X', 'Absolute upper-left Y', 'Width', 'Height'].map((field) =>
    Number(new RegExp(`${field}:\\s+(-?\\d+)`).exec(focused)[1]),
  );
  const main = await driver.manage().window().getRect();
  assert.ok(fx <= main.x && fy <= main.y && fx + fw >= main.x + main.width && fy + fh >= main.y + main.height, focused);

  // The menu closed; the widget stays.
  await driver.switchTo().window(widgets.get('antigravity'));
  await waitFor(() => driver.executeScript('return !document.querySelector(".widget-context-menu")'), {
    what: 'the menu closed',
  });
  assert.deepEqual(await labels(), ['main', 'widget-antigravity', 'widget-claude']);
});
