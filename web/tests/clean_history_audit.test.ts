// Tag cleaning, the batch history and the audit view on the real bridge.
import { afterEach, describe, expect, it } from 'vitest';
import { flushSync } from 'svelte';
import { installBridge } from './bridge_support';
import type { BatchJournal } from '../src/lib/generated/commands';
import { cloneLikeTheShell, show, unmountAll, until } from './tag_dialog_support';
import CleanTagsDialog from '../src/lib/tags/CleanTagsDialog.svelte';
import BatchHistoryDialog from '../src/lib/tags/BatchHistoryDialog.svelte';
import AuditView from '../src/lib/tags/AuditView.svelte';
import { journalTime, samplesText, toggleRule } from '../src/lib/tags/cleanup';
import { dictionaries, lookup } from '../src/lib/stores/i18n';

const fr = (key: string) => lookup(dictionaries.fr, key);

afterEach(() => {
  unmountAll();
  document.body.innerHTML = '';
});

describe('CleanTagsDialog', () => {
  const rows = [
    { path: '/m/a.flac', readable: true, original: { title: 'un_titre', artist: 'A', year: '2001', track_number: '1', comment: '' }, edits: { artist: 'Ar_tiste' } },
    { path: '/m/b.flac', readable: false, original: { title: 'x_y' }, edits: {} }
  ];

  it('sends only non-empty text values of the readable rows with the rules in order, and applies in one step', async () => {
    const bridge = installBridge(({ cmd, args }) =>
      cmd === 'clean_tags' ? args.values.filter(([, v]: [string, string]) => v.includes('_')).map(([k, v]: [string, string]) => [k, v.replace(/_/g, ' ')]) : null
    );
    cloneLikeTheShell();
    const steps: string[] = [];
    const workshop = { group: (action: () => void) => { steps.push('début'); action(); steps.push('fin'); }, set: (p: string, f: string, v: string) => steps.push(`${p} ${f} ${v}`) };
    let applied = 0;
    const root = show(CleanTagsDialog, { rows, workshop, onapplied: (n: number) => (applied = n) });
    expect(root.textContent).toContain(fr('clean.pick_rule'));
    const switches = root.querySelectorAll('[role="switch"]') as NodeListOf<HTMLButtonElement>;
    switches[3].click();
    switches[0].click();
    flushSync();
    await until(() => root.querySelectorAll('[data-change]').length === 2);
    const last = bridge.posted.filter((p) => p.cmd === 'clean_tags').at(-1)!.args;
    expect(last.rules).toEqual(['spaces', 'underscores']);
    expect(last.values).toEqual([['/m/a.flac\u0000title', 'un_titre'], ['/m/a.flac\u0000artist', 'Ar_tiste']]);
    expect(root.textContent).toContain(`2 ${fr('clean.changes')}`);
    (root.querySelector('[data-apply]') as HTMLButtonElement).click();
    expect(steps).toEqual(['début', '/m/a.flac title un titre', '/m/a.flac artist Ar tiste', 'fin']);
    expect(applied).toBe(2);
  });

  it('says when the rules change nothing', async () => {
    installBridge(() => []);
    const root = show(CleanTagsDialog, { rows, workshop: { group: () => {}, set: () => {} } });
    (root.querySelector('[role="switch"]') as HTMLButtonElement).click();
    await until(() => root.textContent?.includes(fr('clean.nothing')));
    expect((root.querySelector('[data-apply]') as HTMLButtonElement).disabled).toBe(true);
  });

  it('keeps the rules in the order they were switched on', () => {
    expect(toggleRule(toggleRule(toggleRule(['spaces'], 'featuring'), 'spaces'), 'spaces')).toEqual(['featuring', 'spaces']);
  });
});

