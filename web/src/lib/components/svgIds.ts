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
