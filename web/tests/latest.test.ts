import { describe, expect, it } from 'vitest';
import { latestOnly } from '../src/lib/stores/latest';

describe('latestOnly', () => {
  it('keeps only the answer of the latest request when answers arrive out of order', async () => {
    const requests = latestOnly();
    const shown: string[] = [];
    const release: Array<() => void> = [];
    const load = async (value: string) => {
      const mine = requests.next();
      await new Promise<void>((resolve) => release.push(resolve));
      if (requests.current(mine)) shown.push(value);
    };
    const first = load('ancien');
    const second = load('récent');
    release[1]();
    await second;
    release[0]();
    await first;
    expect(shown).toEqual(['récent']);
  });

  it('lets follow-up work join the latest request, and cancel drops every request so far', () => {
    const requests = latestOnly();
    const mine = requests.next();
    const joined = requests.last();
    expect([joined, requests.current(joined)]).toEqual([mine, true]);
    requests.cancel();
    expect([requests.current(mine), requests.current(requests.last())]).toEqual([false, true]);
    const after = requests.next();
    expect(requests.current(after)).toBe(true);
  });
});
