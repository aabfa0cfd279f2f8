// The X display the application runs on: Xvfb, the pointer, and captures of
// the screen or of a document, saved under artifacts/.
import { spawn, execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { endsWithThisFile, repoRoot, waitFor } from './harness-common.js';
import { readImage } from './harness-pixels.js';

/** The virtual screen every test runs on. */
export const SCREEN = { width: 1280, height: 800 };

export const artifacts = join(repoRoot, 'tests/e2e/artifacts');
mkdirSync(artifacts, { recursive: true });

export async function startXvfb() {
  // -noreset: a server left without clients (between two starts of the application) would reset
  // and put the pointer back in the middle of the screen, on the window that shows next.
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-noreset', '-screen', '0', `${SCREEN.width}x${SCREEN.height}x24`, '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  const display = await new Promise((done, reject) => {
    let text = '';
    xvfb.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) done(`:${text.trim()}`);
    });
    xvfb.once('exit', (code) => reject(new Error(`Xvfb exited with ${code}`)));
  });
  const forget = endsWithThisFile(() => xvfb.kill('SIGKILL'));
  return {
    display,
    stop: () => {
      forget();
      xvfb.kill('SIGKILL');
    },
  };
}

// A real pointer click on the X display, where a user would click.
export function clickAt(display, x, y) {
  execFileSync('xdotool', ['mousemove', String(Math.round(x)), String(Math.round(y)), 'click', '1'], {
    env: { ...process.env, DISPLAY: display },
  });
}

/**
 * The real pointer into the document of `driver` at `inside`, then out to `outside` once the
 * page has seen it: without a window manager the focus follows it, so the window is left
 * unfocused.
 */
export async function pointerThrough(display, driver, inside, outside) {
  const moveTo = ({ x, y }) =>
    execFileSync('xdotool', ['mousemove', String(Math.round(x)), String(Math.round(y))], { env: { ...process.env, DISPLAY: display } });
  moveTo(inside);
  await waitFor(() => driver.executeScript('return document.querySelector(":hover") !== null'), { what: 'the pointer seen inside' });
  moveTo(outside);
}

export async function screenshot(driver, name) {
  const png = await driver.takeScreenshot();
  const file = join(artifacts, `${name}.png`);
  writeFileSync(file, Buffer.from(png, 'base64'));
  return file;
}

// The screen as a user sees it, window decorations included (the driver's own
// screenshot holds the document only), saved under artifacts/.
export function screenCapture(display, name, { x = 0, y = 0, width = SCREEN.width, height = SCREEN.height } = {}) {
  const file = join(artifacts, `${name}.png`);
  execFileSync('import', ['-window', 'root', '-crop', `${width}x${height}+${x}+${y}`, '+repage', `png24:${file}`], {
    env: { ...process.env, DISPLAY: display },
  });
  return readImage(file);
}
