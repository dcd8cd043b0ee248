// Shared page widgets where the pages use them: the online dot of the
// media-server library cards and the notice of a server library that holds
// nothing yet (a local one offers the import instead).
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createRawSnippet, flushSync, mount, unmount } from 'svelte';
import { installBridge } from './bridge_support';
import { aLibrary, aProfile } from './records';

const goto = vi.hoisted(() => vi.fn());
vi.mock('$app/navigation', () => ({ goto, onNavigate: () => {} }));
const address = vi.hoisted(() => ({ url: new URL('http://x/library/5/albums'), params: { library_id: '5' } as Record<string, string> }));
vi.mock('$app/state', () => ({ page: address }));

const { profileSelector } = await import('../src/lib/profile/selector');
const { serverStore } = await import('../src/lib/stores/collections');
const { default: OnlineDot } = await import('../src/lib/components/OnlineDot.svelte');
const { default: PageNotice } = await import('../src/lib/components/PageNotice.svelte');
const { default: LibrariesPage } = await import('../src/routes/library/+page.svelte');
const { default: LibraryLayout } = await import('../src/routes/library/[library_id]/+layout.svelte');
const { default: LibraryForm } = await import('../src/lib/library/LibraryForm.svelte');
const { default: ConfirmDialog } = await import('../src/lib/library/ConfirmDialog.svelte');
const { popinStore } = await import('../src/lib/stores/popin');
const { get } = await import('svelte/store');
const { default: LibraryHeader } = await import('../src/lib/library/LibraryHeader.svelte');
const { libraryStore } = await import('../src/lib/stores/library');
const { libraryHeader } = await import('../src/lib/library/header');
const { default: DiscDecoration } = await import('../src/lib/components/DiscDecoration.svelte');
const { default: MenuItemWithDescription } = await import('../src/lib/components/MenuItemWithDescription.svelte');
const { default: LibraryActionsMenu } = await import('../src/lib/library/LibraryActionsMenu.svelte');

const local = aLibrary({ id: 5, name: 'Disques', profil_id: 1, server_id: null, total_tracks: 0 });
const home = aLibrary({ id: 6, name: 'Maison', profil_id: 1, server_id: 3, server_name: 'Navidrome', total_tracks: 0 });
const office = aLibrary({ id: 7, name: 'Bureau', profil_id: 1, server_id: 4, server_name: 'Jellyfin', total_tracks: 12 });
const unchecked = aLibrary({ id: 8, name: 'Cave', profil_id: 1, server_id: 9, server_name: 'Vieux', total_tracks: 1 });

let host: HTMLElement;
let component: Record<string, unknown> | null = null;
beforeEach(async () => {
  installBridge({
    get_all_profiles: () => [{ id: 1, name: 'Moi', color: '#22c55e' }].map(aProfile),
    get_libraries: () => [local, home, office, unchecked],
    get_library: (args) => {
      const found = [local, home, office, unchecked].find((l) => l.id === args.libraryId);
      if (!found) throw 'bibliothèque inconnue';
      return found;
    },
    servers_check: () => [[3, true], [4, false]]
  });
  await profileSelector.init();
  host = document.createElement('div');
  document.body.append(host);
});
afterEach(() => {
  if (component) unmount(component);
  component = null;
  host.remove();
});
const show = (what: any, props: Record<string, unknown> = {}) => {
  component = mount(what, { target: host, props });
  flushSync();
};

describe('online dot', () => {
  it.each([
    [undefined, null],
    [true, 'Serveur connecté'],
    [false, 'Serveur injoignable']
  ])('for %s reads %s', (online, label) => {
    show(OnlineDot, { online });
    expect(host.querySelector('[data-online]')?.getAttribute('aria-label') ?? null).toBe(label);
  });

  it('marks each media-server library card with its server state, and no local one', async () => {
    await serverStore.check();
    show(LibrariesPage);
    await vi.waitFor(() => expect(host.querySelectorAll('[data-bibliotheque]').length).toBe(4));
    const dot = (id: number) => host.querySelector(`[data-bibliotheque="${id}"] [data-online]`)?.getAttribute('data-online') ?? null;
    expect([dot(5), dot(6), dot(7), dot(8)]).toEqual([null, 'true', 'false', null]);
  });
});

