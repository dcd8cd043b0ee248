// The active profile and every profile of the installation.
import { get as read, writable } from 'svelte/store';
import { invoke } from '../stores/api';

export interface Profil {
  id: number;
  name: string;
  avatar?: string | null;
  color?: string | null;
  role?: string;
  [key: string]: unknown;
}

export interface ProfilState {
  profileSelected: Profil | null;
  profils: Profil[];
  initialized: boolean;
}

const initial = (): ProfilState => ({ profileSelected: null, profils: [], initialized: false });

function defaultProfile(list: Profil[]): Profil | null {
  return list.find((p) => p.id === 1) ?? list[0] ?? null;
}

function createProfilSelector() {
  const store = writable<ProfilState>(initial());

  return {
    subscribe: store.subscribe,
    async init() {
      if (read(store).initialized) return;
      try {
        const answer = await invoke<Profil[]>('get_all_profiles');
        const profils = Array.isArray(answer) ? answer : [];
        store.set({ profils, profileSelected: defaultProfile(profils), initialized: true });
      } catch (error) {
        console.error('[profileSelector] Erreur chargement profils', error);
        store.set({ profils: [], profileSelected: null, initialized: true });
      }
    },
    setProfile(profil: Profil | null) {
      store.update((s) => ({ ...s, profileSelected: profil }));
    },
    async refresh() {
      try {
        const answer = await invoke<Profil[]>('get_all_profiles');
        const profils = Array.isArray(answer) ? answer : [];
        store.update((s) => {
          const kept = s.profileSelected ? profils.find((p) => p.id === s.profileSelected!.id) : undefined;
          return { ...s, profils, profileSelected: kept ?? (s.profileSelected ? defaultProfile(profils) : null) };
        });
      } catch (error) {
        console.error('[profileSelector] Erreur refresh profils', error);
      }
    },
    async createProfile(name: string, color = 'violet', avatar: string | null = null): Promise<Profil> {
      const created = await invoke<Profil>('create_profile', { payload: { name: name.trim(), avatar, color } });
      store.update((s) => ({ ...s, profils: [...s.profils, created] }));
      return created;
    },
    async updateProfile(id: number, name: string, color: string, avatar: string | null = null): Promise<Profil> {
      const updated = await invoke<Profil>('update_profile', { payload: { id, name: name.trim(), avatar, color } });
      store.update((s) => ({
        ...s,
        profils: s.profils.map((p) => (p.id === id ? updated : p)),
        profileSelected: s.profileSelected?.id === id ? updated : s.profileSelected
      }));
      return updated;
    },
    async deleteProfile(id: number): Promise<void> {
      await invoke('delete_profile', { profilId: id });
      store.update((s) => {
        const profils = s.profils.filter((p) => p.id !== id);
        const wasActive = s.profileSelected?.id === id;
        return { ...s, profils, profileSelected: wasActive ? (profils[0] ?? null) : s.profileSelected };
      });
    },
    clear() {
      store.set({ profils: [], profileSelected: null, initialized: true });
    },
    /** The active profile's id, or null. */
    activeId: (): number | null => read(store).profileSelected?.id ?? null
  };
}

export const profileSelector = createProfilSelector();
