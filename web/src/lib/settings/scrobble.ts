// Scrobbling accounts as the online page shows them, and their commands.
import { invoke } from '$lib/stores/api';

export interface ScrobbleStatus {
  user_name: string;
  now_playing: boolean;
  pending: number;
  own_key?: boolean;
}

export const listenbrainzStatus = (profilId: number) => invoke<ScrobbleStatus | null>('listenbrainz_status', { profilId });
/** Links the profile to the ListenBrainz account of this token; answers the account's user name. */
export const listenbrainzConnect = (profilId: number, token: string) => invoke<string>('listenbrainz_connect', { profilId, token });
export const listenbrainzDisconnect = (profilId: number) => invoke('listenbrainz_disconnect', { profilId });
export const lastfmStatus = (profilId: number) => invoke<ScrobbleStatus | null>('lastfm_status', { profilId });
export const lastfmHasBuiltinKey = () => invoke<boolean>('lastfm_has_builtin_key');
export const lastfmDisconnect = (profilId: number) => invoke('lastfm_disconnect', { profilId });
/** Whether the service is told of the track now playing. */
export const setNowPlaying = (service: 'lastfm' | 'listenbrainz', profilId: number, on: boolean) =>
  invoke(service === 'lastfm' ? 'lastfm_set_now_playing' : 'listenbrainz_set_now_playing', { profilId, on });

const CODES: Record<string, readonly string[]> = {
  scrobble: ['unreachable', 'token_refused', 'no_account'],
  lastfm: ['unreachable', 'bad_key', 'expired', 'no_key']
};

/** A known error code of the back end in the interface language; any other text unchanged. */
export function scrobbleErrorText(service: 'scrobble' | 'lastfm', text: string, t: (key: string) => string): string {
  return CODES[service].includes(text) ? t(`${service}.error_${text}`) : text;
}
