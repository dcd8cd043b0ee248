// The system's media controls (MPRIS on Linux): what plays is pushed to the
// back end, and the words of the controls, of a second start and of the
// launch arguments drive the player.
import { get as read, type Unsubscriber } from 'svelte/store';
import { invoke, listenEach, type UnlistenFn } from './api';
import { nextIndex, player, playerPosition, previousIndex, queueState } from './queue';
import { lastSeek, playerService } from './playerService';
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

const text = (v: unknown) => (typeof v === 'string' && v.trim() !== '' ? v : undefined);

function createMediaControls() {
  let enabled = false;
  let lastId: string | null = null;
  let lastFile: unknown = null;
  let lastPlayback: string | null = null;
  let unlisten: UnlistenFn[] = [];
  let unsubscribe: Unsubscriber[] = [];

  function sendPlayback(seeked: boolean, at?: number) {
    const p = read(player);
    const q = read(queueState);
    const state = p.status === 'playing' ? 'playing' : p.status === 'paused' ? 'paused' : 'stopped';
    const shown = at ?? playerPosition.get().displayPosition;
    const position = Number.isFinite(shown) && shown > 0 ? shown : undefined;
    const can_go_next = q.currentIndex >= 0 && nextIndex(q) != null;
    // At the first track "previous" would only start it again.
    const before = previousIndex(q);
    const can_go_previous = q.currentIndex >= 0 && before != null && before !== q.currentIndex;
    const key = `${p.trackId}|${state}|${can_go_next}|${can_go_previous}`;
    if (!seeked && key === lastPlayback) return;
    lastPlayback = key;
    invoke('update_media_playback', { payload: { state, position_secs: position, seeked, can_go_next, can_go_previous } }).catch((error) =>
      console.warn('[smtc] playback push failed:', error)
    );
  }

  function push() {
    const p = read(player);
    // A new track, or its file read after the queue's own details were shown.
    if (p.trackId && (p.trackId !== lastId || p.audioFile !== lastFile)) {
      lastId = p.trackId;
      lastFile = p.audioFile;
      const entry = queueState.getTrackById(p.trackId);
      const tags = p.audioFile?.tags ?? {};
      const cover = entry?.cover && entry.cover !== NO_COVER ? entry.cover : undefined;
      const duration = Number(entry?.duration) || Number(p.duration) || undefined;
      invoke('update_media_metadata', {
        payload: {
          title: text(tags.title) ?? (entry?.title || 'Tavrelo'), artist: text(tags.artist) ?? entry?.artist ?? undefined,
          album: text(tags.album), album_artist: text(tags.album_artist), cover_path: cover, duration_secs: duration
        }
      }).catch((error) => console.warn('[smtc] metadata push failed:', error));
    }
    // A new track, a new state or what the queue allows: told again (the
    // position of a new track starts at 0 on the other side).
    sendPlayback(false);
  }

  async function attach() {
    const refused = () => {};  // the controls work without what the shell refuses
    unlisten.push(
      ...(await listenEach(
        {
          'smtc-command': (word) => void runMediaCommand(word),
          'smtc-seek': (payload) => {
            const at = Number(payload);
            if (Number.isFinite(at) && at >= 0) void playerService.seekTo(at);
          }
        },
        refused
      ))
    );
    unsubscribe.push(player.subscribe(() => push()));
    unsubscribe.push(queueState.subscribe(() => sendPlayback(false)));
    let first = true;
    unsubscribe.push(
      lastSeek.subscribe((seek) => {
        if (first) first = false;
        else if (seek) sendPlayback(true, seek.position);
      })
    );
  }

  function detach() {
    for (const off of unlisten) void off().catch(() => {});
    for (const off of unsubscribe) off();
    unlisten = [];
    unsubscribe = [];
    lastId = null;
    lastFile = null;
    lastPlayback = null;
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
