// The media-server section's rules: the quality choices, what a connection
// needs before it is tried, the payload sent, and the facts lines.
import type { Translate } from '$lib/stores/i18n';
import type { Server, ServerForm } from '$lib/stores/collections';
import type { ServerProbeResult } from '$lib/generated/commands';

export type ServerKind = 'subsonic' | 'jellyfin' | 'dlna';

export const QUALITY_CHOICES = (translate: Translate) => [
  { value: 'raw', label: translate('servers.quality_original') },
  { value: 'mp3-320', label: 'MP3 320 kbit/s' },
  { value: 'mp3-192', label: 'MP3 192 kbit/s' },
  { value: 'mp3-128', label: 'MP3 128 kbit/s' }
];

/** "raw" without a format, else "format-bitrate" (192 when the bitrate is missing). */
export function qualityValue(server: Pick<Server, 'transcode_format' | 'transcode_bitrate'>): string {
  const format = server.transcode_format;
  if (typeof format !== 'string' || format === '') return 'raw';
  const bitrate = typeof server.transcode_bitrate === 'number' ? server.transcode_bitrate : 192;
  return `${format}-${bitrate}`;
}

/** The format and bitrate of a quality value; both null for the file as it is. */
export function splitQuality(value: string): { format: string | null; bitrate: number | null } {
  const dash = value.lastIndexOf('-');
  if (value === 'raw' || dash <= 0) return { format: null, bitrate: null };
  const bitrate = Number(value.slice(dash + 1));
  return { format: value.slice(0, dash), bitrate: Number.isInteger(bitrate) ? bitrate : null };
}

export interface ConnectFields {
  kind: ServerKind;
  useApiKey: boolean;
  url: string;
  username: string;
  password: string;
  apiKey: string;
}

/** Whether the fields are enough to try a connection. */
export function canConnect(f: ConnectFields): boolean {
  if (f.url.trim() === '') return false;
  if (f.kind === 'dlna') return true;
  if (f.useApiKey) return f.apiKey.trim() !== '' && (f.kind !== 'jellyfin' || f.username.trim() !== '');
  return f.username.trim() !== '' && (f.kind === 'jellyfin' || f.password !== '');
}

/** The probe and add payload: the password as typed, never both a password and a key. */
export function connectPayload(f: ConnectFields, url = f.url): ServerForm {
  const dlna = f.kind === 'dlna';
  return {
    kind: f.kind,
    url: url.trim(),
    username: dlna ? '' : f.username.trim(),
    password: (dlna || f.useApiKey ? null : f.password) as string | undefined,
    apiKey: (dlna || !f.useApiKey ? null : f.apiKey.trim()) as string | undefined
  };
}

const capital = (s: string) => (s ? s[0].toUpperCase() + s.slice(1) : s);
const firstWord = (s: unknown) => (typeof s === 'string' ? s.trim().split(/\s+/)[0] ?? '' : '');

/** Type, version, user and address of a listed server, joined by " · ". */
export function serverFacts(server: Server): string {
  const type = typeof server.server_type === 'string' && server.server_type ? server.server_type : server.kind;
  return [capital(String(type ?? '')), firstWord(server.server_version), server.username, server.url]
    .filter((p) => typeof p === 'string' && p !== '')
    .join(' · ');
}

/** The back end's record, as the command table describes it. */
export type ProbeAnswer = ServerProbeResult;

/** The facts of a probed server: kind, version and, for Subsonic, which dialect it speaks. */
export function probeFacts(probe: ProbeAnswer, kind: ServerKind): string {
  const parts = [capital(probe.info?.kind ?? kind), firstWord(probe.info?.version)];
  if (kind === 'subsonic') parts.push(probe.info?.open_subsonic ? 'OpenSubsonic' : 'Subsonic');
  return parts.filter(Boolean).join(' · ');
}

/** The folders offered that are not libraries of this server yet. */
export function newFolderIds(server: Server, ticked: Iterable<string>): string[] {
  const added = new Set((server.libraries ?? []).map((l) => String(l.remote_folder_id)));
  return [...ticked].filter((id) => !added.has(String(id)));
}

/** The track count a removal takes away: the sum over the server's libraries. */
export const serverTrackCount = (server: Server) =>
  (server.libraries ?? []).reduce((sum, l) => sum + (typeof l.total_tracks === 'number' ? l.total_tracks : 0), 0);

/** The last synchronisation, stored in UTC as "YYYY-MM-DD HH:MM:SS", in the interface language. */
export function syncedAt(text: unknown, locale: string): string | null {
  if (typeof text !== 'string' || text === '') return null;
  const when = new Date(text.replace(' ', 'T') + (/[zZ]|[+-]\d\d:?\d\d$/.test(text) ? '' : 'Z'));
  if (Number.isNaN(when.getTime())) return null;
  try {
    return new Intl.DateTimeFormat(locale, { dateStyle: 'medium', timeStyle: 'short' }).format(when);
  } catch {
    return when.toISOString();
  }
}

/** A DLNA folder picked in the browser. */
export interface ChosenFolder {
  id: string;
  name: string;
}
