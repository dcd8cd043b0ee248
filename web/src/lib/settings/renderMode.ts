// The render mode and DMA-BUF transfer as first read in this run: a change
// from these needs a restart, and the page says so until it happens.
import { writable } from 'svelte/store';

export interface RenderModeInfo {
  mode: string;
  dmabuf_mode: string;
  virt_kind: string | null;
  nvidia: boolean;
  dmabuf_active: boolean;
}

export const renderModeInfo = writable<RenderModeInfo | null>(null);
export const firstRenderMode = writable<{ mode: string; dmabuf: string } | null>(null);
