#pragma once
// A favourite internet-radio station of a profile (`radio_stations`). The
// stream address is the station's identity: a profile keeps a stream once.
// Time stamps stay the text the database holds.

#include <cstdint>
#include <optional>
#include <string>

#include "entity/record/record.hpp"
#include "helper/database/sqlite.hpp"

namespace tavrelo::entity {

struct RadioStation {
    std::int64_t id = 0;
    std::optional<std::string> uuid;  // the directory's id; absent for a pasted address
    std::string name;
    std::string stream_url;
    std::optional<std::string> homepage;
    std::optional<std::string> favicon_url;  // the logo address the directory gives
    std::optional<std::string> logo_path;    // that logo cached on disk
    std::optional<std::string> country_code;
    std::string tags;  // genres separated by commas, "" for none
    std::optional<std::string> codec;
    std::optional<std::int64_t> bitrate;
    bool reduced_quality = false;  // the flag of the chosen stream variant
    std::int64_t position = 0;     // rank among the profile's favourites
    std::optional<std::string> last_played_at;
    std::string created_at;
};
BOOST_DESCRIBE_STRUCT(RadioStation, (),
                      (id, uuid, name, stream_url, homepage, favicon_url, logo_path, country_code, tags, codec,
                       bitrate, reduced_quality, position, last_played_at, created_at))
TAVRELO_RECORD(RadioStation, .forms = kRow | kJsonOut, .nulls = kPermissive)

RadioStation decode_radio_station_row(const helper::database::Row& row);

}  // namespace tavrelo::entity
