// A switch of profile over the real bridge: nothing of the profile left stays
// in the page's stores, and the new profile's own data is read.
import { describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { installBridge } from './bridge_support';
import { aProfile } from './records';

vi.mock('$app/navigation', () => ({ goto: vi.fn(), beforeNavigate: () => {}, afterNavigate: () => {} }));

const { chooseProfile } = await import('../src/lib/profile/profiles');
const { profileSelector } = await import('../src/lib/profile/selector');
const { libraryStore } = await import('../src/lib/stores/library');
const { liked, playlistStore, recent } = await import('../src/lib/stores/collections');
const { player, queueState } = await import('../src/lib/stores/queue');

// Each profile's answers name it, so a stale value shows whose it is.
const of = (id: number) => ({
  get_libraries: [{ id: 10 * id, name: `Biblio ${id}`, profil_id: id }],
  get_playlists: [{ id: 100 * id, name: `Liste ${id}` }],
  get_recent_files: [{ path: `/p${id}/recent.flac` }],
  get_tracks_liked: [{ path: `/p${id}/aime.flac` }],
  get_queue: { profilId: id, currentIndex: 0, isShuffled: false, repeatMode: 'off', tracks: [{ queueId: `q${id}`, profilId: id, position: 0, path: `/p${id}/file.flac`, title: `File ${id}` }] }
});

describe('a switch of profile', () => {
  it("drops the profile left's track, libraries, playlists, history and likes and reads the new one's", async () => {
    const { posted } = installBridge((m) => {
      if (m.cmd === 'get_all_profiles') return [{ id: 1, name: 'Un' }, { id: 2, name: 'Deux' }];
      const id = m.args?.profilId ?? 1;
      return (of(id) as Record<string, unknown>)[m.cmd] ?? null;
    });
    await profileSelector.init();
    await Promise.all([libraryStore.init(), playlistStore.init(), recent.refreshRecent(), liked.refresh(), queueState.init()]);
    player.setPlayer({ ...get(player), pathFile: '/p1/file.flac', status: 'playing' });
    expect(get(libraryStore).libraries.map((l) => l.name)).toEqual(['Biblio 1']);

    await chooseProfile(aProfile({ id: 2, name: 'Deux' }));
    await vi.waitFor(() => expect(get(queueState).tracks.map((e) => e.title)).toEqual(['File 2']));
    expect(get(libraryStore).libraries.map((l) => l.name)).toEqual(['Biblio 2']);
    expect(get(libraryStore).librarySelected?.id).toBe(20);
    expect(get(playlistStore).playlists.map((p) => p.name)).toEqual(['Liste 2']);
    expect(get(recent).map((r) => r.path)).toEqual(['/p2/recent.flac']);
    expect([...get(liked).paths]).toEqual(['/p2/aime.flac']);
    expect(get(player).pathFile).toBeNull();
    expect(posted.some((p) => p.cmd === 'stop_play')).toBe(true);
  });
});

describe('the active profile removed while one of its pages is open', () => {
  it('leaves its page for home, drops its stores and reads the remaining profile', async () => {
    const { goto } = await import('$app/navigation');
    const { flushSync, mount, unmount } = await import('svelte');
    const { default: ProfilePopin } = await import('../src/lib/profile/ProfilePopin.svelte');
    const { profilePopinStore } = await import('../src/lib/profile/popin');
    let profiles = [{ id: 1, name: 'Un' }, { id: 2, name: 'Deux' }];
    installBridge((m) => {
      if (m.cmd === 'get_all_profiles') return profiles;
      if (m.cmd === 'delete_profile') {
        profiles = profiles.filter((p) => p.id !== m.args.profilId);
        return null;
      }
      const id = m.args?.profilId ?? 1;
      return (of(id) as Record<string, unknown>)[m.cmd] ?? null;
    });
    await profileSelector.refresh();
    await chooseProfile(aProfile({ id: 2, name: 'Deux' }));
    await vi.waitFor(() => expect(get(queueState).tracks.map((e) => e.title)).toEqual(['File 2']));
    history.pushState({}, '', '/library/20/albums');
    vi.mocked(goto).mockClear();

    const target = document.createElement('div');
    document.body.append(target);
    const popin = mount(ProfilePopin, { target });
    profilePopinStore.open();
    flushSync();
    (target.querySelectorAll('[data-profile="Deux"] [data-edit-profile]')[0] as HTMLElement).click();
    flushSync();
    (target.querySelector('[data-delete-profile]') as HTMLElement).click();
    flushSync();
    const typed = target.querySelector('[data-delete-typed]') as HTMLInputElement;
    typed.value = 'supprimer';
    typed.dispatchEvent(new Event('input'));
    flushSync();
    (target.querySelector('[data-delete-forever]') as HTMLElement).click();

    await vi.waitFor(() => expect(get(libraryStore).libraries.map((l) => l.name)).toEqual(['Biblio 1']));
    expect(get(profileSelector).profileSelected?.id).toBe(1);
    expect(get(profileSelector).profiles.map((p) => p.id)).toEqual([1]);
    expect(goto).toHaveBeenCalledWith('/');
    await vi.waitFor(() => expect(get(queueState).tracks.map((e) => e.title)).toEqual(['File 1']));
    expect(get(playlistStore).playlists.map((p) => p.name)).toEqual(['Liste 1']);
    expect(get(recent).map((r) => r.path)).toEqual(['/p1/recent.flac']);
    unmount(popin);
    target.remove();
    history.pushState({}, '', '/');
  });
});