describe('page notice', () => {
  it('spins with its message while loading, then shows the icon, the message and the link', () => {
    show(PageNotice, { loading: true, message: 'Un instant', link: { href: '/x', label: 'Aller' } });
    expect(host.querySelector('[data-page-notice]')?.textContent?.trim()).toBe('Un instant');
    expect(host.querySelector('a')).toBeNull();
    unmount(component!);
    show(PageNotice, { message: 'Rien ici', link: { href: '/library', label: 'Bibliothèques' } });
    expect(host.querySelector('a')?.getAttribute('href')).toBe('/library');
    expect(host.querySelector('[data-page-notice]')?.textContent).toContain('Rien ici');
  });

  it.each([
    ['a media-server library', '6', "Aucun morceau reçu du serveur pour l'instant", false],
    ['a local library', '5', null, true]
  ])('an empty %s shows its notice or the import', async (_what, id, notice, importing) => {
    address.params = { library_id: id };
    address.url = new URL(`http://x/library/${id}/albums`);
    const children = createRawSnippet(() => ({ render: () => '<p data-page>page</p>' }));
    show(LibraryLayout, { children });
    await vi.waitFor(() => expect(host.querySelector('[data-page-notice], [data-testid="import-view"]')).not.toBeNull());
    const shown = host.querySelector('[data-page-notice]')?.textContent ?? null;
    if (notice) expect(shown).toContain(notice);
    else expect(shown).toBeNull();
    expect(host.querySelector('[data-testid="import-view"]') != null).toBe(importing);
    expect(host.querySelector('[data-page]')).toBeNull();
  });
});

describe('form fields and dialog footers', () => {
  it('the library form marks the name required, the description optional, and a blank name errs under its field', async () => {
    show(LibraryForm);
    const [name, description] = [...host.querySelectorAll<HTMLElement>('[data-form-field]')];
    expect(name.querySelector('label')?.textContent).toBe('Nom de la bibliothèque *');
    expect(name.querySelector('label')?.getAttribute('for')).toBe(name.querySelector('input')?.id);
    expect(description.querySelector('em')?.textContent).toBe('(optionnel)');
    const input = name.querySelector('input')!;
    input.value = '   ';
    input.dispatchEvent(new Event('input', { bubbles: true }));
    host.querySelector('form')!.dispatchEvent(new Event('submit', { bubbles: true, cancelable: true }));
    await vi.waitFor(() => expect(name.querySelector('[role="alert"]')?.textContent).toBe('Le nom est obligatoire'));
    const submit = host.querySelector<HTMLButtonElement>('[data-action="submit"]')!;
    expect([submit.type, submit.textContent?.trim()]).toEqual(['submit', 'Créer une Bibliothèque']);
  });

  it.each([
    [true, 'danger'],
    [false, 'accent']
  ])('a confirmation (danger %s) confirms with the %s tone, once, and cancel only closes', async (danger, tone) => {
    const onconfirm = vi.fn(() => new Promise(() => {}));
    popinStore.open('Question', ConfirmDialog, {});
    show(ConfirmDialog, { message: 'Sûr ?', confirm: 'Oui', cancel: 'Non', danger, onconfirm });
    const submit = host.querySelector<HTMLButtonElement>('[data-action="submit"]')!;
    expect(submit.classList.contains(tone)).toBe(true);
    host.querySelector<HTMLButtonElement>('[data-action="cancel"]')!.click();
    expect(onconfirm).not.toHaveBeenCalled();
    submit.click();
    submit.click();
    flushSync();
    expect(onconfirm).toHaveBeenCalledTimes(1);
    expect(submit.disabled).toBe(true);
    expect(get(popinStore).isOpen).toBe(false);
  });
});

