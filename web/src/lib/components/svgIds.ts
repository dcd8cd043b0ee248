import icons from 'virtual:icons';

// Glyphs that define ids of their own (the flags' round masks) would share
// them between every copy on the page, and a copy could then draw through a
// hidden copy's mask. Each drawing gets its own suffix.
let drawn = 0;

/** `body` with each id it defines, and each reference to one, made unique to this drawing. */
export function uniqueIds(body: string): string {
  if (!body.includes('id="')) return body;
  const suffix = `-${++drawn}`;
  const ids = new Set([...body.matchAll(/\bid="([^"]+)"/g)].map((m) => m[1]));
  let out = body;
  for (const id of ids) {
    const escaped = id.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
    out = out
      .replace(new RegExp(`\\bid="${escaped}"`, 'g'), `id="${id}${suffix}"`)
      .replace(new RegExp(`url\\(#${escaped}\\)`, 'g'), `url(#${id}${suffix})`)
      .replace(new RegExp(`href="#${escaped}"`, 'g'), `href="#${id}${suffix}"`);
  }
  return out;
}

const masks = new Map<string, string>();

/**
 * The glyph `icon` as a CSS image (`url("data:…")`), for an element that
 * paints its `currentColor` through it as a mask: an icon drawn so is one
 * plain element, with no SVG of its own to parse and lay out, which counts on
 * a table that shows a few on every row. Only for one-colour glyphs;
 * `filled` paints the shapes' insides too (a filled star beside its outline).
 */
export function glyphMask(icon: string, filled = false): string {
  const key = filled ? `${icon}#plein` : icon;
  let out = masks.get(key);
  if (out) return out;
  const glyph = icons[icon];
  if (!glyph) return 'none';
  // A mask keeps the alpha only: the glyph is drawn black, whatever its colour.
  let body = glyph.body.replace(/currentColor/g, '#000');
  if (filled) body = body.replace(/fill="none"/g, 'fill="#000"');
  const svg = `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${glyph.width} ${glyph.height}">${body}</svg>`;
  out = `url("data:image/svg+xml,${encodeURIComponent(svg)}")`;
  masks.set(key, out);
  return out;
}
