// The network amplifier remote: the controlled amplifier and its state,
// the amplifiers found, and the commands sent to it.
import { get as read, writable } from 'svelte/store';
import { errorText, invoke, listen, toasts } from './api';
import type { Amp, AmpStatus, AmpView, IdName } from '$lib/generated/commands';

// The back end's records: the amplifier, what it offers and its live state.
export type { Amp, AmpCaps, AmpState, AmpView } from '$lib/generated/commands';
/** An input or a listening mode of the amplifier. */
export type AmpChoice = IdName;
/** The power, volume, mute and input of one zone. */
export type AmpZoneState = AmpStatus;

type Zone = 'main' | 'zone2';
/** What the panel sends; each kind under the key `type`. */
export type AmpCommand =
  | { type: 'power'; zone: Zone; on: boolean }
  | { type: 'volume_step'; zone: Zone; up: boolean }
  | { type: 'volume'; zone: Zone; value: number }
  | { type: 'mute'; zone: Zone; on: boolean }
  | { type: 'input'; zone: Zone; id: string }
  | { type: 'mode'; id: string }
  | { type: 'bass'; value: number }
  | { type: 'treble'; value: number }
  | { type: 'nav'; key: 'up' | 'down' | 'left' | 'right' | 'enter' | 'back' | 'home' | 'menu' }
  | { type: 'net_select'; line: number }
  | { type: 'transport'; action: 'shuffle' | 'previous' | 'play_pause' | 'next' | 'repeat' };

export const AMP_BRANDS: Readonly<Record<string, string>> = {
  onkyo: 'Onkyo · Pioneer · Integra',
  denon: 'Denon · Marantz',
  yamaha: 'Yamaha'
};

interface State {
  view: AmpView | null;
  cover: unknown;
  found: Amp[];
  searching: boolean;
  searched: boolean;
}

function createAmpRemoteStore() {
  const store = writable<State>({ view: null, cover: null, found: [], searching: false, searched: false });
  let listening = false;
  // The answers of `amp_remote_select` and `amp_remote_status` are the view
  // when the back end made them, and the session's state events can overtake
  // them on their way: a session that connects at once (a receiver on the
  // same machine, a loaded one) sends "connected" before the answer that
  // still says otherwise. An event of the same amplifier that came while
  // the call ran is the newer view and stays.
  let events = 0;
  let lastEvent: AmpView | null = null;
  const answered = async (call: () => Promise<AmpView | null | undefined>) => {
    const before = events;
    const view = (await call()) ?? null;
    return events !== before && view && lastEvent?.amp?.id === view.amp?.id ? lastEvent : view;
  };

  return {
    subscribe: store.subscribe,
    async init() {
      try {
        const [view, cover] = await Promise.all([invoke('amp_remote_status'), invoke('amp_remote_cover')]);
        store.update((s) => ({ ...s, view: view ?? null, cover: cover ?? null }));
      } catch (error) {
        console.error('[télécommande] état :', error);
      }
      if (listening) return;
      listening = true;
      await listen('amp-remote-state', (e) => {
        events += 1;
        lastEvent = e.payload ?? null;
        store.update((s) => ({ ...s, view: lastEvent }));
      }).catch(() => {});
      await listen('amp-remote-cover', (e) => store.update((s) => ({ ...s, cover: e.payload ?? null }))).catch(() => {});
    },
    async discover() {
      store.update((s) => ({ ...s, searching: true }));
      try {
        const found = await (invoke('amp_remote_discover') as Promise<Amp[]>);
        store.update((s) => ({ ...s, found: Array.isArray(found) ? found : [], searched: true }));
      } catch (error) {
        console.error('[télécommande] recherche :', error);
      } finally {
        store.update((s) => ({ ...s, searching: false }));
      }
    },
    async select(amp: Amp | null) {
      const view = await answered(() => invoke('amp_remote_select', amp ? { amp } : {}));
      store.update((s) => ({ ...s, view }));
    },
    async send(command: AmpCommand) {
      try {
        await invoke('amp_remote_send', { command });
      } catch (error) {
        toasts.push({ type: 'error', title: errorText(error), message: '' });
      }
    },
    async setEnabled(on: boolean) {
      await invoke('set_amp_remote_enabled', { enabled: on });
      const view = on ? await answered(() => invoke('amp_remote_status')) : null;
      store.update((s) => ({ ...s, view, searched: false, found: on ? s.found : [] }));
    },
    get: () => read(store)
  };
}

export const ampRemoteStore = createAmpRemoteStore();

/** The list of the remote page: the controlled amplifier first even when a new search lost it, without repeats. */
export function ampList(found: Amp[], controlled: Amp | null): Amp[] {
  if (!controlled) return found;
  return [controlled, ...found.filter((a) => a.id !== controlled.id)];
}
