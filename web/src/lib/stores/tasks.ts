// The back end's long work (imports, rescans, cover and portrait downloads,
// thumbnail migration, preparing a track) as one list of tasks that the
// player bar shows as chips and the sidebar footer reads.
import { derived, get as read, writable } from 'svelte/store';
import { listenEach, type PayloadHandlers, type UnlistenFn } from './api';
import { counted, currentLocale, fill, t } from './i18n';

export interface Task {
  id: string;
  label: string;
  icon: string;
  current: number;
  total: number;
  percent: number;
  detail: string;
  active: boolean;
  completedAt: number | null;
}

export const COMPLETED_VISIBLE_MS = 4000;

const blank = (id: string): Task => ({ id, label: '', icon: '', current: 0, total: 0, percent: 0, detail: '', active: true, completedAt: null });
const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const str = (v: unknown) => (typeof v === 'string' ? v : '');
const share = (current: number, total: number) => (total > 0 ? Math.round((current * 100) / total) : 0);

/** A byte count in the units of the interface language ("1,5 Mo", "12 KB"). */
export function sizeText(bytes: unknown, locale: string): string {
  const french = locale.startsWith('fr');
  const units = french ? ['o', 'Ko', 'Mo', 'Go', 'To'] : ['B', 'KB', 'MB', 'GB', 'TB'];
  let value = num(bytes);
  if (value <= 0) return `0 ${units[0]}`;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit++;
  }
  const digits = value < 10 && unit > 0 ? 1 : 0;
  return `${new Intl.NumberFormat(locale, { maximumFractionDigits: digits, minimumFractionDigits: digits }).format(value)} ${units[unit]}`;
}

function createTaskProgressStore() {
  const store = writable<Map<string, Task>>(new Map());
  const timers = new Map<string, ReturnType<typeof setTimeout>>();
  let unlisten: UnlistenFn[] = [];

  const get = (id: string) => read(store).get(id);
  const rescanActive = () => get('rescan')?.active === true;

  function update(id: string, fields: Partial<Task>) {
    const timer = timers.get(id);
    if (timer && fields.active !== false) {
      clearTimeout(timer);
      timers.delete(id);
    }
    store.update((m) => {
      const next = new Map(m);
      next.set(id, { ...(m.get(id) ?? blank(id)), ...fields, id });
      return next;
    });
  }

  function complete(id: string) {
    if (!get(id)) return;
    update(id, { active: false, percent: 100, completedAt: Date.now() });
    const old = timers.get(id);
    if (old) clearTimeout(old);
    timers.set(
      id,
      setTimeout(() => {
        timers.delete(id);
        cancel(id);
      }, COMPLETED_VISIBLE_MS)
    );
  }

  function cancel(id: string) {
    const timer = timers.get(id);
    if (timer) clearTimeout(timer);
    timers.delete(id);
    store.update((m) => {
      if (!m.has(id)) return m;
      const next = new Map(m);
      next.delete(id);
      return next;
    });
  }

  const tr = () => read(t);
  const handlers: PayloadHandlers = {
    'import-progress': (p) => {
      if (rescanActive()) return update('rescan', { detail: str(p?.file_name) });
      update('import', {
        label: tr()('system.task_importing'), icon: 'lucide:hard-drive-download', current: num(p?.current), total: num(p?.total),
        percent: num(p?.percent), detail: str(p?.file_name), active: true
      });
    },
    'import-listing': (p) => {
      if (rescanActive()) return;
      update('import', {
        label: tr()('system.task_listing'), icon: 'lucide:folder-search', current: 0, total: 0, percent: 0,
        detail: counted(tr(), 'system.files_found', num(p?.found), {}, read(currentLocale)), active: true
      });
    },
    'import-complete': (p) => {
      if (rescanActive()) return;
      const total = num(p?.total);
      const label = p?.cancelled === true ? tr()('system.task_import_stopped') : counted(tr(), 'system.task_import_done', total, {}, read(currentLocale));
      update('import', { label, icon: 'lucide:hard-drive-download', percent: 100, current: total, total, detail: '' });
      complete('import');
    },
    // The search index takes in a large import's names after its answer.
    'import-search-index': (p) => {
      if (p?.active === true) update('search-index', { label: tr()('system.task_search_index'), icon: 'lucide:search', percent: 0, detail: '', active: true });
      else complete('search-index');
    },
    'artist-image-progress': (p) =>
      update('artist-images', {
        label: tr()('common.artist_images'), icon: 'lucide:image', current: num(p?.current), total: num(p?.total),
        percent: share(num(p?.current), num(p?.total)), detail: str(p?.name), active: true
      }),
    'artist-image-complete': () => complete('artist-images'),
    'album-cover-progress': (p) =>
      update('album-covers', {
        label: tr()('system.task_album_covers'), icon: 'lucide:disc-3', current: num(p?.current), total: num(p?.total),
        percent: share(num(p?.current), num(p?.total)), detail: str(p?.name), active: true
      }),
    'album-cover-complete': () => complete('album-covers'),
    'rescan-start': (p) =>
      update('rescan', { label: fill(tr()('system.task_rescan'), { name: str(p?.library_name) }), icon: 'lucide:refresh-cw', percent: 0, detail: '', active: true }),
    'rescan-progress': (p) => update('rescan', { current: num(p?.current), total: num(p?.total), percent: share(num(p?.current), num(p?.total)), active: true }),
    'rescan-complete': () => complete('rescan'),
    'migration-progress': (p) => {
      const current = num(p?.current);
      const total = num(p?.total);
      update('migration', { label: tr()('system.task_thumbnails'), icon: 'lucide:folder-sync', current, total, percent: num(p?.percent), detail: str(p?.file_name), active: true });
      if (current >= total) complete('migration');
    },
    'playback-preparing': (p) => {
      if (p === true) update('playback-preparing', { label: tr()('player.preparing'), icon: 'lucide:loader-circle', current: 0, total: 0, percent: 0, detail: '', active: true });
      else complete('playback-preparing');
    },
    'playback-preparing-progress': (p) => {
      const decoded = num(p?.decoded_bytes);
      const total = num(p?.total_bytes);
      const locale = read(currentLocale);
      update('playback-preparing', {
        label: tr()('player.preparing'), icon: 'lucide:loader-circle', current: decoded, total,
        percent: Math.min(99, share(decoded, total)),
        detail: total > 0 ? `${sizeText(decoded, locale)} / ${sizeText(total, locale)}` : sizeText(decoded, locale), active: true
      });
    }
  };

  return {
    subscribe: store.subscribe,
    update,
    complete,
    cancel,
    /** For the tests: the handler of one event, as `init` registers it. */
    handle(event: string, payload: unknown) {
      (handlers as Record<string, ((payload: unknown) => unknown) | undefined>)[event]?.(payload);
    },
    async init() {
      if (unlisten.length) return;
      unlisten.push(...(await listenEach(handlers, (event, error) => console.error('[tâches] écoute ' + event + ' :', error))));
    },
    destroy() {
      for (const stop of unlisten) void stop().catch(() => {});
      unlisten = [];
      for (const timer of timers.values()) clearTimeout(timer);
      timers.clear();
    }
  };
}

export const taskProgressStore = createTaskProgressStore();

/** The tasks in their order of arrival, the running ones first. */
export const activeTasks = derived(taskProgressStore, (m) => {
  const list = [...m.values()];
  return [...list.filter((x) => x.active), ...list.filter((x) => !x.active)];
});

