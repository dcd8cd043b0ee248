// What the settings search hides above the rows: a group whose rows all miss
// the query, and the page's notice when every row does. Each row and item
// counts itself, while shown, in every scope it sits in (its groups and the
// page's column), so that a keystroke touches only the rows whose state
// changed and the scopes they count in. Selectors asking each group "has
// it a row still shown?" restyled the whole page on every keystroke.
import { getContext, setContext, untrack } from 'svelte';

export class SearchScope {
  /** Rows and items in the scope, shown or not. */
  rows = $state(0);
  /** Those the query finds. */
  shown = $state(0);
}

const SCOPES = Symbol('settings search scopes');

/** A scope for the rows below the calling component (a group, the page's column). */
export function openSearchScope(): SearchScope {
  const scope = new SearchScope();
  setContext(SCOPES, [...(getContext<SearchScope[]>(SCOPES) ?? []), scope]);
  return scope;
}

/** Counts the calling row in the scopes above it, as shown while `hidden` says it is not. */
export function countSearchRow(hidden: () => boolean) {
  const scopes = getContext<SearchScope[]>(SCOPES) ?? [];
  // The counts are changed, never read, here: untracked, or every row would run again at each change.
  const add = (key: 'rows' | 'shown', n: number) => untrack(() => scopes.forEach((s) => (s[key] += n)));
  $effect.pre(() => {
    add('rows', 1);
    return () => add('rows', -1);
  });
  $effect.pre(() => {
    if (hidden()) return;
    add('shown', 1);
    return () => add('shown', -1);
  });
}
