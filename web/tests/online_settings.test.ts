// The online listening page: the ListenBrainz account of the selected profile.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { installBridge } from './bridge_support';

(Element.prototype as any).animate ??= function () {
  const animation: any = { cancel() {}, finish() {}, play() {}, pause() {}, currentTime: 0, effect: null };
  setTimeout(() => animation.onfinish?.());
  return animation;
};
vi.mock('$app/navigation', () => ({ goto: vi.fn() }));
vi.mock('$app/state', () => ({ page: { url: new URL('http://x/settings/online') } }));

const { scrobbleErrorText } = await import('../src/lib/settings/scrobble');
const { profilSelector } = await import('../src/lib/stores/profil');
const { default: OnlinePage } = await import('../src/routes/settings/online/+page.svelte');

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
    await profilSelector.init();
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
