#include "repository/library/composer_repository.hpp"

#include <algorithm>
#include <functional>
#include <unordered_map>

#include "helper/database/row_view.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/database/transaction.hpp"
#include "helper/string/text_hash.hpp"

namespace tavrelo::repository::library {

namespace db = helper::database;

std::vector<std::pair<std::string, std::string>> list_composer_images(db::Pool& pool) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& row : pool.fetch_all("SELECT name_key, image_url FROM composer_images"))
        out.emplace_back(row.get_text("name_key"), row.get_text("image_url"));
    return out;
}

void upsert_composer_image_row(db::Pool& pool, std::string_view name_key, std::string_view image_url) {
    pool.execute(
        "INSERT INTO composer_images (name_key, image_url) VALUES (?, ?)\n"
        "             ON CONFLICT(name_key) DO UPDATE SET image_url = excluded.image_url, updated_at = "
        "CURRENT_TIMESTAMP",
        db::params(name_key, image_url));
}

}  // namespace tavrelo::repository::library

#include "repository/library/library_track_repository.hpp"

namespace tavrelo::repository::library {

std::vector<ComposerTrackRow> composer_tracks(db::Pool& pool, std::int64_t library_id) {
    constexpr std::string_view sql =
        "SELECT lt.id, lt.library_album_id, lt.duration, json_extract(lt.tags, '$.composer') AS c\n"
        "FROM library_tracks lt\n"
        "WHERE lt.library_id = ? AND TRIM(COALESCE(json_extract(lt.tags, '$.composer'), '')) <> ''";
    std::vector<ComposerTrackRow> out;
    auto conn = pool.acquire();
    conn->for_each(sql, db::params(library_id), [&](const db::Row& row) {
        out.push_back({row.get_text("id"), row.get_opt_text("library_album_id"), row.get_opt_real("duration"),
                       row.get_text("c")});
        return true;
    });
    return out;
}

std::optional<std::vector<ComposerTrackRow>> indexed_composer_tracks(db::Pool& pool, std::int64_t library_id) {
    auto conn = pool.acquire();
    // One snapshot: the queue is empty in the very state the rows are read in.
    db::Transaction read(*conn);
    if (conn->fetch_one("SELECT EXISTS (SELECT 1 FROM search_stale WHERE kind = 1) AS stale").get_int("stale") != 0)
        return std::nullopt;
    // The texts by track, then the library's tracks from a covering index
    // (no track row read: a look-up of each text's track in the table costs
    // twice the tag read), put back in rowid order, the order the tag read
    // meets them in by its library index. A track's document number is not
    // that order (a track folded again keeps its number, a new one takes
    // the next).
    std::unordered_map<std::string, std::string, helper::string::TextHash, std::equal_to<>> texts;
    db::for_each_view(*conn,
                      "SELECT d.ref, c.composer FROM search_composer_tracks c\n"
                      "JOIN search_docs d ON d.doc = c.doc WHERE c.library_id = ?1",
                      db::params(library_id), [&](const db::RowView& row) {
                          texts.emplace(row.text(0), row.text(1));
                          return true;
                      });
    std::vector<std::pair<std::int64_t, ComposerTrackRow>> found;
    found.reserve(texts.size());
    if (!texts.empty())
        db::for_each_view(*conn,
                          "SELECT rowid, id, library_album_id, duration FROM library_tracks WHERE library_id = ?1",
                          db::params(library_id), [&](const db::RowView& row) {
                              const auto text = texts.find(row.text(1));
                              if (text == texts.end()) return true;
                              ComposerTrackRow track{std::string(row.text(1)), std::nullopt, row.real(3),
                                                     std::move(text->second)};
                              if (row.storage(2) == db::StorageClass::Text) track.album_id = std::string(row.text(2));
                              found.emplace_back(row.integer(0).value_or(0), std::move(track));
                              return true;
                          });
    read.commit();
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<ComposerTrackRow> out;
    out.reserve(found.size());
    for (auto& [rowid, track] : found) out.push_back(std::move(track));
    return out;
}

std::vector<std::pair<std::string, std::string>> list_library_artist_keys(db::Pool& pool, std::int64_t library_id) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& row : pool.fetch_all("SELECT a.name_normalized, a.id FROM library_artists lat INNER JOIN artists a "
                                          "ON a.id = lat.artist_id WHERE lat.library_id = ?",
                                          db::params(library_id)))
        out.emplace_back(row.get_text("name_normalized"), row.get_text("id"));
    return out;
}

void for_each_composer_tag(
    db::Connection& conn, const SearchMatch& match, std::int64_t profil_id, std::optional<std::int64_t> source_id,
    const std::function<void(std::int64_t library_id, std::int64_t text_id, std::string_view text)>& on_text) {
    // One row per distinct text of a library, in the order its first track
    // was indexed: the order a walk over the tracks meets the texts in. The
    // trigrams find the texts from three characters on; below that the
    // texts' own table (a few tens of thousands of short rows) is read
    // straight through and the hits sorted: looking each row up by library
    // through the unique index costs five times as much, hence the unary
    // plus.
    const auto sql_for = [](bool phrase) {
        const std::string from = phrase ? "FROM search_composer_name_text f\n"
                                          "CROSS JOIN search_composer_names n ON n.id = f.rowid\n"
                                          "WHERE f.search_composer_name_text MATCH ?1"
                                        : "FROM search_composer_names n\nWHERE n.folded LIKE ?1";
        return "SELECT n.library_id AS library_id, n.composer AS composer, n.id AS id\n" + from + "\n  AND " +
               profile_source_condition(phrase ? "n.library_id" : "+n.library_id", 2, 3) + "\nORDER BY n.first_doc";
    };
    static const std::string sql[2] = {sql_for(false), sql_for(true)};
    db::for_each_view(conn, sql[match.phrase], db::params(match.value, profil_id, source_id),
                      [&](const db::RowView& row) {
                          on_text(row.integer(0).value_or(0), row.integer(2).value_or(0), row.text(1));
                          return true;
                      });
}

std::vector<std::pair<std::int64_t, std::string>> search_composer_tags(db::Pool& pool, const SearchMatch& match,
                                                                       std::int64_t profil_id,
                                                                       std::optional<std::int64_t> source_id) {
    std::vector<std::pair<std::int64_t, std::string>> out;
    auto conn = pool.acquire();
    for_each_composer_tag(*conn, match, profil_id, source_id,
                          [&](std::int64_t library_id, std::int64_t, std::string_view text) { out.emplace_back(library_id, text); });
    return out;
}

std::unordered_map<std::string, std::string> composer_portraits_of(db::Connection& conn,
                                                                   const std::vector<std::string_view>& keys) {
    // An artist's portrait wins over a composer's own, as in the composer
    // views; each key is one look-up through the unique indexes, where the
    // whole index would read every artist's portrait for a handful of hits.
    constexpr std::string_view sql =
        "SELECT COALESCE((SELECT image_url FROM artists WHERE name_normalized = ?1 AND image_url <> ''),\n"
        "                (SELECT image_url FROM composer_images WHERE name_key = ?1 AND image_url <> ''))";
    std::unordered_map<std::string, std::string> out;
    if (keys.empty()) return out;
    try {
        for (std::string_view key : keys)
            db::for_each_view(conn, sql, db::params(key), [&](const db::RowView& row) {
                if (row.storage(0) == db::StorageClass::Text) out.emplace(std::string(key), std::string(row.text(0)));
                return false;
            });
    } catch (const db::DatabaseError&) {
        // Pictures only dress the hits: without them the composers show their initials.
    }
    return out;
}

}  // namespace tavrelo::repository::library
