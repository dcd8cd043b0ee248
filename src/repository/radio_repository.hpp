#pragma once
// The SQL of a profile's favourite radio stations. Every call blocks; run it
// on the blocking pool.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "entity/radio_station.hpp"

namespace tavrelo::helper::database {
class Connection;
}

namespace tavrelo::repository {

using helper::database::Connection;

// The station columns, in record order.
extern const std::string_view kRadioStationColumns;

// By position, then created_at (as text), then id.
std::vector<entity::RadioStation> get_radios(Connection& db, std::int64_t profil_id);
// One station, as `radio_add` answers the station it added.
std::optional<entity::RadioStation> get_radio_station(Connection& db, std::int64_t station_id);

}  // namespace tavrelo::repository
