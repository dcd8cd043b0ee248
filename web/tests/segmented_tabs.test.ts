import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import SegmentedTabs from '../src/lib/components/toolbar/SegmentedTabs.svelte';

describe('segmented tabs', () => {
  afterEach(() => vi.restoreAllMocks());

  it('places its highlight once instead of measuring in a loop', () => {
    let reads = 0;
    const width = vi.spyOn(HTMLElement.prototype, 'offsetWidth', 'get').mockImplementation(() => (reads++, 40));
    const target = document.createElement('div');
    document.body.append(target);
    const props = { value: 'b', options: [{ value: 'a', label: 'A' }, { value: 'b', label: 'B' }] };
    const tabs = mount(SegmentedTabs, { target, props });
    flushSync();
    expect(target.querySelector('.surlignage')).not.toBeNull();
    expect(reads).toBeLessThanOrEqual(2);
    unmount(tabs);
    target.remove();
    width.mockRestore();
  });
});
