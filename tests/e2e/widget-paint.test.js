// What the windows leave on the screen as their documents change: where a document stops
// painting something, the screen must show again what was there before. Read from the screen
// itself (the X server's picture), since a document's own rendering can be right while its
// window is not.
//
// No compositor runs under Xvfb, so a transparent window's see-through pixels show as black.
//
// Without a GPU render node WebKitGTK 2.50 draws each update of a page painted without
// compositing over the window's previous picture (source-over), so a see-through page painted
// that way would keep what it stops painting: where a compositor shows the desktop through a
// widget the shell composites it, and where none does (as here) the page is painted on opaque
// black, which these cases check.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { launchApp, startXvfb, waitFor, startUsageServer, replayFile, calmFigures, screenCapture, windowApiLoaded } from './harness.js';


// Places where nothing of the documents moves, in window coordinates: the widget's empty top
// strip, above its orb, and the dashboard's header right of its title. Each has a band where
// the cases paint and a marker beside it.
const WIDGET = { band: { x: 40, y: 2, width: 128, height: 16 }, marker: { x: 200, y: 2, width: 16, height: 16 } };
const DASHBOARD = { band: { x: 300, y: 16, width: 128, height: 16 }, marker: { x: 460, y: 16, width: 16, height: 16 } };
// Two pictures of a pixel differ when a channel differs by more than this.
const DIFFERENT = 48;
// The marker's colours, one after the other: opaque, so any way of drawing shows each.
const MARKS = [[255, 0, 0], [0, 255, 0], [0, 0, 255]];

let xvfb, server, app, driver, dashboard, widget, marks = 0;

const x11 = (...args) => execFileSync('xdotool', args, { env: { ...process.env, DISPLAY: xvfb.display } });
const pointerTo = (x, y) => x11('mousemove', String(x), String(y));

// A rectangle of the current window as the screen shows it now.
async function capture(area, name) {
  const rect = await driver.manage().window().getRect();
  const { width, height } = area;
  return screenCapture(xvfb.display, name, { x: rect.x + area.x, y: rect.y + area.y, width, height });
}

const differs = (p, q) => [0, 1, 2].some((c) => Math.abs(p[c] - q[c]) > DIFFERENT);

function differingPixels(a, b) {
  let count = 0;
  for (let y = 0; y < a.height; y++)
    for (let x = 0; x < a.width; x++) if (differs(a.pixel(x, y), b.pixel(x, y))) count++;
  return count;
}

// Runs a script in the current window's document and resolves once it has been painted twice over.
const inDocument = (script) =>
  driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
    ${script}
    requestAnimationFrame(() => requestAnimationFrame(() => done()));`);

const box = (id, area, style) => `{
  const box = document.getElementById('${id}') ?? document.body.appendChild(document.createElement('div'));
  box.id = '${id}';
  box.style.cssText = 'position:fixed;z-index:99;left:${area.x}px;top:${area.y}px;height:${area.height}px;${style}'; }`;

// Gives the marker its next colour and waits until the screen shows it: the screen then holds
// every change the document made before, whatever it leaves there.
async function screenCaughtUp(place, name) {
  const colour = MARKS[marks++ % MARKS.length];
  await inDocument(box('paint-marker', place.marker, `width:${place.marker.width}px;background:rgb(${colour})`));
  await waitFor(async () => !differs((await capture(place.marker, `${name}-marker`)).pixel(8, 8), colour), {
    what: `${name}: the marker's new colour on the screen`,
  });
}

// Each case paints something over the band, then changes it so that nothing of it is left.
const cases = (band) => [
  {
    name: 'a block that goes',
    paint: box('paint-probe', band, `width:${band.width}px;background:#fff`),
    change: `document.getElementById('paint-probe').remove();`,
  },
  {
    name: 'a text that is cleared',
    paint:
      box('paint-probe', band, 'overflow:hidden;font:bold 16px/16px monospace;color:#fff;background:#fff;white-space:nowrap') +
      `document.getElementById('paint-probe').textContent = '00:00:00:00:00';`,
    change: `document.getElementById('paint-probe').textContent = '';`,
  },
  {
    name: 'a block that turns see-through',
    paint: box('paint-probe', band, `width:${band.width}px;background:#fff`),
    change: `document.getElementById('paint-probe').style.background = 'transparent';`,
  },
];

