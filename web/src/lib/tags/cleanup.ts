// The cleaning rules, the batch journal's times and the audit's grouping.
import { currentValue, type WorkshopRowView } from './workshopRows';
import type { AuditIssue } from '$lib/generated/commands';

export const CLEAN_RULES = ['underscores', 'leading_number', 'featuring', 'spaces', 'title_case'] as const;
export const CLEANED_FIELDS = ['title', 'artist', 'album', 'album_artist', 'genre', 'composer', 'comment'] as const;

/** The active rules in the order they were switched on. */
export const toggleRule = (active: string[], rule: string): string[] => (active.includes(rule) ? active.filter((r) => r !== rule) : [...active, rule]);

export const cleaningKey = (path: string, field: string) => `${path}\u0000${field}`;

/** Every non-empty text value of the rows, under its cleaning key. */
export function cleaningValues(rows: WorkshopRowView[]): [string, string][] {
  const out: [string, string][] = [];
  for (const row of rows)
    for (const field of CLEANED_FIELDS) {
      const value = currentValue(row, field);
      if (value !== '') out.push([cleaningKey(row.path, field), value]);
    }
  return out;
}

export interface CleanChange {
  path: string;
  field: string;
  before: string;
  after: string;
}

export function cleanChanges(answer: [string, string][], sentValues: [string, string][]): CleanChange[] {
  const before = new Map(sentValues);
  return answer.map(([key, after]) => {
    const cut = key.lastIndexOf('\u0000');
    return { path: key.slice(0, cut), field: key.slice(cut + 1), before: before.get(key) ?? '', after };
  });
}

/** A journal time ("2026-12-16 17:40:00", UTC) in the interface's date and time; unreadable text as it is. */
export function journalTime(text: string, locale: string): string {
  const ms = Date.parse(text.replace(' ', 'T') + 'Z');
  if (!Number.isFinite(ms)) return text;
  try {
    return new Intl.DateTimeFormat(locale, { dateStyle: 'medium', timeStyle: 'short' }).format(ms);
  } catch {
    return new Intl.DateTimeFormat('fr', { dateStyle: 'medium', timeStyle: 'short' }).format(ms);
  }
}

export const SEVERITIES = [
  { id: 'essential', icon: 'lucide:circle-alert', colour: '#dc2626' },
  { id: 'coherence', icon: 'lucide:arrow-left-right', colour: '#f59e0b' },
  { id: 'duplicate', icon: 'lucide:copy', colour: '#8b5cf6' },
  { id: 'incomplete', icon: 'lucide:circle-dashed', colour: '#0ea5e9' },
  { id: 'blocked', icon: 'lucide:lock', colour: '#64748b' }
] as const;

/** One group of findings of a tag audit, as the back end sends it. */
export type AuditGroup = AuditIssue;

/** The severities that have groups, in display order, each with its groups as received. */
export const bySeverity = (groups: AuditGroup[]) =>
  SEVERITIES.map((s) => ({ ...s, groups: groups.filter((g) => g.severity === s.id) })).filter((s) => s.groups.length > 0);

/** Paths concerned, each counted once over all groups. */
export const distinctPaths = (groups: AuditGroup[]) => new Set(groups.flatMap((g) => g.paths ?? [])).size;

export const samplesText = (g: AuditGroup) => (g.samples ?? []).join(' · ') + (g.count > (g.samples?.length ?? 0) ? '…' : '');
