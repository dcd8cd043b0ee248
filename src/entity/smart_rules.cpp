/*
 * Holds the field vocabulary of smart playlist rules as one constant table and lends it out as a
 * read-only view.
 */
#include "entity/smart_rules.hpp"

#include <array>

namespace tavrelo::entity {

namespace {

using K = RuleFieldKind;

// The SQL texts rely on the aliases lt, a, la, lc and lf, so a query that uses them must join its
// tables under those names. COALESCE takes the first value that is not null: a duration comes from
// lt before lc, a file size from lc before lf. Keep the array size equal to the row count, since a
// missing row would leave an empty-key entry.
constexpr std::array<RuleField, 24> kFields{{
    {"title", "Titre", "lt.title", K::Text},
    {"artist", "Artiste", "a.name", K::Text},
    {"album", "Album", "la.title", K::Text},
    {"album_artist", "Artiste d'album", "lc.album_artist", K::Text},
    {"genre", "Genre", "lc.genre", K::Text},
    {"year", "Année", "lc.year", K::Text},
    {"audio_format", "Format", "lc.audio_format", K::Text},
    {"extension", "Extension", "lf.extension", K::Text},
    {"filename", "Nom de fichier", "lf.filename", K::Text},
    {"path", "Chemin", "lf.path", K::Text},
    {"duration", "Durée (s)", "COALESCE(lt.duration, lc.duration)", K::Number},
    {"rating", "Notation", "lt.rating", K::Number},
    {"play_count", "Écoutes", "lt.play_count", K::Number},
    {"track_number", "N° de piste", "lt.track_number", K::Number},
    {"disc_number", "N° de disque", "lt.disc_number", K::Number},
    {"bitrate", "Débit", "COALESCE(lt.bitrate, lc.bitrate)", K::Number},
    {"sample_rate", "Fréquence", "COALESCE(lt.sample_rate, lc.sample_rate)", K::Number},
    {"bits_per_sample", "Bits", "lc.bits_per_sample", K::Number},
    {"channels", "Canaux", "lc.channels", K::Number},
    {"file_size", "Taille", "COALESCE(lc.file_size, lf.size)", K::Number},
    {"created_at", "Date d'ajout", "lt.created_at", K::Date},
    {"last_played_at", "Dernière écoute", "lt.last_played_at", K::Date},
    {"favorite", "Favori", "lt.favorite", K::Bool},
    {"is_available", "Fichier présent", "lf.is_available", K::Bool},
}};

}  // namespace

// The table has static storage, so the span stays valid for the whole run.
std::span<const RuleField> rule_fields() { return kFields; }

}  // namespace tavrelo::entity
