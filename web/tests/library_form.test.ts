import { describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { installBridge, type Native } from './bridge_support';

const T = { timeout: 30_000 };

async function fresh(native: Native) {
  vi.resetModules();
  const { posted } = installBridge(native);
  const [library, form] = await Promise.all([import('../src/lib/stores/library'), import('../src/lib/library/libraryForm')]);
  return { posted, ...library, ...form };
}

describe('library form', () => {
  it('creates with the trimmed name and description, and renames only a changed name', T, async () => {
    const m = await fresh(({ cmd, args }) => (cmd === 'create_library' ? { id: 7, name: args.payload.name, total_tracks: 0 } : null));
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const created = await m.submitLibraryForm(m.libraryStore, { profilId: 1, name: '  Jazz  ', description: '  ' });
    expect(created).toEqual({ ok: true, library: { id: 7, name: 'Jazz', total_tracks: 0 } });
    expect(get(m.libraryStore).libraries.map((l) => l.id)).toEqual([7]);
    const library = { id: 7, name: 'Jazz' } as any;
    await m.submitLibraryForm(m.libraryStore, { library, profilId: 1, name: ' Jazz ' });
    await m.submitLibraryForm(m.libraryStore, { library, profilId: 1, name: 'Blues' });
    const sent = m.posted.filter((p) => p.cmd !== 'log').map((p) => [p.cmd, p.args]);
    expect(sent).toEqual([
      ['create_library', { payload: { profil_id: 1, name: 'Jazz', description: null } }],
      ['rename_library', { libraryId: 7, name: 'Blues' }]
    ]);
  });

  it.each([
    ['a blank name', { profilId: 1, name: '   ' }, null, 'forms.name_required'],
    ['no profile', { profilId: null, name: 'Rock' }, null, 'forms.no_profil'],
    ['a taken name', { profilId: 1, name: 'Rock' }, 'UNIQUE constraint failed: library.name', 'popins.library_name_taken'],
    ['a duplicate', { profilId: 1, name: 'Rock' }, 'duplicate library name', 'popins.library_name_taken'],
    ['another failure', { profilId: 1, name: 'Rock' }, 'disk I/O error', 'forms.error_retry']
  ])('shows the right message for %s', T, async (_what, input, failure, key) => {
    const m = await fresh(({ cmd }) => {
      if (cmd === 'create_library' && failure) throw new Error(failure);
      return null;
    });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(await m.submitLibraryForm(m.libraryStore, input as any)).toEqual({ ok: false, error: key });
    if (!failure) expect(m.posted.filter((p) => p.cmd === 'create_library')).toEqual([]);
    expect(get(m.libraryStore).libraries).toEqual([]);
  });
});
