// What the listener is told: the queue panel's figure in the locale's number
// format with its singular and plural words; a station that failed to start
// shown as failed in the bar, not as live.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { readFileSync } from 'node:fs';
import { installBridge } from './bridge_support';
import { KNOWN_BACK_END_TEXTS } from '../src/lib/stores/backEndTexts';
import { aProfile } from './records';

vi.mock('$app/navigation', () => ({ goto: vi.fn() }));

const { queueState } = await import('../src/lib/stores/queue');
const { queuePanelOpened } = await import('../src/lib/player/panels');
const { default: QueuePanel } = await import('../src/lib/player/QueuePanel.svelte');
const { radioPlayer } = await import('../src/lib/stores/radio');
const { profileSelector } = await import('../src/lib/profile/selector');
const { default: RadioPlayerControls } = await import('../src/lib/radio/RadioPlayerControls.svelte');

let host: HTMLElement;
let component: Record<string, unknown>;
afterEach(() => {
  unmount(component);
  host.remove();
  queuePanelOpened.set(false);
});

const entries = (n: number) => Array.from({ length: n }, (_, i) => ({ queueId: `q${i}`, path: `/m/${i}.flac`, title: `T${i}`, artist: 'A', duration: 60, cover: null, position: i }));

describe('queue panel counts', () => {
  it.each([
    [1, '1 morceau'],
    [1000, '1\u202f000 morceaux']
  ])('%i entries read "%s"', async (n, text) => {
    installBridge();
    await queueState.loadTracks(entries(n) as any);
    queuePanelOpened.set(true);
    host = document.createElement('div');
    document.body.append(host);
    component = mount(QueuePanel, { target: host });
    flushSync();
    expect(host.querySelector('[data-testid="queue-panel"] .meta span')?.textContent?.trim()).toBe(text);
  });
});

describe('a station that failed to start', () => {
  it('shows the failure and its reason in the bar, not the live mark', async () => {
    installBridge({
      get_all_profiles: () => [{ id: 1, name: 'P', is_active: true }].map(aProfile),
      radio_play: () => {
        throw "cette adresse ne diffuse pas de l'audio";
      }
    });
    await profileSelector.init();
    await radioPlayer.play({ name: 'Radio Nulle', stream_url: 'http://127.0.0.1:9/flux', uuid: null } as any);
    host = document.createElement('div');
    document.body.append(host);
    component = mount(RadioPlayerControls, { target: host });
    flushSync();
    expect(host.querySelector('[data-radio-live]')).toBeNull();
    expect(host.querySelector('[data-radio-failed]')?.textContent?.trim()).toBe('Impossible de lire cette radio');
    expect(host.querySelector('[data-radio-failure]')?.textContent?.trim()).toBe("cette adresse ne diffuse pas de l'audio");
  });
});

describe("the back end's texts in the interface's language", () => {
  it.each([
    ['fr', "Radio : cette adresse ne diffuse pas de l'audio", "Radio : cette adresse ne diffuse pas de l'audio"],
    ['en', "cette adresse ne diffuse pas de l'audio", 'this address does not stream audio'],
    ['de', 'Deezer injoignable : connexion au serveur impossible (Failed to connect to 127.0.0.1 port 1)', 'Deezer injoignable : Verbindung zum Server nicht möglich (Failed to connect to 127.0.0.1 port 1)'],
    ['es', 'Recherche des albums impossible : database is locked', 'No se pudieron buscar los álbumes : database is locked'],
    ['en', 'un texte que la page ne connaît pas', 'un texte que la page ne connaît pas']
  ])('%s: %s', async (locale, text, shown) => {
    const { inInterfaceLanguage } = await import('../src/lib/stores/backEndTexts');
    const dictionary = JSON.parse(readFileSync(`src/lib/dictionaries/${locale}.json`, 'utf8'));
    const tr = (key: string) => key.split('.').reduce((o: any, k) => o?.[k], dictionary) ?? key;
    expect(inInterfaceLanguage(text, locale, tr)).toBe(shown);
  });

  it('knows each sentence the back end writes, word for word', () => {
    const sources = ['../src/helper/http/http_client.cpp', '../src/core/radio/live_reader.hpp', '../src/core/audio_player/output/audio_output.cpp', '../src/service/library/library_service.cpp', '../src/commands/library/cover_command.cpp', '../src/service/library/folder_import.cpp', '../src/commands/library/search_command.cpp', '../src/service/playlist/playlist_service.cpp', '../src/commands/tags/lyrics_command.cpp', '../src/commands/playback/recent_command.cpp', '../src/commands/handler.cpp'].map((f) => readFileSync(f, 'utf8')).join('\n');
    const fr = JSON.parse(readFileSync('src/lib/dictionaries/fr.json', 'utf8'));
    for (const [french, key] of KNOWN_BACK_END_TEXTS) {
      expect(sources.includes(`"${french}`), french).toBe(true);
      expect(fr.backend[key.split('.')[1]]).toBe(french);
    }
  });
});

