// The render mode and DMA-BUF transfer as first read in this run: a change
// from these needs a restart, and the page says so until it happens.
import { writable } from 'svelte/store';
import { invoke } from '$lib/stores/api';
import type { RenderModeInfo as RenderModeInfoRecord } from '$lib/generated/commands';

/** The back end's record, as the command table describes it. */
export type RenderModeInfo = RenderModeInfoRecord;

export const renderModeInfo = writable<RenderModeInfo | null>(null);
export const firstRenderMode = writable<{ mode: string; dmabuf: string } | null>(null);

export const readRenderMode = () => (invoke('get_render_mode') as Promise<RenderModeInfo>);
/** Keeps the render mode for the next start; answers the modes as they now stand. */
export const saveRenderMode = (value: string) => (invoke('set_render_mode', { value }) as Promise<RenderModeInfo>);
/** Keeps the DMA-BUF transfer mode for the next start; answers the modes as they now stand. */
export const saveDmabufMode = (value: string) => (invoke('set_dmabuf_mode', { value }) as Promise<RenderModeInfo>);
