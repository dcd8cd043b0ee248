// The import view's choice of library: the one given or selected, else a new
// one for the selected profile, named as typed or with the default name.
import { errorText } from '$lib/stores/api';
import type { Library } from '$lib/stores/library';

export type ImportError = 'import_page.name_taken' | 'import_page.error';

export const IMPORT_FORMATS = ['FLAC', 'MP3', 'M4A', 'AAC', 'OGG', 'Opus', 'WAV', 'AIFF', 'DSF', 'DFF'] as const;

export interface ImportTargetStore {
  addLibrary(profilId: number, name: string, description?: string | null): Promise<Library>;
  selectLibrary(library: Library | null): void;
}

export async function importTarget(
  store: ImportTargetStore,
  input: { given?: Library | null; selected?: Library | null; profilId: number | null; name: string; defaultName: string }
): Promise<{ ok: true; library: Library; created: boolean } | { ok: false; error: ImportError }> {
  const known = input.given ?? input.selected;
  if (known) return { ok: true, library: known, created: false };
  if (input.profilId == null) return { ok: false, error: 'import_page.error' };
  try {
    const library = await store.addLibrary(input.profilId, input.name.trim() || input.defaultName, null);
    store.selectLibrary(library);
    return { ok: true, library, created: true };
  } catch (error) {
    console.error('[import] création de la bibliothèque :', error);
    const text = errorText(error);
    return { ok: false, error: /UNIQUE|duplicate/i.test(text) ? 'import_page.name_taken' : 'import_page.error' };
  }
}
