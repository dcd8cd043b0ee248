// Writes the page's command types from the back end's command table, as
// `tavrelo_invoke --list-commands` prints it (name, kind, state, keys; a key
// that a call may leave out ends in "?"; for a command whose arguments are a
// record of the back end, the TypeScript types of the values, in the keys'
// order, else each value is `unknown`; for a command that declares it, the
// type of its answer over the records' names), then the events the back end
// sends and their payloads (`tavrelo_invoke --list-events`), followed by the
// records' fields as `tavrelo_invoke --describe-records` prints them, from
// which the answers' and the events' records are written as interfaces:
//   { tavrelo_invoke --list-commands; tavrelo_invoke --list-events;
//     tavrelo_invoke --describe-records; } |
//     node web/tools/command_types.mjs > web/src/lib/generated/commands.ts
// With --check FILE it compares instead and exits 1 when FILE is not what the
// table gives, so a command added, renamed or given another key cannot be
// forgotten on the page's side.
import { readFileSync } from 'node:fs';

// The TypeScript type of a record field's type as the records' listing
// writes it ("opt list of text", "Library", "map of text to text").
function fieldType(type, records, wanted) {
  if (type.startsWith('opt ')) return `${fieldType(type.slice(4), records, wanted)} | null`;
  if (type.startsWith('list of ')) {
    const item = fieldType(type.slice(8), records, wanted);
    return item.includes(' ') ? `(${item})[]` : `${item}[]`;
  }
  if (type === 'pair of text') return '[string, string]';
  if (type.startsWith('one of ')) return type.slice(7).split(' or ').map((form) => fieldType(form, records, wanted)).join(' | ');
  if (type.startsWith('map of text to ')) return `Record<string, ${fieldType(type.slice(15), records, wanted)}>`;
  if (type === 'text' || type === 'timestamp') return 'string';
  if (type === 'bool') return 'boolean';
  if (/^u?int(8|16|32|64)$|^real(32)?$/.test(type)) return 'number';
  if (records.has(type)) {
    wanted.add(type);
    return type;
  }
  // An enumeration: the back end writes its value's name.
  return 'string';
}

// The records' interfaces that the answers name, and those they name in turn.
function recordInterfaces(answers, describe) {
  const records = new Map();
  for (const line of describe.split('\n').slice(1)) {
    if (line.trim() === '') continue;
    const [record, forms, , jsonKey, , type, notes = '-'] = line.split('\t');
    if (!records.has(record)) records.set(record, { outward: false, tagged: false, fields: [] });
    const entry = records.get(record);
    if (forms.split(',').includes('json_out')) entry.outward = true;
    if (type === 'tag' || type === 'type') {
      // A tagged variant: its tag key, and each alternative's tag and record.
      entry.tagged = true;
      entry.tagKey = jsonKey;
      entry.alternatives = notes.split(' ').map((alternative) => alternative.split('='));
      continue;
    }
    entry.fields.push({ jsonKey, type, notes });
  }
  const wanted = new Set();
  for (const answer of answers)
    for (const name of answer.replaceAll('Record<string, ', '').match(/[A-Z][A-Za-z0-9]*/g) ?? []) {
      if (!records.has(name)) throw new Error(`réponse sans enregistrement : ${name}`);
      wanted.add(name);
    }
  const out = [];
  const written = new Set();
  while (written.size < wanted.size) {
    for (const name of [...wanted].sort()) {
      if (written.has(name)) continue;
      written.add(name);
      const { outward, tagged, fields, tagKey, alternatives } = records.get(name);
      if (!outward) {
        out.push(`export type ${name} = unknown;`, '');
        continue;
      }
      if (tagged) {
        // One object per alternative, told apart by its tag; an alternative
        // without fields has no description of its own.
        const forms = alternatives.map(([tag, alternative]) => {
          const head = `{ ${tagKey}: '${tag}' }`;
          if (!records.has(alternative)) return head;
          wanted.add(alternative);
          return `(${head} & ${alternative})`;
        });
        out.push(`export type ${name} = ${forms.join(' | ')};`, '');
        continue;
      }
      out.push(`export interface ${name} {`);
      for (const { jsonKey, type, notes } of fields) {
        const optional = /may_be_absent|omit_when_absent/.test(notes) ? '?' : '';
        out.push(`  ${jsonKey}${optional}: ${fieldType(type, records, wanted)};`);
      }
      out.push('}', '');
    }
  }
  return out;
}

// The events' rows: a name and its payload, a record's name, a JSON scalar,
// or "unknown" (an object the page's listener types itself).
function eventRows(text) {
  return text
    .split('\n')
    .slice(1)
    .filter((line) => line.trim() !== '')
    .map((line) => {
      const [name, payload] = line.split('\t');
      if (!/^[a-z][a-z0-9]*(-[a-z0-9]+)*$/.test(name)) throw new Error(`nom d'événement inattendu : ${name}`);
      if (!/^(number|string|boolean|null|unknown|[A-Z][A-Za-z0-9]*( \| null)?|string \| null)$/.test(payload ?? '')) throw new Error(`charge inattendue : ${name}.${payload}`);
      return { name, payload };
    });
}

// `text` cut at each `separator` outside brackets.
function topLevelParts(text, separator) {
  const out = [];
  let depth = 0;
  let from = 0;
  for (let at = 0; at < text.length; at++) {
    const c = text[at];
    if ('[<('.includes(c)) depth++;
    else if (']>)'.includes(c)) depth--;
    else if (depth === 0 && text.startsWith(separator, at)) {
      out.push(text.slice(from, at));
      from = at + separator.length;
      at = from - 1;
    }
  }
  out.push(text.slice(from));
  return out;
}

