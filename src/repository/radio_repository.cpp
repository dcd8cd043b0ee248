/*
 * Holds two separate sets of radio rows per profile: the favourites in radio_stations, ordered by
 * position, and the history in radio_recent and radio_titles. A played station is matched by
 * profile and stream_url, which is also how a title finds its logo. Functions work on the caller's
 * Connection, so an insert and the reading of its row id stay on one connection. Statements that
 * must succeed together run inside db.transaction.
 */
#include "repository/radio_repository.hpp"

#include <string>

#include <fmt/format.h>

#include "helper/database/sqlite.hpp"

namespace tavrelo::repository {

namespace db = helper::database;

// The extern declaration in the header gives this const external linkage; without it a const at
// namespace scope would be private to this file. Both favourite queries splice it in, so they read
// the same columns.
const std::string_view kRadioStationColumns =
    "id, uuid, name, stream_url, homepage, favicon_url, logo_path, country_code, tags, codec, bitrate, "
    "reduced_quality, position, last_played_at, created_at";

namespace {

// Positions may tie, for example after a partial reorder, so created_at and then id settle the
// order.
const std::string kRadiosOfProfile = fmt::format(
    "SELECT {} FROM radio_stations WHERE profil_id = ? ORDER BY position, created_at, id", kRadioStationColumns);
const std::string kRadioById = fmt::format("SELECT {} FROM radio_stations WHERE id = ?", kRadioStationColumns);

}  // namespace

std::vector<entity::RadioStation> get_radios(Connection& db, std::int64_t profil_id) {
    // The parameter db hides the namespace alias in db.fetch_all, yet db::params still reaches the
    // alias, because lookup before :: ignores variables.
    return entity::record::from_rows<entity::RadioStation>(db.fetch_all(kRadiosOfProfile, db::params(profil_id)));
}

std::optional<entity::RadioStation> get_radio_station(Connection& db, std::int64_t station_id) {
    auto row = db.fetch_optional(kRadioById, db::params(station_id));
    if (!row)
        return std::nullopt;
    return entity::decode_radio_station_row(*row);
}

namespace {

// The comma goes before each tag once the text is non-empty: {"jazz", "soul"} gives "jazz,soul",
// and an empty list gives an empty string.
std::string joined_tags(const std::vector<std::string>& list) {
    std::string tags;
    for (const auto& tag : list) {
        if (!tags.empty()) tags += ',';
        tags += tag;
    }
    return tags;
}

// Every 32-bit unsigned value fits, so 4294967295 stays positive. An absent bitrate stays absent
// instead of turning into 0.
std::optional<std::int64_t> wide(const std::optional<std::uint32_t>& value) {
    if (!value) return std::nullopt;
    return std::int64_t(*value);
}

}  // namespace

std::int64_t find_or_insert_radio(Connection& db, std::int64_t profil_id, const entity::RadioResult& station) {
    // A stream already among the favourites is returned untouched: a new name or bitrate in
    // station is not written to it.
    if (auto row = db.fetch_optional("SELECT id FROM radio_stations WHERE profil_id = ? AND stream_url = ?",
                                     db::params(profil_id, station.stream_url)))
        return row->get_int("id");
    // MAX over no rows is NULL, so COALESCE makes the first favourite -1 + 1 = 0; with positions
    // 0, 1 and 4 the next is 5. The subquery has its own placeholder, hence profil_id bound first
    // and last.
    db.execute(
        "INSERT INTO radio_stations (profil_id, uuid, name, stream_url, homepage, favicon_url, country_code, tags, "
        "codec, bitrate, reduced_quality, position) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
        "(SELECT COALESCE(MAX(position), -1) + 1 FROM radio_stations WHERE profil_id = ?))",
        db::params(profil_id, station.uuid, station.name, station.stream_url, station.homepage, station.favicon,
                   station.country_code, joined_tags(station.tags), station.codec, wide(station.bitrate),
                   station.reduced_quality, profil_id));
    // Must directly follow the insert on this connection, since another insert would replace the
    // value.
    return db.last_insert_rowid();
}

void set_radio_logo(Connection& db, std::int64_t station_id, const std::string& logo_path) {
    db.execute("UPDATE radio_stations SET logo_path = ? WHERE id = ?", db::params(logo_path, station_id));
}

void rename_radio(Connection& db, std::int64_t station_id, const std::string& name) {
    db.execute("UPDATE radio_stations SET name = ? WHERE id = ?", db::params(name, station_id));
}

void remove_radio(Connection& db, std::int64_t station_id) {
    // The other positions are not closed up; a gap does no harm, as listing sorts and adding takes
    // the maximum plus one.
    db.execute("DELETE FROM radio_stations WHERE id = ?", db::params(station_id));
}

void reorder_radios(Connection& db, std::int64_t profil_id, const std::vector<std::int64_t>& ids) {
    db.transaction(
        [&](Connection&) {
            // With ids {7, 3, 9}, station 7 gets 0, 3 gets 1 and 9 gets 2. An id of another
            // profile matches no row but still uses up its number, a repeated id ends with its
            // last index, and a favourite left out keeps its old position.
            for (std::size_t i = 0; i < ids.size(); ++i)
                db.execute("UPDATE radio_stations SET position = ? WHERE id = ? AND profil_id = ?",
                           db::params(std::int64_t(i), ids[i], profil_id));
        },
        false);
}

void set_radio_stream(Connection& db, std::int64_t station_id, const entity::StreamVariant& variant) {
    // The row keeps its id, name, logo and position.
    db.execute("UPDATE radio_stations SET stream_url = ?, codec = ?, bitrate = ?, reduced_quality = ? WHERE id = ?",
               db::params(variant.stream_url, variant.codec, wide(variant.bitrate), variant.reduced_quality, station_id));
}

void record_recent_radio_row(Connection& db, std::int64_t profil_id, const entity::RadioResult& station,
                             const std::optional<std::string>& logo_path) {
    const std::string tags = joined_tags(station.tags);
    const std::optional<std::int64_t> bitrate = wide(station.bitrate);
    // The conflict target needs a unique index on (profil_id, stream_url). On a conflict the row
    // keeps its id, and played_at is set explicitly because a column default applies to inserts
    // alone. Apart from the logo, the descriptive columns take the new values even when these are
    // NULL.
    db.execute(
        "INSERT INTO radio_recent (profil_id, uuid, name, stream_url, homepage, favicon_url, logo_path, country_code, "
        "tags, codec, bitrate, reduced_quality) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
        "ON CONFLICT(profil_id, stream_url) DO UPDATE SET "
        "uuid = excluded.uuid, name = excluded.name, homepage = excluded.homepage, favicon_url = excluded.favicon_url, "
        "logo_path = COALESCE(excluded.logo_path, radio_recent.logo_path), country_code = excluded.country_code, "
        "tags = excluded.tags, codec = excluded.codec, bitrate = excluded.bitrate, "
        "reduced_quality = excluded.reduced_quality, played_at = CURRENT_TIMESTAMP",
        db::params(profil_id, station.uuid, station.name, station.stream_url, station.homepage, station.favicon,
                   logo_path, station.country_code, tags, station.codec, bitrate, station.reduced_quality));
    // Runs after the upsert so that the station just played is counted: a 31st row pushes out the
    // one played longest ago. CURRENT_TIMESTAMP has whole seconds, so id breaks ties.
    db.execute(
        "DELETE FROM radio_recent WHERE profil_id = ? AND id NOT IN "
        "(SELECT id FROM radio_recent WHERE profil_id = ? ORDER BY played_at DESC, id DESC LIMIT ?)",
        db::params(profil_id, profil_id, 30));
}

std::vector<entity::RecentRadio> get_radio_recent(Connection& db, std::int64_t profil_id) {
    return entity::record::from_rows<entity::RecentRadio>(db.fetch_all(
        "SELECT id, uuid, name, stream_url, homepage, favicon_url, logo_path, country_code, tags, codec, bitrate, "
        "reduced_quality, played_at FROM radio_recent WHERE profil_id = ? ORDER BY played_at DESC, id DESC",
        db::params(profil_id)));
}

std::vector<entity::RadioTitle> get_radio_titles(Connection& db, std::int64_t profil_id) {
    // The LEFT JOIN keeps titles whose station has dropped out of the recent list; their logo_path
    // is then NULL.
    return entity::record::from_rows<entity::RadioTitle>(db.fetch_all(
        "SELECT t.id, t.station, t.stream_url, t.title, t.played_at, r.logo_path FROM radio_titles t "
        "LEFT JOIN radio_recent r ON r.profil_id = t.profil_id AND r.stream_url = t.stream_url "
        "WHERE t.profil_id = ? ORDER BY t.id DESC LIMIT ?",
        db::params(profil_id, 100)));
}

void clear_radio_titles(Connection& db, std::int64_t profil_id) {
    db.execute("DELETE FROM radio_titles WHERE profil_id = ?", db::params(profil_id));
}

void add_radio_title(Connection& db, std::int64_t profil_id, const std::string& station, const std::string& stream_url,
                     const std::string& title, std::int64_t kept) {
    db.transaction([&](Connection&) {
        // Inserting first lets the new title count among the kept ones. The numbered ?1 serves
        // both places, so two values are bound. A kept of 0 removes all titles of the profile,
        // while SQLite takes a negative LIMIT as no limit and nothing is deleted.
        db.execute("INSERT INTO radio_titles (profil_id, station, stream_url, title) VALUES (?, ?, ?, ?)",
                   db::params(profil_id, station, stream_url, title));
        db.execute(
            "DELETE FROM radio_titles WHERE profil_id = ?1 AND id NOT IN (SELECT id FROM radio_titles WHERE "
            "profil_id = ?1 ORDER BY id DESC LIMIT ?2)",
            db::params(profil_id, kept));
    });
}

void stamp_radio_played(Connection& db, std::int64_t station_id) {
    // Touches the favourite alone; the recent list has its own played_at.
    db.execute("UPDATE radio_stations SET last_played_at = CURRENT_TIMESTAMP WHERE id = ?", db::params(station_id));
}

void clear_radio_history(Connection& db, std::int64_t profil_id) {
    db.transaction(
        [&](Connection&) {
            // Favourites and their last_played_at stay.
            db.execute("DELETE FROM radio_recent WHERE profil_id = ?", db::params(profil_id));
            db.execute("DELETE FROM radio_titles WHERE profil_id = ?", db::params(profil_id));
        },
        false);
}

}  // namespace tavrelo::repository
