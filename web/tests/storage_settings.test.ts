// The storage page: folder codes against the shell's own table, the job loops
// and their toasts, export and import with the preview, and the typed word.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { get } from 'svelte/store';
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { installBridge } from './bridge_support';
import { someImportSummary } from './records';
import type { ImportSummary } from '../src/lib/generated/commands';

// A first mount of a whole page takes seconds on a loaded machine.
vi.mock('$app/navigation', () => ({ goto: vi.fn() }));
vi.mock('$app/state', () => ({ page: { url: new URL('http://x/settings/storage') } }));

const { BASE_DIRECTORY } = await import('../src/lib/shell/directories');
const storage = await import('../src/lib/settings/storage');
const { toasts } = await import('../src/lib/stores/api');
const { t } = await import('../src/lib/stores/i18n');
const { default: TypedConfirmDialog } = await import('../src/lib/settings/storage/TypedConfirmDialog.svelte');
const { default: ImportPreviewDialog } = await import('../src/lib/settings/storage/ImportPreviewDialog.svelte');
const { default: StoragePage } = await import('../src/routes/settings/storage/+page.svelte');

const lastToast = () => get(toasts).at(-1);
const settle = () => new Promise((r) => setTimeout(r, 0));

describe('folder codes', () => {
  it('are the shell’s own numbers, one for one', () => {
    const source = readFileSync(resolve(process.cwd(), '../src/shell/plugins/path_plugin.cpp'), 'utf8');
    const table = source.slice(source.indexOf('base_directory('), source.indexOf('default:'));
    const shell = Object.fromEntries([...table.matchAll(/case (\d+):.*?\/\/ (\w+)/gs)].map((m) => [m[2], Number(m[1])]));
    expect(Object.keys(shell).length).toBe(23);
    expect(BASE_DIRECTORY).toEqual(shell);
  });
});

describe('library jobs', () => {
  it('a rescan cancelled during the second library does not start the third', async () => {
    const { posted, dispatch } = installBridge(({ cmd, args }) => {
      if (cmd === 'rescan_library' && args.libraryId === 2) dispatch([['rescan-complete', { cancelled: true }]]);
      return null;
    });
    await storage.rescanAll([1, 2, 3]);
    expect(posted.filter((p) => p.cmd === 'rescan_library').map((p) => p.args.libraryId)).toEqual([1, 2]);
  });

  it.each([
    ['cancelled in the first of three', [{ found: 4, errors: 1, cancelled: true }], 'info', 'Récupération arrêtée : 4 trouvées · 1 à réessayer plus tard', 1],
    ['all three done', [{ found: 1, errors: 0, cancelled: false }, { found: 2, errors: 0, cancelled: false }, { found: 3, errors: 0, cancelled: false }], 'success', '6 pochettes récupérées', 3]
  ])('covers %s', async (_, answers, type, message, calls) => {
    let i = 0;
    const { posted } = installBridge({ fetch_all_album_covers: () => answers[i++] });
    await storage.fetchAllAlbumCovers([7, 8, 9]);
    expect(posted.filter((p) => p.cmd === 'fetch_all_album_covers').length).toBe(calls);
    expect(lastToast()).toMatchObject({ type, title: 'Récupérer les pochettes', message });
  });

  it('a portrait fetch already running gives the information toast, other failures the error toast', async () => {
    installBridge({
      fetch_all_artist_images: () => {
        throw 'deja_en_cours';
      }
    });
    await storage.fetchAllArtistImages(true);
    expect(lastToast()).toMatchObject({ type: 'info', message: 'Une récupération est déjà en cours' });
    installBridge({
      fetch_all_artist_images: () => {
        throw 'Deezer injoignable';
      }
    });
    await storage.fetchAllArtistImages(true);
    expect(lastToast()).toMatchObject({ type: 'error', title: 'Erreur', message: 'Deezer injoignable' });
  });

  it.each([
    [{ supprimes: 0, alleges: 0, liberes: 0 }, 'Rien à nettoyer'],
    [{ supprimes: 1200, alleges: 3, liberes: 1536 }, `${new Intl.NumberFormat('fr').format(1200)} fichiers supprimés · 3 allégés · 1,5 Ko libérés`],
    [{ supprimes: 1, alleges: 1, liberes: 1536 }, '1 fichier supprimé · 1 allégé · 1,5 Ko libérés']
  ])('cleaning %j reads %j', (answer, text) => expect(storage.cleanNotice(get(t), answer, 'fr')).toBe(text));

  it.each([
    [{ links_created: 0, main_artist_fixed: 0, tracks_multi: 5 }, 'Tout était déjà en place, rien à reprendre'],
    [{ links_created: 0, main_artist_fixed: 2, tracks_multi: 5, artists_created: 1 }, '0 liaisons sur 5 morceaux multi-artistes, 1 fiche ajoutée, 2 artistes corrigés'],
    [{ links_created: 1, main_artist_fixed: 1, tracks_multi: 1, artists_created: 0 }, '1 liaison sur 1 morceau multi-artistes, 0 fiches ajoutées, 1 artiste corrigé']
  ])('repair %j reads %j', (answer, text) => expect(storage.repairNotice(get(t), answer)).toBe(text));
});

