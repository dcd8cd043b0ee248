// The rule-group editor in the page: groups stop two levels below the top,
// and edits reach the bound tree.
import { afterEach, describe, expect, it } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import RuleGroupEditor from '../src/lib/smart/RuleGroupEditor.svelte';
import type { RuleGroup, Vocabulary } from '../src/lib/smart/rules';

const vocabulary: Vocabulary = {
  fields: [{ key: 'title', label: 'Titre', kind: 'text' }, { key: 'rating', label: 'Notation', kind: 'number' }],
  operators: {
    text: [{ key: 'contains', label: 'contient', arity: 1 }, { key: 'is_empty', label: 'est vide', arity: 0 }],
    number: [{ key: 'eq', label: 'égal à', arity: 1 }, { key: 'between', label: 'entre', arity: 2 }]
  }
};

describe('rule group editor', () => {
  let host: HTMLElement;
  let component: Record<string, unknown> | null = null;
  afterEach(() => {
    if (component) unmount(component);
    host?.remove();
  });

  function show(group: RuleGroup, onchange: (g: RuleGroup) => void) {
    host = document.createElement('div');
    document.body.append(host);
    component = mount(RuleGroupEditor, { target: host, props: { group, fields: vocabulary.fields, vocabulary, onchange } });
    flushSync();
  }

  it('nests groups down to the third level and no further', () => {
    let tree: RuleGroup = { match: 'all', rules: [] };
    show(tree, (g) => (tree = g));
    const addGroup = (depth: number) => {
      host.querySelector<HTMLButtonElement>(`[data-depth="${depth}"] > .ajouts [data-add-group]`)!.click();
      flushSync();
    };
    addGroup(0);
    addGroup(1);
    expect(host.querySelectorAll('[data-depth="2"]')).toHaveLength(1);
    expect(host.querySelector('[data-depth="2"] > .ajouts [data-add-group]')).toBeNull();
    expect(tree).toEqual({
      match: 'all',
      rules: [{ match: 'any', rules: [{ field: 'title', op: 'contains', value: '' }, { match: 'all', rules: [{ field: 'title', op: 'contains', value: '' }] }] }]
    });
  });

  it('stores a between pair as numbers and clears the value when the kind changes', () => {
    let tree: RuleGroup = { match: 'all', rules: [{ field: 'rating', op: 'between', value: null }] };
    show(tree, (g) => (tree = g));
    const b = host.querySelector<HTMLInputElement>('[data-value-b]')!;
    b.value = '4';
    b.dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
    expect(tree.rules[0]).toEqual({ field: 'rating', op: 'between', value: [0, 4] });
    const field = host.querySelector<HTMLSelectElement>('[data-field]')!;
    field.value = 'title';
    field.dispatchEvent(new Event('change', { bubbles: true }));
    flushSync();
    expect(tree.rules[0]).toEqual({ field: 'title', op: 'contains', value: null });
  });
});
