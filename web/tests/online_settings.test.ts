// The online listening page: the ListenBrainz account of the selected profile,
// the Last.fm authorisation wait, OPML and the listening histories.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { installBridge } from './bridge_support';
import { aProfile } from './records';

// A first mount of a whole page takes seconds on a loaded machine.
vi.mock('$app/navigation', () => ({ goto: vi.fn() }));
vi.mock('$app/state', () => ({ page: { url: new URL('http://x/settings/online') } }));

const { scrobbleErrorText } = await import('../src/lib/settings/scrobble');
const { profileSelector } = await import('../src/lib/profile/selector');
const { default: OnlinePage } = await import('../src/routes/settings/online/+page.svelte');
const { createLastfmFlow, opmlImportNotice, LASTFM_POLL_MS, LASTFM_EXPIRY_MS } = await import('../src/lib/settings/online');
const { settingsStore } = await import('../src/lib/stores/settings');
const { toasts } = await import('../src/lib/stores/api');
const { t } = await import('../src/lib/stores/i18n');
const { get } = await import('svelte/store');

describe('online page', () => {
  let host: HTMLElement;
  let component: Record<string, unknown>;
  let posted: { cmd: string; args: any }[];
  let linked: boolean;

  beforeEach(async () => {
    linked = false;
    ({ posted } = installBridge(({ cmd, args }) => {
      if (cmd === 'get_all_profiles') return [{ id: 1, name: 'Moi', color: '#22c55e', is_default: true }];
      if (cmd === 'listenbrainz_status') return linked ? { user_name: 'moi', now_playing: true, pending: 3 } : null;
      if (cmd === 'listenbrainz_connect') {
        if (args.token === 'mauvais') throw 'token_refused';
        linked = true;
        return 'moi';
      }
      return null;
    }));
    await profileSelector.init();
    host = document.createElement('div');
    document.body.append(host);
    component = mount(OnlinePage, { target: host });
    flushSync();
  });
  afterEach(() => {
    unmount(component);
    host.remove();
  });

  const field = () => host.querySelector<HTMLInputElement>('input[type="password"]')!;
  const type = (value: string) => {
    field().value = value;
    field().dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
  };
  const connectButton = () => [...host.querySelectorAll('button')].find((b) => b.textContent?.trim() === 'Connecter')!;

  it('sends no token of spaces, shows a refused token translated, then links the account', async () => {
    type('    ');
    expect(connectButton().disabled).toBe(true);
    field().dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    expect(posted.some((p) => p.cmd === 'listenbrainz_connect')).toBe(false);
    type('mauvais');
    connectButton().click();
    await vi.waitFor(() => expect(host.querySelector('[data-listenbrainz-error]')?.textContent).toBe('Ce jeton est refusé par ListenBrainz.'));
    expect(field().getAttribute('aria-invalid')).toBe('true');
    type(' bon-jeton ');
    connectButton().click();
    await vi.waitFor(() => expect(host.querySelector('[data-listenbrainz-linked]')).not.toBeNull());
    expect(posted.filter((p) => p.cmd === 'listenbrainz_connect').map((p) => p.args.token)).toEqual(['mauvais', 'bon-jeton']);
  });

  it('arms the disconnection with the pending count; cancel calls nothing', async () => {
    linked = true;
    unmount(component);
    component = mount(OnlinePage, { target: host });
    await vi.waitFor(() => expect(host.querySelector('[data-listenbrainz-linked]')).not.toBeNull());
    const button = (text: string) => [...host.querySelectorAll('button')].find((b) => b.textContent?.trim() === text)!;
    button('Déconnecter').click();
    flushSync();
    expect(host.textContent).toContain('3 écoutes en attente ne seront jamais envoyées');
    button('Annuler').click();
    flushSync();
    expect(host.textContent).toContain("3 écoutes en attente d'envoi");
    expect(posted.some((p) => p.cmd === 'listenbrainz_disconnect')).toBe(false);
  });

  it('translates known error codes only', () => {
    const t = (k: string) => `<${k}>`;
    expect(scrobbleErrorText('lastfm', 'expired', t)).toBe('<lastfm.error_expired>');
    expect(scrobbleErrorText('scrobble', 'expired', t)).toBe('expired');
  });
});

