// The system's media controls (MPRIS on Linux): what plays is pushed to the
// back end, and the words of the controls, of a second start and of the
// launch arguments drive the player.
import { get as read, type Unsubscriber } from 'svelte/store';
import { invoke, listen, type UnlistenFn } from './api';
import { player, playerPosition, queueState } from './queue';
import { playerService } from './playerService';
import { settingsStore } from './settings';

const NO_COVER = '/images/no-cd.png';

/** Runs one word: play, pause, toggle, next, previous or stop; anything else is ignored. */
export async function runMediaCommand(word: unknown): Promise<void> {
  switch (word) {
    case 'play':
      if (!playerService.isPlaying()) await playerService.handleTogglePlay();
      return;
    case 'pause':
      if (playerService.isPlaying()) await playerService.pauseFile();
      return;
    case 'toggle':
      await playerService.handleTogglePlay();
      return;
    case 'next':
      await playerService.nextTrack();
      return;
    case 'previous':
      await playerService.prevTrack();
      return;
    case 'stop':
      await playerService.stopPlay();
      return;
    default:
      return;
  }
}

function createMediaControls() {
  let enabled = false;
  let lastId: string | null = null;
  let lastStatus: string | null = null;
  let unlisten: UnlistenFn | null = null;
  let unsubscribe: Unsubscriber | null = null;

  function push() {
    const p = read(player);
    if (p.trackId && p.trackId !== lastId) {
      lastId = p.trackId;
      const entry = queueState.getTrackById(p.trackId);
      const cover = entry?.cover && entry.cover !== NO_COVER ? entry.cover : undefined;
      invoke('update_media_metadata', {
        payload: { title: entry?.title || 'Tavrelo', artist: entry?.artist ?? undefined, cover_path: cover, duration_secs: entry?.duration ?? undefined }
      }).catch((error) => console.warn('[smtc] metadata push failed:', error));
    }
    if (p.status !== lastStatus) {
      lastStatus = p.status;
      const state = p.status === 'playing' ? 'playing' : p.status === 'paused' ? 'paused' : 'stopped';
      const { displayPosition } = playerPosition.get();
      const position = Number.isFinite(displayPosition) && displayPosition > 0 ? displayPosition : undefined;
      invoke('update_media_playback', { payload: { state, position_secs: position } }).catch((error) =>
        console.warn('[smtc] playback push failed:', error)
      );
    }
  }

  async function attach() {
    unlisten = await listen<string>('smtc-command', (e) => void runMediaCommand(e.payload)).catch(() => null);
    unsubscribe = player.subscribe(() => push());
  }

  function detach() {
    void unlisten?.().catch(() => {});
    unsubscribe?.();
    unlisten = null;
    unsubscribe = null;
    lastId = null;
    lastStatus = null;
  }

  const service = {
    async enable() {
      if (enabled) return;
      try {
        await invoke('enable_media_controls');
      } catch (error) {
        console.warn('[smtc] enable failed:', error);
        return;
      }
      enabled = true;
      await attach();
    },
    async disable() {
      if (!enabled) return;
      enabled = false;
      detach();
      try {
        await invoke('disable_media_controls');
      } catch (error) {
        console.warn('[smtc] disable failed:', error);
      }
    },
    async sync() {
      const on = settingsStore.get('system_media_controls') === 'true';
      if (on && !enabled) await service.enable();
      else if (!on && enabled) await service.disable();
    },
    isEnabled: () => enabled,
    runMediaCommand
  };
  return service;
}

export const mediaControlsService = createMediaControls();
