// The one modal popin in which dialogs open. A dialog with unsaved changes
// registers a guard; closing asks it first.
import { get as read, writable } from 'svelte/store';
import type { Component } from 'svelte';

// `Component<any>`: the popin draws dialogs of every kind, each with its own
// props (handed over in `props`); a component type is contravariant in its
// props, so no narrower type accepts them all.
export interface PopinState {
  isOpen: boolean;
  title: string;
  component: Component<any> | null;
  props: Record<string, unknown>;
  size: string;
  flush: boolean;
  bare: boolean;
  icon: string | null;
}

export interface PopinOptions {
  size?: string;
  flush?: boolean;
  bare?: boolean;
  icon?: string | null;
}

const closed = (): PopinState => ({ isOpen: false, title: '', component: null, props: {}, size: 'md', flush: false, bare: false, icon: null });

function createPopinStore() {
  const store = writable<PopinState>(closed());
  let guard: (() => boolean | Promise<boolean>) | null = null;
  return {
    subscribe: store.subscribe,
    open(title: string, component: Component<any>, props: Record<string, unknown> = {}, options: PopinOptions = {}) {
      guard = null;
      store.set({
        isOpen: true, title, component, props, size: options.size ?? 'md', flush: !!(options.flush || options.bare), bare: !!options.bare,
        icon: options.icon ?? null
      });
    },
    /** Installs a close guard; answers the function that removes it (if still installed). */
    guard(check: () => boolean | Promise<boolean>): () => void {
      guard = check;
      return () => {
        if (guard === check) guard = null;
      };
    },
    async requestClose(): Promise<boolean> {
      if (!read(store).isOpen) return true;
      if (guard) {
        let ok = false;
        try {
          ok = await guard();
        } catch {
          ok = false;
        }
        if (!ok) return false;
      }
      guard = null;
      store.set(closed());
      return true;
    },
    close() {
      guard = null;
      store.set(closed());
    }
  };
}

export const popinStore = createPopinStore();