describe('the French dictionary', () => {
  it('holds no English sentence (names such as FLAC, DSD, DoP, WASAPI aside)', () => {
    const fr = JSON.parse(readFileSync('src/lib/dictionaries/fr.json', 'utf8'));
    const texts: [string, string][] = [];
    const walk = (o: any, at: string) => {
      if (typeof o === 'string') texts.push([at, o]);
      else if (o && typeof o === 'object') for (const [k, v] of Object.entries(o)) walk(v, at ? `${at}.${k}` : k);
    };
    walk(fr, '');
    // Words French borrows as they are, and the glossary links' keys ([[key|text]]).
    const borrowed = new Set(['streaming', 'casting', 'scrobbling', 'shuffle', 'playlist', 'playlists', 'podcast', 'podcasts', 'ring']);
    const english = /\b(the|could|failed|error|unable|cannot|please|not found|unknown|loading|[a-z]+ing)\b/gi;
    const found = texts.flatMap(([key, text]) => {
      const plain = text.replace(/\[\[[^|\]]*\|/g, '').replace(/\{[^}]*\}/g, '');
      return [...plain.matchAll(english)].map((m) => m[0]).filter((w) => !borrowed.has(w.toLowerCase())).map((w) => `${key}: ${w}`);
    });
    expect(found).toEqual([]);
  });
});

describe('an edit of the playing track', () => {
  it("shows its new texts in the player bar's record and the queue at once", async () => {
    const { catalogueEdited, catalogueEdits } = await import('../src/lib/stores/library');
    const { player } = await import('../src/lib/stores/queue');
    const { get } = await import('svelte/store');
    const catalogue = [{ path: '/m/a.flac', title: 'Nouveau titre', artist: 'Nouvel artiste' }];
    installBridge(({ cmd, args }) =>
      cmd === 'open_file' && args.path === '/m/a.flac' ? { duration: 60, tags: { title: 'Nouveau titre', artist: 'Nouvel artiste' } } : cmd === 'get_tracks_view_by_paths' ? catalogue : null
    );
    await queueState.loadTracks([{ queueId: 'q1', path: '/m/a.flac', title: 'Ancien titre', artist: 'Ancien', duration: 60, cover: null, position: 0 }] as any);
    player.setPlayer({ pathFile: '/m/a.flac', audioFile: { duration: 60, tags: { title: 'Ancien titre' } }, duration: 60, status: 'playing', trackId: 'q1', isPreparing: false });
    const before = get(catalogueEdits).n;
    catalogueEdited(['/m/other.flac']);
    expect(get(catalogueEdits)).toEqual({ n: before + 1, paths: ['/m/other.flac'] });
    catalogueEdited(['/m/a.flac']);
    await vi.waitFor(() => expect(get(player).audioFile?.tags?.title).toBe('Nouveau titre'));
    await vi.waitFor(() => expect(get(queueState).tracks[0]).toMatchObject({ title: 'Nouveau titre', artist: 'Nouvel artiste' }));
    player.clear();
  });
});
