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
  profilSelected: Profil | null;
  profils: Profil[];
  initialized: boolean;
}

const initial = (): ProfilState => ({ profilSelected: null, profils: [], initialized: false });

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
        store.set({ profils, profilSelected: defaultProfile(profils), initialized: true });
      } catch (error) {
        console.error('[profilSelector] Erreur chargement profils', error);
        store.set({ profils: [], profilSelected: null, initialized: true });
      }
    },
    setProfile(profil: Profil | null) {
      store.update((s) => ({ ...s, profilSelected: profil }));
    },
    async refresh() {
      try {
        const answer = await invoke<Profil[]>('get_all_profiles');
        const profils = Array.isArray(answer) ? answer : [];
        store.update((s) => {
          const kept = s.profilSelected ? profils.find((p) => p.id === s.profilSelected!.id) : undefined;
          return { ...s, profils, profilSelected: kept ?? (s.profilSelected ? defaultProfile(profils) : null) };
        });
      } catch (error) {
        console.error('[profilSelector] Erreur refresh profils', error);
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
        profilSelected: s.profilSelected?.id === id ? updated : s.profilSelected
      }));
      return updated;
    },
    async deleteProfile(id: number): Promise<void> {
      await invoke('delete_profile', { profilId: id });
      store.update((s) => {
        const profils = s.profils.filter((p) => p.id !== id);
        const wasActive = s.profilSelected?.id === id;
        return { ...s, profils, profilSelected: wasActive ? (profils[0] ?? null) : s.profilSelected };
      });
    },
    clear() {
      store.set({ profils: [], profilSelected: null, initialized: true });
    },
    /** The active profile's id, or null. */
    activeId: (): number | null => read(store).profilSelected?.id ?? null
  };
}

export const profilSelector = createProfilSelector();
