// The parts of the frame that nothing shows at start: panels, bars and
// dialogs that open on a user's action or a later event. They are one chunk
// of their own, loaded once the start-up screen has gone (`later.svelte.ts`),
// so that their code is neither fetched nor parsed before the first screen.
export { default as QueuePanel } from '$lib/player/QueuePanel.svelte';
export { default as SelectionBar } from '$lib/tags/SelectionBar.svelte';
export { default as BatchPanel } from '$lib/tags/BatchPanel.svelte';
export { default as AmpRemote } from '$lib/ampRemote/AmpRemote.svelte';
export { default as UpdaterBanner } from '$lib/components/updates/UpdaterBanner.svelte';
export { default as SupportPrompt } from '$lib/components/updates/SupportPrompt.svelte';
export { default as ContextMenuHost } from '$lib/library/ContextMenuHost.svelte';
export { default as ProfilePopin } from '$lib/profile/ProfilePopin.svelte';
export { default as WhatsNewDialog } from '$lib/whatsNew/WhatsNewDialog.svelte';
export { default as LibraryFoldersDialog } from '$lib/library/LibraryFoldersDialog.svelte';
export { default as LibraryForm } from '$lib/library/LibraryForm.svelte';
export { default as PlaylistForm } from '$lib/playlists/PlaylistForm.svelte';
export { default as SidebarOrganize } from '$lib/sidebar/SidebarOrganize.svelte';
export { default as DeviceDialog } from '$lib/settings/audio/DeviceDialog.svelte';
