// Rule trees of smart playlists and mixes: the vocabulary the editor offers,
// the palettes and preset recipes, the cleaning done before a tree is sent,
// the edits of the rule editor and the one-line summary of a tree.
import { lookup, fill, type Dictionary } from '$lib/stores/i18n';
import type { RuleFieldView, RuleOperator, RuleVocabulary, SmartRuleGroup } from '$lib/generated/commands';

export type Match = 'all' | 'any';
export type RuleValue = string | number | [number, number] | null;
export interface Rule {
  field: string;
  op: string;
  value: RuleValue | unknown;
}
export interface RuleGroup {
  match: Match;
  rules: (Rule | RuleGroup)[];
}
/** The page's tree of a stored one, as the back end answers it: each group's `match` read as one of its two words. */
export function storedGroup(stored: Pick<SmartRuleGroup, 'match' | 'rules'>): RuleGroup {
  return {
    match: stored.match === 'any' ? 'any' : 'all',
    rules: (Array.isArray(stored.rules) ? stored.rules : []).map((node) => ('rules' in node ? storedGroup(node) : node))
  };
}
export interface Limit {
  count: number | null;
  sort: string | null;
  desc: boolean;
}
/** A field of the vocabulary, with the count of tracks that fill it once the editor has asked. */
export type Field = RuleFieldView & { filled?: number };
export type Operator = RuleOperator;
export type Vocabulary = Omit<RuleVocabulary, 'fields'> & { fields: Field[] };

export const COLORS = ['#8b5cf6', '#22c55e', '#0ea5e9', '#f59e0b', '#f43f5e', '#6366f1', '#ec4899', '#14b8a6', '#f97316', '#84cc16'];

// Glyph identifiers as stored in the playlist's icon column; each is
// labelled by "playlist_icons.<name>".
export const ICONS: { name: string; icon: string }[] = [
  { name: 'music', icon: 'lucide:music' },
  { name: 'heart', icon: 'lucide:heart' },
  { name: 'star', icon: 'lucide:star' },
  { name: 'fire', icon: 'lucide:flame' },
  { name: 'moon', icon: 'lucide:moon' },
  { name: 'sun', icon: 'lucide:sun' },
  { name: 'lightning', icon: 'lucide:zap' },
  { name: 'cloud', icon: 'lucide:cloud' },
  { name: 'coffee', icon: 'lucide:coffee' },
  { name: 'leaf', icon: 'lucide:leaf' },
  { name: 'gift', icon: 'lucide:gift' },
  { name: 'headphones', icon: 'lucide:headphones' }
];

const iconOf = (name: string) => ICONS.find((i) => i.name === name)!.icon;

export interface Preset {
  key: string;
  icon: string;
  color: string;
  rules: Rule[];
  limit: Limit | null;
}

const lim = (count: number | null, sort: string | null, desc: boolean): Limit => ({ count, sort, desc });

export const PRESETS: Preset[] = [
  { key: 'most_played', icon: iconOf('fire'), color: '#f97316', rules: [{ field: 'play_count', op: 'gt', value: 0 }], limit: lim(100, 'play_count', true) },
  { key: 'top_genres', icon: iconOf('star'), color: '#8b5cf6', rules: [{ field: 'genre', op: 'in_top_played', value: 5 }], limit: lim(100, 'random', false) },
  { key: 'top_artists', icon: iconOf('heart'), color: '#ec4899', rules: [{ field: 'artist', op: 'in_top_played', value: 10 }], limit: lim(100, 'random', false) },
  { key: 'best_rated', icon: iconOf('star'), color: '#22c55e', rules: [{ field: 'rating', op: 'gte', value: 4 }], limit: lim(null, 'rating', true) },
  { key: 'never_played', icon: iconOf('moon'), color: '#0ea5e9', rules: [{ field: 'play_count', op: 'eq', value: 0 }], limit: lim(200, 'random', false) },
  {
    key: 'forgotten', icon: iconOf('cloud'), color: '#f59e0b',
    rules: [{ field: 'play_count', op: 'gt', value: 0 }, { field: 'last_played_at', op: 'not_in_last', value: 180 }],
    limit: lim(100, 'random', false)
  },
  { key: 'recent', icon: iconOf('sun'), color: '#14b8a6', rules: [{ field: 'created_at', op: 'in_last', value: 30 }], limit: lim(null, 'created_at', true) },
  { key: 'hires', icon: iconOf('lightning'), color: '#6366f1', rules: [{ field: 'bits_per_sample', op: 'gte', value: 24 }], limit: lim(null, 'sample_rate', true) }
];

export const MIX_SIZES = [30, 50, 100];
export const MIX_DEFAULT_SIZE = 50;

export const isGroup = (node: Rule | RuleGroup): node is RuleGroup => !!node && Array.isArray((node as RuleGroup).rules);

export const deepCopy = <T>(value: T): T => JSON.parse(JSON.stringify(value));

/** One text field per tag key of the library: "tag:<key>", labelled without "custom:" or underscores. */
export function tagFields(keys: { key: string; count?: number }[]): Field[] {
  return (Array.isArray(keys) ? keys : [])
    .filter((k) => typeof k?.key === 'string' && k.key !== '')
    .map((k) => ({
      key: 'tag:' + k.key,
      label: k.key.startsWith('custom:') ? k.key.slice('custom:'.length) : k.key.replace(/_/g, ' '),
      kind: 'text',
      filled: typeof k.count === 'number' ? k.count : undefined
    }));
}

