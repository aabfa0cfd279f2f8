// Pixels of image files, for checks on what a screen capture shows.
import { execFileSync } from 'node:child_process';

// Pixels of an image file as RGBA, through ImageMagick.
export function readImage(file) {
  const pam = execFileSync('/usr/bin/convert', [file, '-depth', '8', '-alpha', 'on', 'pam:-'], { maxBuffer: 64 << 20 });
  const headerEnd = pam.indexOf('ENDHDR\n') + 'ENDHDR\n'.length;
  const header = pam.subarray(0, headerEnd).toString('latin1');
  const width = Number(/WIDTH (\d+)/.exec(header)[1]);
  const height = Number(/HEIGHT (\d+)/.exec(header)[1]);
  const rgba = pam.subarray(headerEnd);
  return {
    file,
    width,
    height,
    pixel: (x, y) => [...rgba.subarray((y * width + x) * 4, (y * width + x) * 4 + 4)],
  };
}
