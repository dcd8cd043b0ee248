// Scrobbling accounts as the online page shows them, and their commands.
import { invoke } from '$lib/stores/api';
import type { ScrobbleStatus as ScrobbleStatusRecord } from '$lib/generated/commands';

/** The back end's record, as the command table describes it. */
export type ScrobbleStatus = ScrobbleStatusRecord;

export const listenbrainzStatus = (profilId: number) => (invoke('listenbrainz_status', { profilId }) as Promise<ScrobbleStatus | null>);
/** Links the profile to the ListenBrainz account of this token; answers the account's user name. */
export const listenbrainzConnect = (profilId: number, token: string) => (invoke('listenbrainz_connect', { profilId, token }) as Promise<string>);
export const listenbrainzDisconnect = (profilId: number) => invoke('listenbrainz_disconnect', { profilId });
export const lastfmStatus = (profilId: number) => (invoke('lastfm_status', { profilId }) as Promise<ScrobbleStatus | null>);
export const lastfmHasBuiltinKey = () => (invoke('lastfm_has_builtin_key') as Promise<boolean>);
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