describe('BatchHistoryDialog', () => {
  const journal = (undone: boolean): BatchJournal[] => [
    { id: 'b1', kind: 'restructure', pattern: '{artist}/{title}.{ext}', created_at: '2026-12-16 17:40:00', total: 3, succeeded: 3, failed: 0, undone_at: undone ? '2026-12-16 18:00:00' : null, finished: true },
    { id: 'b2', kind: 'rename', pattern: null, created_at: 'pas une date', total: 2, succeeded: 0, failed: 2, undone_at: null, finished: true },
    { id: 'b3', kind: 'tags', pattern: null, created_at: '2026-12-16 19:00:00', total: 1000, succeeded: 37, failed: 0, undone_at: null, finished: false }
  ];

  it('undoes after the inline confirmation, shows the banner with the first failure, and reads the list again', async () => {
    let undone = false;
    const bridge = installBridge({
      list_batch_journal: () => journal(undone),
      undo_batch: () => {
        undone = true;
        return { batch_id: 'b1', succeeded: 2, failed: [{ path: '/x', message: 'Destination occupée' }], moved: [['/n/a', '/m/a']] };
      }
    });
    const moved: unknown[] = [];
    const root = show(BatchHistoryDialog, { onundone: (m: unknown) => moved.push(m) });
    await until(() => root.querySelector('[data-entry="b1"]'));
    expect(bridge.posted.find((p) => p.cmd === 'list_batch_journal')!.args).toEqual({ limit: 50 });
    expect(root.querySelector('[data-entry="b2"]')!.textContent).toContain('pas une date');
    expect(root.querySelector('[data-entry="b2"]')!.textContent).toContain('—');
    expect((root.querySelector('[data-entry="b2"] [data-undo]') as HTMLButtonElement).disabled).toBe(true);
    // A batch the program was killed in: said interrupted, its 37 written files still undoable.
    expect(root.querySelector('[data-entry="b3"] [data-interrupted]')!.textContent).toBe(fr('history.interrupted'));
    expect(root.querySelector('[data-entry="b1"] [data-interrupted]')).toBeNull();
    expect(root.querySelector('[data-entry="b2"] [data-interrupted]')).toBeNull();
    expect((root.querySelector('[data-entry="b3"] [data-undo]') as HTMLButtonElement).disabled).toBe(false);
    (root.querySelector('[data-entry="b1"] [data-undo]') as HTMLButtonElement).click();
    flushSync();
    (root.querySelector('[data-entry="b1"] [data-confirm]') as HTMLButtonElement).click();
    await until(() => root.querySelector('[data-entry="b1"]')?.textContent?.includes(fr('history.already_undone')));
    expect(root.querySelector('[data-entry="b1"] button')).toBeNull();
    expect(root.querySelector('[data-banner]')!.textContent).toContain(`2 ${fr('history.restored')} · 1 ${fr('rename.failed')} Destination occupée`);
    expect(moved).toEqual([[['/n/a', '/m/a']]]);
  });

  it('reads creation times as UTC', () => {
    expect(journalTime('2026-12-16 17:40:00', 'en-GB')).toBe(new Intl.DateTimeFormat('en-GB', { dateStyle: 'medium', timeStyle: 'short' }).format(Date.UTC(2026, 11, 16, 17, 40)));
    expect(journalTime('hier', 'fr')).toBe('hier');
  });
});

describe('AuditView', () => {
  it('groups by severity in order, counts shared paths once, and hands a picked group over with its label', async () => {
    installBridge(({ cmd }) =>
      cmd === 'audit_library'
        ? {
            scanned: 120,
            groups: [
              { kind: 'missing_year', severity: 'incomplete', count: 40, paths: ['/a', '/b'], samples: ['A', 'B', 'C'] },
              { kind: 'missing_title', severity: 'essential', count: 2, paths: ['/b', '/c'], samples: ['B', 'C'] }
            ]
          }
        : null
    );
    const picked: unknown[] = [];
    const root = show(AuditView, { libraryId: 3, onpick: (g: any, label: string) => picked.push([g.kind, label]) });
    await until(() => root.querySelector('[data-group]'));
    expect([...root.querySelectorAll('[data-severity]')].map((s) => s.getAttribute('data-severity'))).toEqual(['essential', 'incomplete']);
    expect(root.querySelector('[data-audit-subtitle]')!.textContent).toContain(`3 / 120 ${fr('audit.tracks_concerned')}`);
    expect(root.querySelector('[data-group="missing_year"]')!.textContent).toContain('A · B · C…');
    expect(root.querySelector('[data-group="missing_title"]')!.textContent).not.toContain('…');
    (root.querySelector('[data-group="missing_year"]') as HTMLButtonElement).click();
    expect(picked).toEqual([['missing_year', fr('audit.kind.missing_year')]]);
  });

  it('shows a failure in its strip and an all-good result', async () => {
    let fail = true;
    installBridge({
      audit_library: () => {
        if (fail) throw 'Bibliothèque introuvable';
        return { scanned: 10, groups: [] };
      }
    });
    const root = show(AuditView, { libraryId: 3 });
    await until(() => root.textContent?.includes('Bibliothèque introuvable'));
    fail = false;
    (root.querySelector('[data-rescan]') as HTMLButtonElement).click();
    await until(() => root.textContent?.includes(fr('audit.all_good')));
    expect(samplesText({ kind: 'x', severity: 'x', count: 2, paths: [], samples: ['a', 'b'] })).toBe('a · b');
  });
});