describe('export', () => {
  it('names the file with the UTC date', () => {
    expect(storage.exportFileName(new Date('2026-12-31T23:30:00-02:00'))).toBe('tavrelo-2027-01-01.json');
  });

  it('writes each count with its singular or plural', () => {
    expect(storage.exportNotice(get(t), { settings: 1, playlists: 2, tracks: 1, liked: 0 })).toBe('1 réglage, 2 playlists (1 morceau), 0 titres aimés');
  });

  it('asks where to save, then exports there; a failure is an error toast', async () => {
    const { posted } = installBridge(({ cmd }) => {
      if (cmd === 'plugin:dialog|save') return '/tmp/out.json';
      if (cmd === 'export_settings_and_playlists') throw 'disque plein';
      return null;
    });
    await storage.exportBackup();
    const save = posted.find((p) => p.cmd === 'plugin:dialog|save')!;
    expect(save.args.options.defaultPath).toMatch(/^tavrelo-\d{4}-\d\d-\d\d\.json$/);
    expect(save.args.options.filters).toEqual([{ name: 'Export Tavrelo', extensions: ['json'] }]);
    expect(posted.find((p) => p.cmd === 'export_settings_and_playlists')!.args).toEqual({ path: '/tmp/out.json' });
    expect(lastToast()).toMatchObject({ type: 'error', title: 'Export impossible', message: 'disque plein' });
  });

  it('a file that is not an export is refused with the back end’s text and opens no preview', async () => {
    installBridge(({ cmd }) => {
      if (cmd === 'plugin:dialog|open') return '/tmp/photo.jpg';
      if (cmd === 'preview_import') throw "ce fichier n'est pas un export Tavrelo";
      return null;
    });
    expect(await storage.chooseImport()).toBeNull();
    expect(lastToast()).toMatchObject({ type: 'error', title: 'Fichier refusé', message: "ce fichier n'est pas un export Tavrelo" });
  });
});

describe('import preview', () => {
  let host: HTMLElement;
  let component: Record<string, unknown> | null;
  const report = (over: Partial<ImportSummary> = {}) =>
    storage.readReport({
      app_version: '0.4.3', exported_at: 'pas une date', settings: 12, settings_skipped: 0, profils_created: 0, playlists_created: 2,
      playlists_replaced: 0, playlists_skipped: 1, liked: 5, tracks_matched_by_path: 30, tracks_matched_by_tags: 0, tracks_missing: 0,
      missing_samples: [], ...over
    });
  beforeEach(() => {
    host = document.createElement('div');
    document.body.append(host);
  });
  afterEach(() => {
    if (component) unmount(component);
    host.remove();
  });

  it('all matched by path: no tags line, no missing box; replace ticked is sent and the import is a success', async () => {
    const { posted } = installBridge({
      get_all_settings: () => ({ language: 'fr' }),
      import_settings_and_playlists: () => someImportSummary({ playlists_created: 1, playlists_replaced: 1, tracks_matched_by_path: 30 })
    });
    const onclose = vi.fn();
    component = mount(ImportPreviewDialog, { target: host, props: { path: '/tmp/e.json', report: report(), onclose } });
    flushSync();
    expect(host.textContent).toContain('Export de la version 0.4.3, du pas une date');
    expect(host.querySelector('[data-import-matched]')?.textContent).toContain('30');
    expect(host.querySelector('[data-import-by-tags]')).toBeNull();
    expect(host.querySelector('[data-import-missing]')).toBeNull();
    host.querySelector<HTMLButtonElement>('[data-import-replace]')!.click();
    flushSync();
    host.querySelector<HTMLButtonElement>('[data-import-confirm]')!.click();
    await vi.waitFor(() => expect(onclose).toHaveBeenCalled());
    expect(posted.find((p) => p.cmd === 'import_settings_and_playlists')!.args).toEqual({
      path: '/tmp/e.json', options: { settings: true, playlists: true, liked: true, replace_existing: true }
    });
    expect(posted.some((p) => p.cmd === 'get_all_settings')).toBe(true);
    expect(lastToast()).toMatchObject({ type: 'success', title: 'Import terminé', message: '2 playlists, 30 morceaux retrouvés' });
  });

  it('missing tracks show their box and make the toast informational; a failure keeps the dialog open', async () => {
    let fail = true;
    installBridge({
      get_all_settings: () => ({ language: 'fr' }),
      import_settings_and_playlists: () => {
        if (fail) throw 'base verrouillée';
        return someImportSummary({ playlists_created: 1, tracks_matched_by_path: 2, tracks_matched_by_tags: 1, tracks_missing: 1 });
      }
    });
    const onclose = vi.fn();
    component = mount(ImportPreviewDialog, {
      target: host,
      props: { path: '/tmp/e.json', report: report({ tracks_matched_by_tags: 3, tracks_missing: 1, missing_samples: ['/old/a.flac'] }), onclose }
    });
    flushSync();
    expect(host.querySelector('[data-import-by-tags]')?.textContent).toContain('3');
    expect(host.querySelector('[data-import-missing]')?.textContent).toContain('1 morceau introuvable');
    expect(host.querySelector('[data-import-missing] [title="/old/a.flac"]')).not.toBeNull();
    host.querySelector<HTMLButtonElement>('[data-import-confirm]')!.click();
    await vi.waitFor(() => expect(lastToast()).toMatchObject({ type: 'error', title: 'Import impossible', message: 'base verrouillée' }));
    expect(onclose).not.toHaveBeenCalled();
    fail = false;
    host.querySelector<HTMLButtonElement>('[data-import-confirm]')!.click();
    await vi.waitFor(() => expect(onclose).toHaveBeenCalled());
    expect(lastToast()).toMatchObject({ type: 'info', message: '1 playlist, 3 morceaux retrouvés, 1 introuvable' });
  });
});

