// Random helpers of the client: version 4 UUIDs and the Fisher–Yates shuffle.
// The web view's custom scheme is not always a secure context, so
// crypto.randomUUID may be missing; getRandomValues always exists.
export function uuid4(): string {
  const c = globalThis.crypto;
  if (typeof c?.randomUUID === 'function') {
    try {
      return c.randomUUID();
    } catch {
      /* not a secure context: build it below */
    }
  }
  const b = new Uint8Array(16);
  c.getRandomValues(b);
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = [...b].map((x) => x.toString(16).padStart(2, '0')).join('');
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

/** A random whole number from 0 to max inclusive. */
export type RandomIndex = (max: number) => number;
export const randomIndex: RandomIndex = (max) => Math.floor(Math.random() * (max + 1));

/** Shuffles in place, from the last element down, each swap uniform among 0..i. */
export function fisherYates<T>(list: T[], random: RandomIndex = randomIndex): T[] {
  for (let i = list.length - 1; i > 0; i--) {
    const j = random(i);
    [list[i], list[j]] = [list[j], list[i]];
  }
  return list;
}
