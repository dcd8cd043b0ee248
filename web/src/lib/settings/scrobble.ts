// Scrobbling accounts as the online page shows them.
export interface ScrobbleStatus {
  user_name: string;
  now_playing: boolean;
  pending: number;
  own_key?: boolean;
}

const CODES: Record<string, readonly string[]> = {
  scrobble: ['unreachable', 'token_refused', 'no_account'],
  lastfm: ['unreachable', 'bad_key', 'expired', 'no_key']
};

/** A known error code of the back end in the interface language; any other text unchanged. */
export function scrobbleErrorText(service: 'scrobble' | 'lastfm', text: string, t: (key: string) => string): string {
  return CODES[service].includes(text) ? t(`${service}.error_${text}`) : text;
}
