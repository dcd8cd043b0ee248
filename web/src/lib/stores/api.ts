// The page's one channel to the back end: named commands answered by JSON or
// by a (French) error text, and named events. Everything goes through the
// bridge that the shell injects before any script of the page runs.
import { writable } from 'svelte/store';
import type { CommandAnswer, CommandArgs, CommandName, EventName, EventPayloads, UntypedEventName, WindowPoint, WindowSize } from '$lib/generated/commands';

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };
export type Args = Record<string, unknown>;

export interface TavreloEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}
export type EventHandler<T = unknown> = (event: TavreloEvent<T>) => void;
export type UnlistenFn = () => Promise<void>;

// `EventHandler<any>` here and in the implementations of `listen` and
// `listenOnce`: the bridge carries every event's payload as it came, and the
// overloads above give each caller its own payload type.
interface Bridge {
  invoke(cmd: string, args: Args): Promise<unknown>;
  listen(event: string, callback: EventHandler<any>, options?: ListenOptions): Promise<UnlistenFn>;
}

declare global {
  interface Window {
    __TAVRELO__?: Bridge;
  }
}

const NO_BRIDGE = 'Pont natif indisponible';

function bridge(): Bridge {
  const b = typeof window === 'undefined' ? undefined : window.__TAVRELO__;
  if (!b) throw NO_BRIDGE;
  return b;
}

/** A plug-in operation of the shell: "plugin:<plug-in>|<operation>". */
export type PluginOperation = `plugin:${string}|${string}`;
export type Invokable = CommandName | PluginOperation;

/**
 * What follows the name in a call: a command's own keys (required ones must
 * be there, no other key may be), any arguments for a plug-in operation.
 */
export type InvokeRest<K> = K extends CommandName
  ? {} extends CommandArgs[K]
    ? [args?: CommandArgs[K], options?: unknown]
    : [args: CommandArgs[K], options?: unknown]
  : [args?: Args, options?: unknown];

/**
 * Calls one back-end command (snake_case). The name must be one of the
 * command table's (web/src/lib/generated/commands.ts) and the arguments are
 * checked against the command's keys and value types; the answer has the type
 * the command declares (`any` for one that does not). A caller that needs a
 * narrower answer narrows the declared one (`invoke(…) as Promise<T>`); no
 * form of the call leaves the arguments unchecked.
 */
export function invoke<K extends CommandName>(cmd: K, ...rest: InvokeRest<K>): Promise<CommandAnswer<K>>;
/** A plug-in operation of the shell ("plugin:<plug-in>|<operation>"): its own arguments and answer. */
export function invoke<T = any>(cmd: PluginOperation, args?: Args, options?: unknown): Promise<T>;
export async function invoke(cmd: Invokable, ...rest: [args?: unknown, options?: unknown]): Promise<unknown> {
  const [args] = rest;
  return await bridge().invoke(cmd, (args ?? {}) as Args);
}

/** A command and its arguments, checked together: for a caller that picks the command at run time. */
export type CommandCall<K extends CommandName = CommandName> = { [C in K]: [cmd: C, args: CommandArgs[C]] }[K];

/** Runs a call picked at run time; its command and arguments were checked together where it was made. */
export async function invokeCall<K extends CommandName>(call: CommandCall<K>): Promise<CommandAnswer<K>> {
  return (await bridge().invoke(call[0], (call[1] ?? {}) as Args)) as CommandAnswer<K>;
}

/** The text to show for a failed call: its message, else the value as text. */
export function errorText(error: unknown): string {
  if (error === null || error === undefined) return '';
  if (error instanceof Error) return error.message;
  if (typeof error === 'string') return error;
  if (error && typeof error === 'object') {
    const message = (error as { message?: unknown }).message;
    if (typeof message === 'string') return message;
    try {
      return JSON.stringify(error);
    } catch {
      /* fall through */
    }
  }
  return String(error);
}

// The database's own words when a record asked for by id has no row: the
// catalogue's detail reads (get_album, get_artist, get_track) answer it for a
// record removed since the link to it was drawn.
const MISSING_ROW = 'no rows returned by a query that expected to return at least one row';

/** The call failed because the record it names no longer exists. */
export const isMissingRecord = (error: unknown) => errorText(error).includes(MISSING_ROW);

/**
 * An address of the shell's local-file scheme for an absolute path. Each
 * segment is escaped on its own so that "#", "?" or "%" in a file name stay
 * part of the path.
 */
export function convertFileSrc(path: string, protocol = 'asset'): string {
  const absolute = path.startsWith('/') ? path : '/' + path;
  const encoded = absolute
    .split('/')
    .map((segment) => encodeURIComponent(segment))
    .join('/');
  return `${protocol}://localhost${encoded}`;
}

export interface ListenOptions {
  target?: string;
}

/**
 * Registers a handler for a back-end event; resolves to its unlisten function.
 * The event must be one the back end sends (web/src/lib/generated/commands.ts,
 * from its event table), and the handler gets the payload the table gives it;
 * for an event whose payload is not described yet the listener names its type.
 */
