// Development stand-in for the shell's bridge: answers commands from
// fixtures and delivers emitted events, so that a plain browser can render
// the pages. Never part of a production build.
import fixtures from './fixtures.json';
import type { EventHandler, UnlistenFn } from '../stores/api';

type Args = Record<string, unknown>;

// `EventHandler<any>`: the stand-in keeps the listeners of every event in one
// table and hands each the payload a fixture or an emit gave, unchecked.

export function createMockBridge(answers: Record<string, unknown> = fixtures) {
  const listeners = new Map<string, Map<number, EventHandler<any>>>();
  let nextId = 1;
  const calls: { cmd: string; args: Args }[] = [];

  function dispatch(event: string, payload: unknown) {
    for (const [id, callback] of [...(listeners.get(event) ?? [])]) callback({ event, id, payload });
  }

  async function invoke(cmd: string, args: Args = {}): Promise<unknown> {
    calls.push({ cmd, args });
    if (cmd === 'plugin:event|emit') {
      queueMicrotask(() => dispatch(String(args.event), args.payload));
      return null;
    }
    if (cmd === 'plugin:event|listen' || cmd === 'plugin:event|unlisten') return null;
    if (Object.hasOwn(answers, cmd)) return structuredClone(answers[cmd]);
    throw `Commande inconnue : ${cmd}`;
  }

  async function listen(event: string, callback: EventHandler<any>, options?: { target?: string }): Promise<UnlistenFn> {
    let set = listeners.get(event);
    if (!set) listeners.set(event, (set = new Map()));
    const id = nextId++;
    set.set(id, callback);
    const target = options?.target ? { kind: 'AnyLabel', label: options.target } : { kind: 'Any' };
    await invoke('plugin:event|listen', { event, target, handler: id });
    return async () => {
      if (set!.delete(id)) await invoke('plugin:event|unlisten', { event, eventId: id });
    };
  }

  return { invoke, listen, calls, dispatch };
}

export function installMockBridge() {
  const bridge = createMockBridge();
  Object.defineProperty(window, '__TAVRELO__', { value: Object.freeze({ invoke: bridge.invoke, listen: bridge.listen }), configurable: true });
  console.info('[mock] pont de développement installé');
}
