/*
 * Walks the stored artist text of each track, splits it under the rules in force and writes the
 * missing artists, library memberships and track links. The track list and the known artist ids
 * are read first; all writes then go through one connection and one transaction, committed after
 * the last track. Two caches, artist ids by normalized name and library memberships, live for the
 * run so that each artist and membership is written at most once. Each database step is wrapped so
 * that its failure carries a readable label.
 */
#include "service/library/artist_link_repair.hpp"

#include <fmt/format.h>

#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "helper/database/sqlite.hpp"
#include "helper/database/transaction.hpp"
#include "helper/log/log.hpp"
#include "helper/string/artist_credit.hpp"
#include "helper/string/name_key.hpp"
#include "helper/string/unicode.hpp"
#include "repository/catalogue_repository.hpp"
#include "repository/library/library_artist_repository.hpp"
#include "repository/library/library_track_artist_repository.hpp"
#include "service/library/artist_split.hpp"

namespace tavrelo::service::library {

namespace {

namespace db = helper::database;
namespace str = helper::string;

constexpr std::string_view kTarget = "tavrelo_lib::service::library::artist_link_repair";

using TrackRow = repository::library::TrackCredit;

// Runs one step; its failure becomes the step's message.
template <class F>
decltype(auto) step(std::string_view label, F&& body) {
    // Returns whatever the body returns, including nothing, so reads and writes can be wrapped
    // alike. A failure "locked" in the step "Lecture des pistes" becomes "Lecture des pistes :
    // locked".
    try {
        return body();
    } catch (const std::exception& e) {
        throw std::runtime_error(fmt::format("{} : {}", label, e.what()));
    }
}

}  // namespace

ArtistLinkRepairReport repair_artist_links(db::Pool& pool, std::optional<std::int64_t> library_id) {
    ArtistLinkRepairReport report;
    std::vector<TrackRow> tracks =
        step("Lecture des pistes", [&] { return repository::library::list_track_credits(pool, library_id); });
    report.tracks_seen = tracks.size();
    // One snapshot for the run: if the rules are replaced meanwhile, all tracks here are still
    // split by the same set.
    const auto rules = split_rules_snapshot();
    auto artist_ids = step("Lecture des artistes", [&] { return repository::library::load_artist_ids_by_name(pool); });

    auto conn = pool.acquire();
    db::Connection& tx = *conn;
    // Optional so that the transaction can be opened inside a step yet outlive its lambda. Being
    // declared after the connection, it is also destroyed before it.
    std::optional<db::Transaction> guard;
    step("Ouverture de la transaction", [&] { guard.emplace(tx); });
    {
        // A library membership is asked once per run: the upsert answers the
        // same row for the whole transaction.
        std::unordered_set<std::string> members;
        for (const auto& track : tracks) {
            if (!track.artist || str::trim_white_space(*track.artist).empty()) continue;
            const auto names = str::resolve_track_artists(*track.artist, {*track.artist}, *rules);
            if (names.empty()) continue;
            if (names.size() > 1) ++report.tracks_multi;
            std::optional<std::string> main;
            for (const auto& name : names) {
                std::string key = str::normalize_name(name);
                // A name that normalizes to nothing is skipped; otherwise all such names would
                // share one artist under the empty key.
                if (key.empty()) continue;
                auto known = artist_ids.find(key);
                if (known == artist_ids.end()) {
                    auto artist = step(fmt::format("Création de l'artiste « {} »", name), [&] {
                        return repository::upsert_artist(tx, name, key, str::make_sort_name(name));
                    });
                    ++report.artists_created;
                    // Remembered for the tracks that follow, so a new artist is created and
                    // counted once. The key is moved only now because the creation above still
                    // reads it.
                    known = artist_ids.emplace(std::move(key), std::move(artist.id)).first;
                }
                const std::string& artist_id = known->second;
                // The slash keeps the pair unambiguous: without it, library 1 with artist "12" and
                // library 11 with artist "2" would both read "112".
                if (members.insert(std::to_string(track.library_id) + "/" + artist_id).second)
                    step(fmt::format("Rattachement de « {} » à la bibliothèque", name),
                         [&] { repository::upsert_library_artist(tx, track.library_id, artist_id); });
                // Asked before linking, because afterwards the answer would no longer tell a new
                // link from an old one and the count would be wrong.
                const bool linked = step("Vérification de la liaison",
                                         [&] { return repository::library::track_has_artist(tx, track.id, artist_id); });
                step("Liaison piste ↔ artiste",
                     [&] { repository::link_track_artist(tx, track.library_id, track.id, artist_id); });
                if (!linked) ++report.links_created;
                if (!main) main = artist_id;
            }
            // The main artist is the first name with a usable key. A track that gave none keeps
            // the artist it has, and one already pointing to the right artist isn't rewritten.
            if (main && track.artist_id != main) {
                step("Correction de l'artiste", [&] { repository::library::set_track_artist(tx, *main, track.id); });
                ++report.main_artist_fixed;
            }
        }
        step("Validation de la transaction", [&] { guard->commit(); });
    }
    LOG_INFO(kTarget,
             "🔗 Liaisons d'artistes reprises : {} pistes, dont {} multi-artistes — {} liaison(s), {} fiche(s) "
             "d'artiste, {} artiste(s) principal(aux) corrigé(s)",
             report.tracks_seen, report.tracks_multi, report.links_created, report.artists_created,
             report.main_artist_fixed);
    return report;
}

}  // namespace tavrelo::service::library
