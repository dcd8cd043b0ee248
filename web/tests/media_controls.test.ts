import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installBridge, type Posted } from './bridge_support';

// What the page tells the system's media controls, against the real bridge.
function backEnd() {
  const bridge = installBridge(({ cmd, args }) => {
    switch (cmd) {
      case 'open_file':
        return { tags: { title: 'T ' + args.path, artist: 'A', album: 'Album ' + args.path, album_artist: 'Band' }, duration: 60 };
      case 'get_progress':
        return [0, 60];
      case 'get_recent_files':
        return [];
      case 'playback_speed':
        return 1;
      default:
        return null;
    }
  });
  const emit = (event: string, payload: unknown) => bridge.dispatch([[event, payload]] as any);
  return { ...bridge, emit };
}

async function fresh() {
  vi.resetModules();
  const queue = await import('../src/lib/stores/queue');
  const service = await import('../src/lib/stores/playerService');
  const controls = await import('../src/lib/stores/mediaControls');
  return { ...queue, ...service, ...controls };
}

const calls = (posted: Posted[], cmd: string) => posted.filter((p) => p.cmd === cmd).map((p) => p.args.payload ?? p.args);
const entries = (...names: string[]) => names.map((n, i) => ({ queueId: 'q' + n, profilId: 1, position: i, path: `/m/${n}.flac`, title: n, duration: 60 }));

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date', 'performance', 'requestAnimationFrame', 'cancelAnimationFrame'] });
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const settle = async (ms = 0) => {
  for (let i = 0; i < 20; i++) await vi.advanceTimersByTimeAsync(ms / 20);
};

describe('media controls', { timeout: 30_000 }, () => {
  it('show the album, the queue\'s buttons, each track from 0, and seeks both ways', async () => {
    const { queueState, playerService, mediaControlsService } = await fresh();
    const { posted, emit } = backEnd();
    await playerService.init();
    await mediaControlsService.enable();
    await queueState.loadTracks(entries('a', 'b'));
    await settle();
    await playerService.handleTogglePlay();
    await settle(100);
    const metadata = calls(posted, 'update_media_metadata');
    expect(metadata.at(-1)).toMatchObject({ title: 'T /m/a.flac', album: 'Album /m/a.flac', album_artist: 'Band', duration_secs: 60 });
    expect(calls(posted, 'update_media_playback').at(-1)).toMatchObject({ state: 'playing', can_go_next: true, can_go_previous: false, seeked: false });

    // A seek from the controls is the seek bar's; the seek is then reported as one.
    emit('smtc-seek', 30);
    await settle(100);
    expect(calls(posted, 'seek_to').at(-1)).toEqual({ position: 30 });
    expect(calls(posted, 'update_media_playback').at(-1)).toMatchObject({ state: 'playing', position_secs: 30, seeked: true });

    // The next track: new metadata, and the state told again with the queue's buttons.
    emit('track-advanced', '/m/b.flac');
    await settle(100);
    expect(calls(posted, 'update_media_metadata').at(-1)).toMatchObject({ album: 'Album /m/b.flac' });
    expect(calls(posted, 'update_media_playback').at(-1)).toMatchObject({ state: 'playing', can_go_next: false, can_go_previous: true });
    emit('smtc-seek', 'loin');
    await settle(10);
    expect(calls(posted, 'seek_to')).toHaveLength(1);
    await mediaControlsService.disable();
    playerService.destroy();
  });
});