export function fieldLabel(dictionary: Dictionary, field: Field | undefined, key: string): string {
  for (const candidate of [`smart.field.${key}`, `columns.${key}`]) {
    const text = lookup(dictionary, candidate);
    if (text !== candidate) return text;
  }
  return field?.label ?? key;
}

export function operatorLabel(dictionary: Dictionary, op: Operator | undefined, key: string): string {
  const text = lookup(dictionary, `smart.op.${key}`);
  return text !== `smart.op.${key}` ? text : (op?.label ?? key);
}

export const kindOf = (fields: Field[], key: string) => fields.find((f) => f.key === key)?.kind;

/** The operators of a field's kind; text operators when the kind is unknown. */
export function operatorsFor(vocabulary: Vocabulary, fields: Field[], key: string): Operator[] {
  const kind = kindOf(fields, key);
  return (kind && vocabulary.operators[kind]) || vocabulary.operators.text || [];
}

function findOperator(vocabulary: Vocabulary, key: string): Operator | undefined {
  for (const list of Object.values(vocabulary.operators ?? {})) {
    const op = list.find((o) => o.key === key);
    if (op) return op;
  }
  return undefined;
}

/** A rule after its field changed: the operator (and value) stay when the new kind has it. */
export function withField(rule: Rule, field: string, vocabulary: Vocabulary, fields: Field[]): Rule {
  const ops = operatorsFor(vocabulary, fields, field);
  if (ops.some((o) => o.key === rule.op)) return { ...rule, field };
  return { field, op: ops[0]?.key ?? 'is', value: null };
}

export const withOperator = (rule: Rule, op: string): Rule => ({ ...rule, op });

export const newRule = (fields: Field[]): Rule => ({ field: fields[0]?.key ?? 'title', op: 'contains', value: '' });

export const newGroup = (parent: Match, fields: Field[]): RuleGroup => ({ match: parent === 'all' ? 'any' : 'all', rules: [newRule(fields)] });

export const MAX_DEPTH = 2;
export const canAddGroup = (depth: number) => depth < MAX_DEPTH;

/** The pair of a two-value input after one side changed; the other side defaults to 0. */
export function pairWith(value: unknown, side: 0 | 1, input: string): [number, number] {
  const old = Array.isArray(value) ? value : [];
  const num = (v: unknown) => {
    const n = typeof v === 'number' ? v : Number(v);
    return Number.isFinite(n) ? n : 0;
  };
  const pair: [number, number] = [num(old[0]), num(old[1])];
  pair[side] = num(input);
  return pair;
}

const arityOf = (vocabulary: Vocabulary, key: string) => findOperator(vocabulary, key)?.arity ?? 1;

/** The tree as sent: incomplete rules and groups left empty are dropped, order kept. */
export function cleanGroup(group: RuleGroup, vocabulary: Vocabulary): RuleGroup {
  const rules: (Rule | RuleGroup)[] = [];
  for (const node of group.rules ?? []) {
    if (isGroup(node)) {
      const inner = cleanGroup(node, vocabulary);
      if (inner.rules.length) rules.push(inner);
      continue;
    }
    const arity = arityOf(vocabulary, node.op);
    if (arity === 0) rules.push({ field: node.field, op: node.op, value: null });
    else if (arity === 2) {
      const v = node.value;
      if (Array.isArray(v) && v.length === 2 && v.every((x) => typeof x === 'number' && Number.isFinite(x))) rules.push({ field: node.field, op: node.op, value: [v[0], v[1]] });
    } else if (typeof node.value === 'string' ? node.value.trim() !== '' : node.value != null) rules.push({ field: node.field, op: node.op, value: node.value });
  }
  return { match: group.match === 'any' ? 'any' : 'all', rules };
}

/** The limit as sent: kept only when it has a count or a sort. */
export function cleanLimit(limit: Limit | null | undefined): Limit | null {
  if (!limit) return null;
  const count = typeof limit.count === 'number' && Number.isFinite(limit.count) && limit.count >= 1 ? Math.floor(limit.count) : null;
  const sort = limit.sort || null;
  if (count == null && sort == null) return null;
  return { count, sort, desc: sort === 'random' ? false : !!limit.desc };
}

export const rulesPayload = (group: RuleGroup, limit: Limit | null, vocabulary: Vocabulary) => ({ ...cleanGroup(group, vocabulary), limit: cleanLimit(limit) });

/** One line of text for a rule tree, in the interface language. */
export function summarizeRules(group: RuleGroup, vocabulary: Vocabulary, fields: Field[], dictionary: Dictionary): string {
  const parts = (group?.rules ?? []).map((node) => {
    if (isGroup(node)) return '(' + summarizeRules(node, vocabulary, fields, dictionary) + ')';
    const field = fieldLabel(dictionary, fields.find((f) => f.key === node.field), node.field);
    const opRecord = findOperator(vocabulary, node.op);
    const op = operatorLabel(dictionary, opRecord, node.op);
    if (opRecord?.arity === 0) return `${field} ${op}`;
    if (Array.isArray(node.value)) return fill(lookup(dictionary, 'smart.summary_between'), { field, a: String(node.value[0]), b: String(node.value[1]) });
    return `${field} ${op} ${node.value ?? ''}`.trimEnd();
  });
  const joiner = lookup(dictionary, group?.match === 'any' ? 'smart.or' : 'smart.and');
  return parts.join(` ${joiner} `);
}
