// The profile chooser's rules: the typed deletion word, the administrator,
// picture addresses, initials, colours and form errors.
import { describe, expect, it } from 'vitest';
import { avatarSrc, canDelete, colourIndex, deleteConfirmed, initialsOf, nameTaken, profileErrorKey } from '../src/lib/profile/profiles';

describe('profiles', () => {
  it.each([
    ['Supprimer ', true],
    ['  supprimer', true],
    ['supprime', false],
    ['', false]
  ])('typing %j confirms: %s', (typed, ok) => expect(deleteConfirmed(typed, 'supprimer')).toBe(ok));

  it('never offers to delete the administrator profile', () => expect([canDelete({ id: 1 }), canDelete({ id: 2 }), canDelete(null)]).toEqual([false, true, false]));

  it.each([
    ['https://x.org/a.png', 'https://x.org/a.png'],
    ['data:image/png;base64,AA', 'data:image/png;base64,AA'],
    ['/home/u/.local/share/avatars/1 é.png', 'asset://localhost/home/u/.local/share/avatars/1%20%C3%A9.png'],
    [null, null]
  ])('picture %j is shown from %j', (avatar, src) => expect(avatarSrc(avatar)).toBe(src));

  it('writes the initials of the first two words, and edits an unknown colour as the first', () => {
    expect([initialsOf('jean pierre marc'), initialsOf('élodie'), initialsOf('', '?')]).toEqual(['JP', 'É', '?']);
    expect([colourIndex('#8B5CF6'), colourIndex('violet'), colourIndex(null)]).toEqual([1, 0, 0]);
  });

  it.each([
    ['UNIQUE constraint failed: profil.name', 'forms.name_taken'],
    ['duplicate name', 'forms.name_taken'],
    ['Un profil porte déjà ce nom', 'forms.name_taken'],
    ['disk full', 'forms.error_generic']
  ])('error %j shows %s', (error, key) => expect(profileErrorKey(error)).toBe(key));

  it('finds a name already taken by another profile, not by the one edited', () => {
    const profiles = [{ id: 1, name: 'Default' }, { id: 2, name: 'Léa' }];
    expect([nameTaken(' léa ', profiles), nameTaken('Léa', profiles, 2), nameTaken('Leo', profiles)]).toEqual([true, false, false]);
  });
});
