// The library form's rules: what the name field accepts and which message a
// failed create or rename shows.
import { errorText } from '$lib/stores/api';
import type { Library } from '$lib/stores/library';

export type FormError = 'forms.name_required' | 'popins.library_name_taken' | 'forms.no_profil' | 'forms.error_retry';

export interface FormStore {
  rename(library: Library, name: string): Promise<void>;
  addLibrary(profilId: number, name: string, description?: string | null): Promise<Library>;
}

/** The dictionary key of the message a failure shows. */
export function formErrorKey(error: unknown): FormError {
  const text = errorText(error);
  return /UNIQUE|duplicate/i.test(text) ? 'popins.library_name_taken' : 'forms.error_retry';
}

/**
 * Creates (no `library`) or renames: nothing is asked of the back end for a
 * blank name, a rename to the same name, or a create without profile.
 * Answers the created or renamed library, or the key of the error to show.
 */
export async function submitLibraryForm(
  store: FormStore,
  input: { library?: Library | null; profilId: number | null; name: string; description?: string }
): Promise<{ ok: true; library: Library | null } | { ok: false; error: FormError }> {
  const name = input.name.trim();
  if (!name) return { ok: false, error: 'forms.name_required' };
  try {
    if (input.library) {
      if (name !== (input.library.name ?? '').trim()) await store.rename(input.library, name);
      return { ok: true, library: { ...input.library, name } };
    }
    if (input.profilId == null) return { ok: false, error: 'forms.no_profil' };
    return { ok: true, library: await store.addLibrary(input.profilId, name, input.description ?? null) };
  } catch (error) {
    console.error('[bibliothèque] formulaire :', error);
    return { ok: false, error: formErrorKey(error) };
  }
}
