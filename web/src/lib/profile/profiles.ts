// Profiles as the menu and the chooser show them: colours, picture
// addresses, initials, the typed confirmation of a deletion, form errors,
// and switching the active profile.
import { convertFileSrc, errorText } from '$lib/stores/api';
import { profileSelector, type Profile } from '$lib/profile/selector';
import { get } from 'svelte/store';
import { libraryContentStore, libraryStore } from '$lib/stores/library';
import { liked, playlistStore, recent } from '$lib/stores/collections';
import { pageCache } from '$lib/stores/pageCache';
import { player } from '$lib/stores/queue';
import { playerService } from '$lib/stores/playerService';
import { lastRoute, navigate } from '$lib/stores/navigate';

export const PROFILE_COLORS = ['#22c55e', '#8b5cf6', '#0ea5e9', '#f59e0b', '#f43f5e', '#6366f1', '#84cc16', '#f97316', '#ec4899', '#14b8a6'];
export const AVATAR_EXTENSIONS = ['jpg', 'jpeg', 'png', 'webp', 'gif', 'bmp'];

export const colourIndex = (colour: string | null | undefined) => Math.max(0, PROFILE_COLORS.indexOf((colour ?? '').toLowerCase()));

/** A stored picture as an address: web and in-memory addresses unchanged, file paths through the asset scheme. */
export function avatarSrc(avatar: string | null | undefined): string | null {
  if (!avatar) return null;
  return /^(https?:|data:|blob:|asset:)/i.test(avatar) ? avatar : convertFileSrc(avatar);
}

/** The first letters of the first two words, upper-cased. */
export function initialsOf(name: string | null | undefined, fallback = 'A'): string {
  const words = (name ?? '').trim().split(/\s+/).filter(Boolean);
  if (!words.length) return fallback;
  return words.slice(0, 2).map((w) => [...w][0]).join('').toUpperCase();
}

/** The deletion is confirmed when the typed text is the word, ignoring case and surrounding blanks. */
export const deleteConfirmed = (typed: string, word: string) => typed.trim().toLowerCase() === word.trim().toLowerCase();

export const canDelete = (profile: Pick<Profile, 'id'> | null | undefined) => profile != null && profile.id !== 1;

/** Another profile already carries this name (compared trimmed, ignoring case). */
export const nameTaken = (name: string, profiles: Pick<Profile, 'id' | 'name'>[], ownId: number | null = null) =>
  profiles.some((p) => p.id !== ownId && p.name.trim().toLowerCase() === name.trim().toLowerCase());

export const profileErrorKey = (error: unknown) => (/UNIQUE|duplicate|porte déjà ce nom/i.test(errorText(error)) ? 'forms.name_taken' : 'forms.error_generic');

// Pages that show one profile's own things (a library, a playlist): after a
// switch they belong to the profile left, and the new one starts at home.
const PROFILE_PAGE = /^\/(library|playlist)\//;

/**
 * Makes another profile the active one. Everything the page holds for the
 * profile left goes (the track it played, its libraries and their pages,
 * playlists, history, likes) and the new profile's is read; its queue
 * follows the active profile by itself.
 */
export async function chooseProfile(profile: Profile) {
  if (get(player).pathFile) {
    await playerService.stopPlay();
    player.clear();
  }
  profileSelector.setProfile(profile);
  libraryStore.clear();
  libraryContentStore.clear();
  pageCache.invalidateAll();
  playlistStore.clear();
  recent.reset();
  liked.reset();
  lastRoute.set('/');
  if (typeof location !== 'undefined' && PROFILE_PAGE.test(location.pathname)) await navigate('/');
  await Promise.all([libraryStore.init(), liked.refresh(), playlistStore.init(), recent.refreshRecent()]);
}
