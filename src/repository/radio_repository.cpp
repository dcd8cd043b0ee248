#include "repository/radio_repository.hpp"

#include <string>

#include <fmt/format.h>

#include "helper/database/sqlite.hpp"

namespace tavrelo::repository {

namespace db = helper::database;

const std::string_view kRadioStationColumns =
    "id, uuid, name, stream_url, homepage, favicon_url, logo_path, country_code, tags, codec, bitrate, "
    "reduced_quality, position, last_played_at, created_at";

namespace {

const std::string kRadiosOfProfile = fmt::format(
    "SELECT {} FROM radio_stations WHERE profil_id = ? ORDER BY position, created_at, id", kRadioStationColumns);
const std::string kRadioById = fmt::format("SELECT {} FROM radio_stations WHERE id = ?", kRadioStationColumns);

}  // namespace

std::vector<entity::RadioStation> get_radios(Connection& db, std::int64_t profil_id) {
    return entity::record::from_rows<entity::RadioStation>(db.fetch_all(kRadiosOfProfile, db::params(profil_id)));
}

std::optional<entity::RadioStation> get_radio_station(Connection& db, std::int64_t station_id) {
    auto row = db.fetch_optional(kRadioById, db::params(station_id));
    if (!row)
        return std::nullopt;
    return entity::decode_radio_station_row(*row);
}

}  // namespace tavrelo::repository
