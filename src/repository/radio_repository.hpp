#pragma once
// The SQL of a profile's favourite radio stations. Every call blocks; run it
// on the blocking pool.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "entity/radio.hpp"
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

// The favourite's id for that stream of the profile, or the id of the row
// inserted for the station at the end of the list.
std::int64_t find_or_insert_radio(Connection& db, std::int64_t profil_id, const entity::RadioResult& station);
void set_radio_logo(Connection& db, std::int64_t station_id, const std::string& logo_path);
void rename_radio(Connection& db, std::int64_t station_id, const std::string& name);
void remove_radio(Connection& db, std::int64_t station_id);
// Positions 0, 1, … in the given order, for the profile's rows only; all
// or none.
void reorder_radios(Connection& db, std::int64_t profil_id, const std::vector<std::int64_t>& ids);
void set_radio_stream(Connection& db, std::int64_t station_id, const entity::StreamVariant& variant);

// The profile's recent stations and heard titles.
// Upserts the played station (a stored logo stays unless a new one comes),
// then keeps the 30 most recently played.
void record_recent_radio_row(Connection& db, std::int64_t profil_id, const entity::RadioResult& station,
                             const std::optional<std::string>& logo_path);
std::vector<entity::RecentRadio> get_radio_recent(Connection& db, std::int64_t profil_id);
// The 100 newest titles, each with its station's logo from the recent list.
std::vector<entity::RadioTitle> get_radio_titles(Connection& db, std::int64_t profil_id);
void clear_radio_titles(Connection& db, std::int64_t profil_id);
// Adds a heard title, then keeps the profile's `kept` newest; both or neither.
void add_radio_title(Connection& db, std::int64_t profil_id, const std::string& station, const std::string& stream_url,
                     const std::string& title, std::int64_t kept);
// The favourite was played now.
void stamp_radio_played(Connection& db, std::int64_t station_id);
// Both lists in one transaction: both go or neither.
void clear_radio_history(Connection& db, std::int64_t profil_id);

}  // namespace tavrelo::repository