describe('library header', () => {
  it('switches to another library of the profile on the same tab', async () => {
    await libraryStore.init();
    show(LibraryHeader, { library: office, tab: 'albums' });
    host.querySelector<HTMLButtonElement>('[data-library-switch]')!.click();
    flushSync();
    const choices = [...host.querySelectorAll<HTMLButtonElement>('[data-library-choice]')];
    expect(choices.map((c) => [c.dataset.libraryChoice, c.getAttribute('aria-checked')])).toEqual([['5', 'false'], ['6', 'false'], ['7', 'true'], ['8', 'false']]);
    expect(host.querySelector('[data-library-switch]')?.getAttribute('title')).toBe('Changer de bibliothèque');
    choices[0].click();
    flushSync();
    expect(goto).toHaveBeenCalledWith('/library/5/albums');
    expect(get(libraryStore).librarySelected?.id).toBe(5);
    expect(host.querySelector('[data-library-switch-menu]')).toBeNull();
  });

  it.each([
    ['a local library without a page action', local, null, 'Ajouter un dossier'],
    ['a media-server library', home, null, null],
    ['a page with its own action', local, { labelKey: 'library_head.play_all', icon: 'lucide:play', run: async () => {} }, 'Tout lire']
  ])('offers on %s: %s', (_what, library, action, label) => {
    libraryHeader.set(action ? { action } : {});
    show(LibraryHeader, { library, tab: 'tracks' });
    expect(host.querySelector('.principal')?.textContent?.trim() ?? null).toBe(label);
    libraryHeader.set({});
  });
});

describe('menu entries with a description', () => {
  it('show title and description, and a disabled one does nothing', () => {
    const onclick = vi.fn();
    show(MenuItemWithDescription, { icon: 'lucide:star', title: 'Titre', description: 'Détail', disabled: true, onclick });
    const entry = host.querySelector<HTMLButtonElement>('[role="menuitem"]')!;
    expect([entry.querySelector('b')?.textContent, entry.querySelector('small')?.textContent]).toEqual(['Titre', 'Détail']);
    entry.click();
    expect(onclick).not.toHaveBeenCalled();
  });

  it('make the library actions menu, in its order, and an entry closes it', () => {
    const close = vi.fn();
    show(LibraryActionsMenu, { library: { ...local, is_default: true }, folders: [{ path: '/music', total_size: 0 }], close });
    const entries = [...host.querySelectorAll<HTMLButtonElement>('[role="menuitem"]')];
    expect(entries.map((e) => e.dataset.action)).toEqual(['rescan', 'folders', 'add-files', 'covers', 'artists', 'artist-check', 'import-export', 'rename', 'delete']);
    expect(entries.find((e) => e.dataset.action === 'folders')?.querySelector('small')?.textContent).toBe('1 dossier');
    entries.find((e) => e.dataset.action === 'import-export')!.click();
    expect(close).toHaveBeenCalled();
    expect(goto).toHaveBeenCalledWith('/settings/storage');
  });
});

describe('disc decoration', () => {
  it('draws six rings, the outermost thicker, every other one dashed, fainter outwards, and a centre', () => {
    show(DiscDecoration, { tone: 'sky' });
    const rings = [...host.querySelectorAll('circle')].map((c) => [c.getAttribute('r'), c.getAttribute('stroke-width'), c.getAttribute('opacity'), c.getAttribute('stroke-dasharray')]);
    expect(rings).toEqual([
      ['96', '1.4', '0.1', null], ['84', '0.7', '0.135', '2 5'], ['72', '0.7', '0.17', null], ['60', '0.7', '0.205', '2 5'],
      ['48', '0.7', '0.24', null], ['36', '0.7', '0.275', '2 5'], ['22', null, '0.18', null], ['4', null, '0.5', null]
    ]);
    expect(host.querySelector('svg')?.getAttribute('aria-hidden')).toBe('true');
  });
});
