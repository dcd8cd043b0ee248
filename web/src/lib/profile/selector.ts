// The active profile and every profile of the installation.
import { get as read, writable } from 'svelte/store';
import { invoke } from '../stores/api';
import type { Profil } from '$lib/generated/commands';

/** The back end's record, as the command table describes it. */
export type Profile = Profil;

export interface ProfileState {
  profileSelected: Profile | null;
  profiles: Profile[];
  initialized: boolean;
}

const initial = (): ProfileState => ({ profileSelected: null, profiles: [], initialized: false });

function defaultProfile(list: Profile[]): Profile | null {
  return list.find((p) => p.id === 1) ?? list[0] ?? null;
}

function createProfileSelector() {
  const store = writable<ProfileState>(initial());

  return {
    subscribe: store.subscribe,
    async init() {
      if (read(store).initialized) return;
      try {
        const answer = await (invoke('get_all_profiles') as Promise<Profile[]>);
        const profiles = Array.isArray(answer) ? answer : [];
        store.set({ profiles, profileSelected: defaultProfile(profiles), initialized: true });
      } catch (error) {
        console.error('[profileSelector] Erreur chargement profiles', error);
        store.set({ profiles: [], profileSelected: null, initialized: true });
      }
    },
    setProfile(profile: Profile | null) {
      store.update((s) => ({ ...s, profileSelected: profile }));
    },
    async refresh() {
      try {
        const answer = await (invoke('get_all_profiles') as Promise<Profile[]>);
        const profiles = Array.isArray(answer) ? answer : [];
        store.update((s) => {
          const kept = s.profileSelected ? profiles.find((p) => p.id === s.profileSelected!.id) : undefined;
          return { ...s, profiles, profileSelected: kept ?? (s.profileSelected ? defaultProfile(profiles) : null) };
        });
      } catch (error) {
        console.error('[profileSelector] Erreur refresh profiles', error);
      }
    },
    async createProfile(name: string, color = 'violet', avatar: string | null = null): Promise<Profile> {
      const created = await (invoke('create_profile', { payload: { name: name.trim(), avatar, color } }) as Promise<Profile>);
      store.update((s) => ({ ...s, profiles: [...s.profiles, created] }));
      return created;
    },
    async updateProfile(id: number, name: string, color: string, avatar: string | null = null): Promise<Profile> {
      const updated = await (invoke('update_profile', { payload: { id, name: name.trim(), avatar, color } }) as Promise<Profile>);
      store.update((s) => ({
        ...s,
        profiles: s.profiles.map((p) => (p.id === id ? updated : p)),
        profileSelected: s.profileSelected?.id === id ? updated : s.profileSelected
      }));
      return updated;
    },
    async deleteProfile(id: number): Promise<void> {
      await invoke('delete_profile', { profilId: id });
      store.update((s) => {
        const profiles = s.profiles.filter((p) => p.id !== id);
        const wasActive = s.profileSelected?.id === id;
        return { ...s, profiles, profileSelected: wasActive ? (profiles[0] ?? null) : s.profileSelected };
      });
    },
    clear() {
      store.set({ profiles: [], profileSelected: null, initialized: true });
    },
    /** The active profile's id, or null. */
    activeId: (): number | null => read(store).profileSelected?.id ?? null
  };
}

export const profileSelector = createProfileSelector();
