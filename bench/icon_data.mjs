// Size of the icon data the interface carries: the glyph table the build cuts
// from the bundled Iconify sets, raw and Brotli-compressed as the asset
// table stores it, against the whole sets it was cut from.
//   node bench/icon_data.mjs
import { brotliCompressSync, constants } from 'node:zlib';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { scanIconNames, iconData } from '../web/tools/icons.js';

const web = fileURLToPath(new URL('../web/', import.meta.url));
const require = createRequire(web);
const brotli = (text) =>
  brotliCompressSync(Buffer.from(text), { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;

const names = scanIconNames(web + 'src');
const table = JSON.stringify(Object.fromEntries(names.map((n) => [n, iconData(n)])));
const whole = readFileSync(require.resolve('@iconify-json/lucide/icons.json'), 'utf8');
console.log(`icon glyphs used: ${names.length}`);
console.log(`icon data: ${table.length} bytes, ${(brotli(table) / 1000).toFixed(1)} KB brotli (target: <= 150 KB)`);
console.log(
  `reference (the whole lucide set): ${(brotli(whole) / 1000).toFixed(1)} KB brotli, ratio ${(brotli(table) / brotli(whole)).toFixed(3)}`
);