describe('Last.fm authorisation', () => {
  afterEach(() => vi.useRealTimers());

  it('asks every 3 s for the profile that started, links on a user name, and stops', async () => {
    vi.useFakeTimers();
    let answers: (string | null)[] = [null, null, 'ann'];
    const { posted } = installBridge({
      lastfm_begin: () => 'https://www.last.fm/api/auth?token=x',
      lastfm_finish: () => answers.shift() ?? null
    });
    const linked = vi.fn();
    const flow = createLastfmFlow(linked);
    await flow.begin(4, 'key', 'secret');
    expect(get(flow).authUrl).toBe('https://www.last.fm/api/auth?token=x');
    expect(posted.find((p) => p.cmd === 'lastfm_begin')!.args).toEqual({ profilId: 4, apiKey: 'key', apiSecret: 'secret' });
    expect(posted.some((p) => p.cmd === 'plugin:opener|open_url')).toBe(true);
    for (let i = 0; i < 3; i++) await vi.advanceTimersByTimeAsync(LASTFM_POLL_MS);
    expect(linked).toHaveBeenCalledWith('ann', 4);
    expect(get(flow).authUrl).toBeNull();
    const asked = posted.filter((p) => p.cmd === 'lastfm_finish');
    expect(asked.map((p) => p.args.profilId)).toEqual([4, 4, 4]);
    await vi.advanceTimersByTimeAsync(LASTFM_POLL_MS * 3);
    expect(posted.filter((p) => p.cmd === 'lastfm_finish').length).toBe(3);
    answers = [];
  });

  it('gives up after ten minutes with the expired text; a finish error stops at once', async () => {
    vi.useFakeTimers();
    let fail = false;
    const { posted } = installBridge({
      lastfm_begin: () => 'https://www.last.fm/api/auth?token=y',
      lastfm_finish: () => {
        if (fail) throw 'bad_key';
        return null;
      }
    });
    const flow = createLastfmFlow(() => {});
    await flow.begin(1, null, null);
    await vi.advanceTimersByTimeAsync(LASTFM_EXPIRY_MS + LASTFM_POLL_MS);
    expect(get(flow)).toMatchObject({ authUrl: null, error: 'expired' });
    expect(scrobbleErrorText('lastfm', get(flow).error!, get(t))).toBe("L'autorisation a expiré ou a été refusée. Recommencez.");
    const polls = posted.filter((p) => p.cmd === 'lastfm_finish').length;
    await vi.advanceTimersByTimeAsync(LASTFM_POLL_MS * 2);
    expect(posted.filter((p) => p.cmd === 'lastfm_finish').length).toBe(polls);

    fail = true;
    await flow.begin(1, null, null);
    await vi.advanceTimersByTimeAsync(LASTFM_POLL_MS);
    expect(get(flow)).toMatchObject({ authUrl: null, error: 'bad_key' });
    flow.cancel(1);
    expect(posted.some((p) => p.cmd === 'lastfm_cancel')).toBe(false);
  });

  it('cancelling while waiting stops the polling and tells the back end', async () => {
    vi.useFakeTimers();
    const { posted } = installBridge({ lastfm_begin: () => 'https://www.last.fm/api/auth?token=z' });
    const flow = createLastfmFlow(() => {});
    await flow.begin(2, null, null);
    flow.cancel(2);
    await vi.advanceTimersByTimeAsync(LASTFM_POLL_MS * 2);
    expect(posted.filter((p) => p.cmd === 'lastfm_finish')).toEqual([]);
    expect(posted.find((p) => p.cmd === 'lastfm_cancel')!.args).toEqual({ profilId: 2 });
  });
});

describe('podcast subscriptions and histories', () => {
  it.each([
    [{ added: 0, existing: 0, failed: 4 }, 'error', '0 ajoutés, 0 déjà suivis · 4 flux injoignables'],
    [{ added: 2, existing: 1, failed: 0 }, 'success', '2 ajoutés, 1 déjà suivi'],
    [{ added: 1, existing: 3, failed: 1 }, 'success', '1 ajouté, 3 déjà suivis · 1 flux injoignable']
  ])('OPML import %j gives a %s toast', (answer, type, message) =>
    expect(opmlImportNotice(get(t), answer)).toEqual({ type, title: 'Importer des abonnements', message }));

  it('clears the podcast history only after confirming, and shows the downloads’ size', async () => {
    // One download's size is not a number on purpose: the total skips it.
    const { posted } = installBridge(({ cmd }) => {
      if (cmd === 'get_all_profiles') return [{ id: 1, name: 'Moi' }].map(aProfile);
      if (cmd === 'get_podcast_downloads') return [{ size: 1024 * 1024 }, { size: 512 * 1024 }, { size: 'x' }];
      return null;
    });
    await profileSelector.init();
    await settingsStore.set('podcasts', 'true');
    const host = document.createElement('div');
    document.body.append(host);
    const component = mount(OnlinePage, { target: host });
    await vi.waitFor(() => expect(host.textContent).toContain('Espace occupé par les épisodes téléchargés : 1,5 Mo'), { timeout: 10000 });
    [...host.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent?.trim() === 'Effacer')!.click();
    flushSync();
    expect(posted.some((p) => p.cmd === 'podcast_clear_history')).toBe(false);
    document.querySelector<HTMLButtonElement>('[data-clear-confirm]')!.click();
    await vi.waitFor(() => expect(get(toasts).at(-1)).toMatchObject({ type: 'success', title: 'Historique des podcasts effacé' }), { timeout: 10000 });
    expect(posted.find((p) => p.cmd === 'podcast_clear_history')!.args).toEqual({ profilId: 1 });
    // The dialog is inert from the confirmation on, and gone once its closing
    // transition ends, which a loaded machine may not reach before the toast.
    await vi.waitFor(() => expect(document.querySelector('[data-dialog="clear-history"]')).toBeNull(), { timeout: 10000 });
    unmount(component);
    host.remove();
  });
});
