// Opening the tag dialogs in the popin.
import { get } from 'svelte/store';
import { t } from '$lib/stores/i18n';
import { popinStore } from '$lib/stores/popin';
import type { Component } from 'svelte';

// `Component<any>`: each dialog has its own props, handed over untyped as the popin takes them.

const open = async (title: string, load: () => Promise<{ default: Component<any> }>, props: Record<string, unknown>, icon: string, size = 'xl') => {
  const { default: component } = await load();
  popinStore.open(get(t)(title), component, props, { size, flush: true, icon });
};

export const openTrackTagEditor = (path: string, onsaved?: () => void) =>
  open('tags.edit', () => import('./TrackTagEditor.svelte'), { path, onsaved }, 'lucide:tags');

export const openRenameDialog = (props: Record<string, unknown>) => open('rename.title', () => import('./RenameDialog.svelte'), props, 'lucide:file-pen');

export const openCleanDialog = (props: Record<string, unknown>) => open('clean.title', () => import('./CleanTagsDialog.svelte'), props, 'lucide:sparkles');

export const openHistoryDialog = (props: Record<string, unknown>) => open('history.title', () => import('./BatchHistoryDialog.svelte'), props, 'lucide:history', 'lg');