describe('typed confirmation', () => {
  let host: HTMLElement;
  let component: Record<string, unknown>;
  afterEach(() => {
    unmount(component);
    host.remove();
  });

  it('enables the button only for the exact word; a failing action leaves the dialog open', async () => {
    installBridge();
    host = document.createElement('div');
    document.body.append(host);
    let attempts = 0;
    const onconfirm = vi.fn(async () => {
      if (++attempts === 1) throw new Error('refusé');
    });
    const onclose = vi.fn();
    const { createRawSnippet } = await import('svelte');
    component = mount(TypedConfirmDialog, {
      target: host,
      props: { title: 'Réinitialiser', confirmLabel: 'Tout', onconfirm, onclose, children: createRawSnippet(() => ({ render: () => '<p>contenu</p>' })) }
    });
    const input = host.querySelector<HTMLInputElement>('[data-typed-word]')!;
    const button = host.querySelector<HTMLButtonElement>('[data-typed-confirm]')!;
    const type = (text: string) => {
      input.value = text;
      input.dispatchEvent(new Event('input'));
      flushSync();
    };
    for (const text of ['supprimer', 'SUPPRIMER ', ' SUPPRIMER', 'SUPPRIME']) {
      type(text);
      expect(button.disabled, text).toBe(true);
      expect(input.getAttribute('aria-invalid'), text).toBe('true');
    }
    type('SUPPRIMER');
    expect(button.disabled).toBe(false);
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    await vi.waitFor(() => expect(onconfirm).toHaveBeenCalledTimes(1));
    await settle();
    expect(onclose).not.toHaveBeenCalled();
    button.click();
    await vi.waitFor(() => expect(onclose).toHaveBeenCalled());
    expect(onconfirm).toHaveBeenCalledTimes(2);
  });
});

describe('storage page', () => {
  let host: HTMLElement;
  let component: Record<string, unknown>;
  afterEach(() => {
    unmount(component);
    host.remove();
  });

  it('shows the data folder from the shell and resets then restarts behind the word', async () => {
    const { posted } = installBridge(({ cmd }) => {
      if (cmd === 'plugin:path|resolve_directory') return '/home/ann/.local/share/io.tavrelo.desktop-player';
      if (cmd === 'get_servers') return [];
      return null;
    });
    host = document.createElement('div');
    document.body.append(host);
    component = mount(StoragePage, { target: host });
    await vi.waitFor(() => expect(host.textContent).toContain('/home/ann/.local/share/io.tavrelo.desktop-player'));
    expect(posted.find((p) => p.cmd === 'plugin:path|resolve_directory')!.args).toEqual({ directory: 14 });
    const reset = [...host.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent?.trim() === 'Réinitialiser')!;
    reset.click();
    flushSync();
    const dialog = document.querySelector('[data-dialog="typed-confirm"]')!;
    expect(dialog.textContent).toContain('irréversible');
    expect(dialog.querySelector('strong')?.textContent).toBe('irréversible');
    // Only the database goes: the files on the disk are not in the list of what is deleted.
    expect([...dialog.querySelectorAll('li strong')].map((b) => b.textContent)).toEqual(['bibliothèques', 'playlists', 'titres likés', 'paramètres']);
    expect(dialog.querySelector('[data-reset-files-kept]')?.textContent).toContain('restent sur le disque');
    const input = dialog.querySelector<HTMLInputElement>('[data-typed-word]')!;
    input.value = 'SUPPRIMER';
    input.dispatchEvent(new Event('input'));
    flushSync();
    dialog.querySelector<HTMLButtonElement>('[data-typed-confirm]')!.click();
    await vi.waitFor(() => expect(posted.some((p) => p.cmd === 'plugin:process|restart')).toBe(true));
    const order = posted.map((p) => p.cmd).filter((c) => c === 'reset_application' || c === 'plugin:process|restart');
    expect(order).toEqual(['reset_application', 'plugin:process|restart']);
  });
});