export function listen<E extends keyof EventPayloads>(event: E, handler: EventHandler<EventPayloads[E]>, options?: ListenOptions): Promise<UnlistenFn>;
export function listen<T = unknown>(event: UntypedEventName, handler: EventHandler<T>, options?: ListenOptions): Promise<UnlistenFn>;
export async function listen(event: EventName, handler: EventHandler<any>, options?: ListenOptions): Promise<UnlistenFn> {
  return bridge().listen(event, handler, options);
}

/** Like listen, but the listener is gone before the handler sees the first event. */
export function listenOnce<E extends keyof EventPayloads>(event: E, handler: EventHandler<EventPayloads[E]>, options?: ListenOptions): Promise<UnlistenFn>;
export function listenOnce<T = unknown>(event: UntypedEventName, handler: EventHandler<T>, options?: ListenOptions): Promise<UnlistenFn>;
export async function listenOnce(event: EventName, handler: EventHandler<any>, options?: ListenOptions): Promise<UnlistenFn> {
  let done = false;
  let stop: UnlistenFn | undefined;
  stop = await bridge().listen(
    event,
    (e) => {
      if (done) return;
      done = true;
      void stop?.().catch(() => {});
      handler(e);
    },
    options
  );
  return async () => {
    done = true;
    await stop?.();
  };
}

/**
 * Handlers by event, each taking its event's payload: the table's, or the
 * type its handler names for an event whose payload is not described.
 */
export type PayloadHandlers = { [E in keyof EventPayloads]?: (payload: EventPayloads[E]) => unknown } & {
  // The payload of an event the table does not describe is the handler's own type.
  [E in UntypedEventName]?: (payload: any) => unknown;
};

/**
 * Registers each handler for its event, in order; a registration that is
 * refused is told to `refused` and the others go on. Resolves to the
 * unlisten functions of those that took.
 */
export async function listenEach(handlers: PayloadHandlers, refused: (event: string, error: unknown) => void): Promise<UnlistenFn[]> {
  const taken: UnlistenFn[] = [];
  for (const [event, handler] of Object.entries(handlers) as [EventName, ((payload: unknown) => unknown) | undefined][]) {
    if (!handler) continue;
    try {
      taken.push(await bridge().listen(event, (e) => void handler(e.payload)));
    } catch (error) {
      refused(event, error);
    }
  }
  return taken;
}

/** Emits an event to the page's own listeners, through the shell. */
export function emit(event: string, payload?: unknown): Promise<void> {
  return invoke('plugin:event|emit', { event, payload });
}

export function emitTo(target: string | { kind: string; label?: string }, event: string, payload?: unknown): Promise<void> {
  const t = typeof target === 'string' ? { kind: 'AnyLabel', label: target } : target;
  return invoke('plugin:event|emit_to', { target: t, event, payload });
}

// ------------------------------------------------------------ window

/** The label of the main window, which every window operation names. */
export const MAIN_WINDOW = 'main';

/** One operation of the window plug-in on the main window ("minimize", "set_size"…). */
export function windowOp<T = unknown>(op: string, args: Args = {}): Promise<T> {
  return invoke<T>(`plugin:window|${op}`, { label: MAIN_WINDOW, ...args });
}

// ------------------------------------------------------------ window events

export type { WindowSize };
export type WindowPosition = WindowPoint;

/** The window's inner size, in logical pixels, each time it changes. */
export const onWindowResized = (handler: EventHandler<WindowSize>) => listen('window-resized', handler);

/** The window's position, in logical pixels, each time it changes. */
export const onWindowMoved = (handler: EventHandler<WindowPosition>) => listen('window-moved', handler);

// ---------------------------------------------------------------- notices

export type ToastType = 'error' | 'warning' | 'success' | 'info';
export interface Toast {
  id: number;
  type: ToastType | string;
  title: string;
  message?: string;
  duration: number;
}
export type NewToast = Omit<Toast, 'id' | 'duration'> & { duration?: number };

export const TOAST_DURATION = 2500;

function createToasts() {
  const { subscribe, update } = writable<Toast[]>([]);
  let next = 0;
  return {
    subscribe,
    /** Appends a notice and answers its id (0, 1, 2… for the page's life). */
    push(notice: NewToast): number {
      const id = next++;
      update((list) => [...list, { ...notice, id, duration: notice.duration ?? TOAST_DURATION }]);
      return id;
    },
    remove(id: number): void {
      update((list) => list.filter((n) => n.id !== id));
    }
  };
}

export const toasts = createToasts();

// ------------------------------------------------- plug-ins the client calls

export const autostart = {
  isEnabled: () => invoke<boolean>('plugin:autostart|is_enabled'),
  enable: () => invoke<void>('plugin:autostart|enable'),
  disable: () => invoke<void>('plugin:autostart|disable')
};

export const notificationPermissionGranted = () => invoke<boolean>('plugin:notification|is_permission_granted');

export const openDialog = (options: Record<string, unknown>) => invoke<string | string[] | null>('plugin:dialog|open', { options });

export const closeResource = (rid: number) => invoke<void>('plugin:resources|close', { rid });
/** Starts the program again (the shell ends this run first). */
export const restartProgram = () => invoke<void>('plugin:process|restart');
/** Shows these files selected in the system's file manager. */
export const revealInFileManager = (paths: string[]) => invoke<void>('plugin:opener|reveal_item_in_dir', { paths });
