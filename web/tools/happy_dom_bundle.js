// happy-dom in one file, for the component tests. Each test file starts in a
// fresh worker, which imported happy-dom's 600 modules one by one: about
// 0.55 s a file, a third of the suite's processor time. Bundled once per
// installed version, it loads in about 0.1 s.
import { existsSync, mkdirSync, readFileSync, renameSync, rmSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const require = createRequire(import.meta.url);
const web = dirname(dirname(fileURLToPath(import.meta.url)));

/** The bundle's path, built first when this version of happy-dom has none. */
export async function happyDomBundle() {
  const packageFile = require.resolve('happy-dom/package.json');
  const { version } = JSON.parse(readFileSync(packageFile, 'utf8'));
  const file = join(web, 'node_modules', '.cache', 'tavrelo', `happy-dom-${version}.mjs`);
  if (existsSync(file)) return file;
  mkdirSync(dirname(file), { recursive: true });
  // Two runs at once each write their own file and the rename is atomic.
  const partial = `${file}.${process.pid}.partial`;
  const { build } = await import('rolldown');
  try {
    await build({
      input: join(dirname(packageFile), 'lib', 'index.js'),
      platform: 'node',
      logLevel: 'silent',
      output: { file: partial, format: 'esm' }
    });
    renameSync(partial, file);
  } finally {
    rmSync(partial, { force: true });
  }
  return file;
}