// Paints and changes each case over the band of the current window, and checks the screen
// shows the band as it was before once it has caught up with the change.
async function leavesNoTrace(t, label, place) {
  await screenCaughtUp(place, `${label}-start`);
  const before = await capture(place.band, `${label}-paint-before`);
  for (const [index, c] of cases(place.band).entries()) {
    await t.test(c.name, async () => {
      await inDocument(c.paint);
      const area = place.band.width * place.band.height;
      await waitFor(async () => differingPixels(before, await capture(place.band, `${label}-paint-${index}-shown`)) > area / 2, {
        what: `${c.name}: the band painted on the screen`,
      });
      await inDocument(c.change);
      await screenCaughtUp(place, `${label}-paint-${index}`);
      const left = differingPixels(before, await capture(place.band, `${label}-paint-${index}-after`));
      await inDocument(`document.getElementById('paint-probe')?.remove();`);
      assert.equal(left, 0, `${label}, ${c.name}: ${left} of ${area} pixels still show it`);
    });
  }
}

before(async () => {
  xvfb = await startXvfb();
  pointerTo(0, 799);
  server = await startUsageServer(['--replay', replayFile([{ data: calmFigures() }])]);
  app = await launchApp({ display: xvfb.display });
  driver = app.driver;
  dashboard = await driver.getWindowHandle();
  await waitFor(() => driver.executeScript('return document.querySelectorAll(".orb-popout-btn").length === 3'), {
    what: 'the dashboard orbs',
  });
  await windowApiLoaded(driver);
  const handles = await driver.getAllWindowHandles();
  await driver.executeScript(`document.querySelector('.orb-popout-btn').click()`);
  widget = await waitFor(async () => (await driver.getAllWindowHandles()).find((h) => !handles.includes(h)), {
    what: "Claude's widget",
  });
  await driver.switchTo().window(widget);
  await waitFor(() => driver.executeScript(`return !!document.querySelector('.widget-container .orb-glass')`), {
    what: "the widget's orb",
  });
});

after(async () => {
  await app?.stop();
  await server?.stop();
  xvfb?.stop();
});

test('where a transparent widget stops painting, the desktop shows again', async (t) => {
  await driver.switchTo().window(widget);
  const empty = await capture(WIDGET.band, 'widget-band');
  assert.equal(differingPixels(empty, { ...empty, pixel: () => [0, 0, 0] }), 0, 'the band shows the desktop: black');
  await leavesNoTrace(t, 'widget', WIDGET);
});

test("the widget's menu, opened and closed with the real pointer, leaves nothing on the screen", async () => {
  await driver.switchTo().window(widget);
  const rect = await driver.manage().window().getRect();
  // The menu opens at the pointer, kept inside the window: here over the captions and the
  // empty strip below them, clear of the orb.
  const band = { x: 20, y: 210, width: 170, height: 84 };
  await screenCaughtUp(WIDGET, 'widget-menu-start');
  const before = await capture(band, 'widget-menu-before');
  pointerTo(rect.x + 20, rect.y + 280);
  x11('click', '3');
  await waitFor(
    // Dark on dark: its words are what stands out.
    async () => differingPixels(before, await capture(band, 'widget-menu-shown')) > 300,
    { what: 'the menu on the screen' },
  );
  // A press outside the menu closes it.
  pointerTo(rect.x + 220, rect.y + 40);
  x11('click', '1');
  await waitFor(() => driver.executeScript(`return !document.querySelector('.widget-context-menu')`), {
    what: 'the menu closed',
  });
  pointerTo(0, 799);
  await screenCaughtUp(WIDGET, 'widget-menu');
  const left = differingPixels(before, await capture(band, 'widget-menu-after'));
  assert.equal(left, 0, `${left} of ${band.width * band.height} pixels still show the menu`);
});

test('where the dashboard stops painting over its plate, the plate shows again', async (t) => {
  await driver.switchTo().window(dashboard);
  await leavesNoTrace(t, 'dashboard', DASHBOARD);
});
