import { describe, expect, it, vi } from 'vitest';
import { installBridge, type Posted } from './bridge_support';
import { blurredCoverUrl, clearCoverCaches, coverUrl, hueOfPixels, resolveThumbnail } from '../src/lib/covers/covers';

const calls = (posted: Posted[], cmd: string) => posted.filter((p) => p.cmd === cmd).map((p) => p.args);

describe('cover addresses', () => {
  it.each([
    ['/covers/full/a b.jpg', 'asset://localhost/covers/full/a%20b.jpg'],
    ['/covers/full/r#1?x%.jpg', 'asset://localhost/covers/full/r%231%3Fx%25.jpg'],
    ['/covers/full/ジャケット.png', 'asset://localhost/covers/full/%E3%82%B8%E3%83%A3%E3%82%B1%E3%83%83%E3%83%88.png'],
    ['https://example.org/a.jpg', 'https://example.org/a.jpg'],
    ['data:image/png;base64,AAAA', 'data:image/png;base64,AAAA'],
    ['blob:xyz', 'blob:xyz'],
    ['/images/no-cd.png', '/images/no-cd.png']
  ])('full size of %s', async (path, expected) => {
    installBridge();
    expect(await coverUrl(path)).toBe(expected);
  });

  it('is nothing without a path', async () => {
    expect(await coverUrl(null)).toBeNull();
    expect(await coverUrl('', '2x')).toBeNull();
    expect(await blurredCoverUrl('https://x/y.jpg', 1, 20)).toBeNull();
  });

  it('asks a sized thumbnail once, and again when the answer was the full cover or a failure', async () => {
    clearCoverCaches();
    let ready = false;
    const { posted } = installBridge({
      resolve_cover_thumbnail: (args) => {
        if (args.path.includes('broken')) throw 'illisible';
        return ready ? args.path : args.path.replace('/2x/', '/full/');
      }
    });
    expect(await coverUrl('/c/full/a.jpg', '2x')).toBe('asset://localhost/c/full/a.jpg');
    ready = true;
    expect(await coverUrl('/c/full/a.jpg', '2x')).toBe('asset://localhost/c/2x/a.jpg');
    expect(await coverUrl('/c/full/a.jpg', '2x')).toBe('asset://localhost/c/2x/a.jpg');
    expect(calls(posted, 'resolve_cover_thumbnail')).toEqual([{ path: '/c/2x/a.jpg' }, { path: '/c/2x/a.jpg' }]);
    expect(await resolveThumbnail('/c/1x/broken.jpg', '/c/full/broken.jpg')).toBe('asset://localhost/c/full/broken.jpg');
    await resolveThumbnail('/c/1x/broken.jpg', '/c/full/broken.jpg');
    expect(calls(posted, 'resolve_cover_thumbnail').filter((a) => a.path.includes('broken'))).toHaveLength(2);
    expect(await coverUrl('C:\\covers\\full\\a.jpg', '1x')).toContain('1x');
  });

  it('caches blurred covers per path, saturation and blur; a failure gives nothing and is asked again', async () => {
    clearCoverCaches();
    let fail = true;
    const { posted } = installBridge({
      resolve_blurred_cover: (args) => {
        if (fail) throw 'pas encore';
        return `/cache/blur/${args.saturation}-${args.flou}.jpg`;
      }
    });
    expect(await blurredCoverUrl('/c/a.jpg', 1.2, 40)).toBeNull();
    fail = false;
    expect(await blurredCoverUrl('/c/a.jpg', 1.2, 40)).toBe('asset://localhost/cache/blur/1.2-40.jpg');
    await blurredCoverUrl('/c/a.jpg', 1.2, 40);
    await blurredCoverUrl('/c/a.jpg', 1, 40);
    expect(calls(posted, 'resolve_blurred_cover')).toHaveLength(3);
  });
});

describe('dominant hue', () => {
  const pixels = (rgb: [number, number, number], n = 32 * 32) => Array.from({ length: n }, () => [...rgb, 255]).flat();

  it.each([
    ['near white', [250, 250, 250], { hue: 0, saturation: 0 }],
    ['black', [0, 0, 0], { hue: 0, saturation: 0 }]
  ])('%s gives no tint', (_n, rgb, expected) => {
    expect(hueOfPixels(pixels(rgb as [number, number, number]))).toEqual(expected);
  });

  it('a grey cover is kept but has no saturation to speak of', () => {
    expect(hueOfPixels(pixels([128, 128, 128])).saturation).toBeLessThan(0.001);
  });

  it('finds the hue of a coloured cover with full saturation, and a weak one on a few pixels', () => {
    const red = hueOfPixels(pixels([220, 30, 30]));
    expect(red.hue).toBeGreaterThan(20);
    expect(red.hue).toBeLessThan(35);
    expect(red.saturation).toBe(1);
    const blue = hueOfPixels(pixels([30, 60, 220]));
    expect(blue.hue).toBeGreaterThan(250);
    expect(blue.hue).toBeLessThan(275);
    const mostlyGrey = hueOfPixels([...pixels([128, 128, 128], 1020), ...pixels([220, 30, 30], 4)]);
    expect(mostlyGrey.saturation).toBeGreaterThan(0);
    expect(mostlyGrey.saturation).toBeLessThan(red.saturation);
  });
});