// Whether an answer's type is one the back end's declarations write: a
// record's or a plain type's name, a list of one ("X[]"), one form or
// several ("ScanCounts | TrackDetails[]", "Profil | null"), a list of two
// ("[number, boolean]") or an object of one type ("Record<string, string[]>").
function wellFormedAnswer(text) {
  const forms = topLevelParts(text, ' | ');
  if (forms.length > 1) return forms.every(wellFormedAnswer);
  if (text.endsWith('[]')) return wellFormedAnswer(text.slice(0, -2));
  if (text.startsWith('[') && text.endsWith(']')) {
    const items = topLevelParts(text.slice(1, -1), ', ');
    return items.length === 2 && items.every(wellFormedAnswer);
  }
  if (text.startsWith('Record<string, ') && text.endsWith('>')) return wellFormedAnswer(text.slice(15, -1));
  return /^[A-Za-z][A-Za-z0-9]*$/.test(text);
}

export function commandTypes(input) {
  const at = input.search(/^record\tforms\t/m);
  const before = at === -1 ? input : input.slice(0, at);
  const describe = at === -1 ? '' : input.slice(at);
  const eventsAt = before.search(/^event\tpayload$/m);
  const tsv = eventsAt === -1 ? before : before.slice(0, eventsAt);
  const events = eventsAt === -1 ? [] : eventRows(before.slice(eventsAt));
  const rows = tsv
    .split('\n')
    .filter((line) => line.trim() !== '')
    .map((line) => {
      const [name, , , keys = '', types = '', answer = ''] = line.split('\t');
      if (!/^[a-z][a-z0-9_]*$/.test(name)) throw new Error(`nom de commande inattendu : ${name}`);
      const keyList = keys === '' ? [] : keys.split(',');
      const typeList = types === '' ? keyList.map(() => 'unknown') : types.split(',');
      if (typeList.length !== keyList.length) throw new Error(`types inattendus : ${name}`);
      for (const type of typeList)
        if (!/^(string|number|boolean|string\[\]|string\[\]\[\]|number\[\]|unknown)( \| null)?$/.test(type))
          throw new Error(`type inattendu : ${name}.${type}`);
      if (answer !== '' && !wellFormedAnswer(answer)) throw new Error(`réponse inattendue : ${name}.${answer}`);
      return { name, keys: keyList, types: typeList, answer };
    });
  const out = [
    '// Generated by web/tools/command_types.mjs from the back end\'s command table',
    '// (`tavrelo_invoke --list-commands`); do not edit. The suite checks that it',
    '// is current (web_command_types).',
    '',
    '/** The arguments of each back-end command, by key; a key marked "?" may be left out. */',
    'export interface CommandArgs {',
  ];
  for (const { name, keys, types } of rows) {
    if (keys.length === 0) {
      out.push(`  ${name}: Record<string, never>;`);
      continue;
    }
    const fields = keys.map((key, i) => {
      const optional = key.endsWith('?');
      const bare = optional ? key.slice(0, -1) : key;
      if (!/^[A-Za-z][A-Za-z0-9_]*$/.test(bare)) throw new Error(`clé inattendue : ${name}.${key}`);
      return `${bare}${optional ? '?' : ''}: ${types[i]}`;
    });
    out.push(`  ${name}: { ${fields.join('; ')} };`);
  }
  out.push('}', '', '/** Every back-end command name. */', 'export type CommandName = keyof CommandArgs;', '');
  const answered = rows.filter((row) => row.answer !== '');
  out.push('/** The answer of each command that declares it. */', 'export interface CommandAnswers {');
  for (const { name, answer } of answered) out.push(`  ${name}: ${answer};`);
  out.push('}', '');
  out.push(
    '/** The answer of a command: its declared type, else `any` (the caller types it). */',
    'export type CommandAnswer<K> = K extends keyof CommandAnswers ? CommandAnswers[K] : any;',
    ''
  );
  const typed = events.filter((e) => e.payload !== 'unknown');
  out.push('/** The payload of each event the back end sends whose payload it describes. */', 'export interface EventPayloads {');
  for (const { name, payload } of typed) out.push(`  '${name}': ${payload};`);
  out.push('}', '', '/** The events whose payload is an object not yet described: their listeners type it. */');
  const untyped = events.filter((e) => e.payload === 'unknown').map((e) => `'${e.name}'`);
  out.push(`export type UntypedEventName = ${untyped.length ? untyped.join(' | ') : 'never'};`, '');
  out.push('/** Every event the back end sends. */', 'export type EventName = keyof EventPayloads | UntypedEventName;', '');
  out.push('// The records the answers and the events name, as the back end writes them.', '');
  const named = typed.map((e) => e.payload).filter((p) => /^[A-Z]/.test(p));
  out.push(...recordInterfaces([...answered.map((row) => row.answer), ...named], describe));
  out.push(`export const COMMAND_COUNT = ${rows.length};`, '');
  return out.join('\n');
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const text = commandTypes(readFileSync(0, 'utf8'));
  const check = process.argv.indexOf('--check');
  if (check === -1) {
    process.stdout.write(text);
  } else {
    const file = process.argv[check + 1];
    if (readFileSync(file, 'utf8') !== text) {
      console.error(`${file} ne suit plus la table des commandes : régénérez-le avec web/tools/command_types.mjs`);
      process.exit(1);
    }
  }
}
