// The back end writes its failures in French: a sentence that says what
// failed, a library's own words sometimes following in brackets. The kinds of
// failure the page knows are shown in the interface's language; the rest
// (and the brackets' detail) stay as the back end wrote them.

/** The back end's French sentences the page knows, with their dictionary key. */
export const KNOWN_BACK_END_TEXTS: readonly (readonly [string, string])[] = [
  ["cette adresse ne diffuse pas de l'audio", 'backend.not_audio'],
  ['connexion au serveur impossible', 'backend.connect'],
  ['connexion sécurisée impossible', 'backend.tls'],
  ['nom de serveur introuvable', 'backend.resolve'],
  ["le serveur n'a pas répondu à temps", 'backend.timeout'],
  ['le serveur a fermé la connexion sans répondre', 'backend.no_reply'],
  ["la réponse s'est interrompue avant la fin", 'backend.cut_short'],
  ['trop de redirections', 'backend.redirects'],
  ['échange avec le serveur interrompu', 'backend.transfer'],
  ['réponse trop volumineuse', 'backend.too_large'],
  ['aucune donnée reçue à temps', 'backend.stalled'],
  ['sortie audio introuvable', 'backend.output_missing'],
  ['ouverture de la sortie audio impossible', 'backend.output_open'],
  ['démarrage de la sortie audio impossible', 'backend.output_start'],
  ['format refusé par la sortie audio', 'backend.output_format'],
  ['pas un fichier audio que FFmpeg sait lire', 'backend.not_decodable'],
  ['fichier image introuvable', 'backend.image_missing'],
  ['téléchargement de la pochette impossible', 'backend.cover_download'],
  ['Lecture des informations du fichier impossible', 'backend.file_facts'],
  ["Début de l'écriture du catalogue impossible", 'backend.catalogue_begin'],
  ['Enregistrement du catalogue impossible', 'backend.catalogue_commit'],
  ['Écriture du catalogue impossible', 'backend.catalogue_write'],
  ['Connexion à la base de données impossible', 'backend.database'],
  ['Dossier introuvable', 'backend.folder_missing'],
  ['Recherche des titres impossible', 'backend.search_tracks'],
  ['Recherche des albums impossible', 'backend.search_albums'],
  ['Recherche des artistes impossible', 'backend.search_artists'],
  ['Recherche des compositeurs impossible', 'backend.search_composers'],
  ['Lecture de la playlist impossible', 'backend.playlist_read'],
  ['Lecture des paroles enregistrées impossible', 'backend.lyrics_read'],
  ['Enregistrement des paroles impossible', 'backend.lyrics_save'],
  ['Suppression des paroles enregistrées impossible', 'backend.lyrics_delete'],
  ["Ajout à l'historique impossible", 'backend.history_add'],
  ['Erreur de la base de données', 'backend.database_failure']
];

/** A back-end text in the interface's language: each known sentence in it replaced by its translation. */
export function inInterfaceLanguage(text: string, locale: string, translate: (key: string) => string): string {
  if (!text || locale === 'fr') return text;
  let out = text;
  for (const [french, key] of KNOWN_BACK_END_TEXTS) {
    if (!out.includes(french)) continue;
    const shown = translate(key);
    if (shown && shown !== key) out = out.split(french).join(shown);
  }
  return out;
}
