import { describe, expect, it } from 'vitest';
import { clockText, importStatus, secondsLeft } from '../src/lib/library/importScreen';

const base = { active: true, phase: 'importing' as const, stopping: false, percent: 40, current: 40, total: 100, elapsedMs: 20_000 };

describe('import progress screen', () => {
  it.each([
    [{ ...base, stopping: true }, 'folders_popin.stopping'],
    [{ ...base, phase: 'listing' as const, percent: 0 }, 'system.task_listing'],
    [base, 'system.importing'],
    [{ ...base, percent: 100 }, 'system.importing_done'],
    [{ ...base, active: false, percent: 0 }, 'system.preparing']
  ])('status %#', (p, key) => expect(importStatus(p)).toBe(key));

  it('estimates the time left from the pace so far, and not before the first file', () => {
    expect(secondsLeft(base)).toBe(30);
    expect(secondsLeft({ ...base, current: 0 })).toBeNull();
    expect(secondsLeft({ ...base, elapsedMs: 0 })).toBeNull();
    expect(secondsLeft({ ...base, active: false })).toBeNull();
    expect(secondsLeft({ ...base, current: 99, elapsedMs: 99_000 })).toBe(1);
    expect([clockText(0), clockText(65), clockText(600)]).toEqual(['0:00', '1:05', '10:00']);
  });
});
