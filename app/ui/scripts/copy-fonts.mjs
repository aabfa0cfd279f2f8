// Copies the three JetBrains Mono faces from the npm package into public/fonts,
// so the build ships them as our own files and nothing is fetched at run time.
import { copyFileSync, mkdirSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const require = createRequire(import.meta.url);
const source = join(dirname(require.resolve('@fontsource/jetbrains-mono/package.json')), 'files');
const target = join(dirname(fileURLToPath(import.meta.url)), '..', 'public', 'fonts');

mkdirSync(target, { recursive: true });
for (const weight of [400, 500, 700]) {
  copyFileSync(
    join(source, `jetbrains-mono-latin-${weight}-normal.woff2`),
    join(target, `jetbrains-mono-${weight}.woff2`),
  );
}
