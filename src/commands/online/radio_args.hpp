#pragma once
// The argument records of the radio commands (see commands/typed_args.hpp).

#include <boost/describe/class.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "entity/radio.hpp"
#include "entity/radio_station.hpp"

namespace tavrelo::commands::online {

// One profile's lists.
struct RadioProfileArgs {
    std::int64_t profil_id = 0;
};
BOOST_DESCRIBE_STRUCT(RadioProfileArgs, (), (profil_id))

struct RadiosEnabledArgs {
    bool enabled = false;
};
BOOST_DESCRIBE_STRUCT(RadiosEnabledArgs, (), (enabled))

// A station to play, and its favourite's row when it is one.
struct RadioPlayArgs {
    std::int64_t profil_id = 0;
    entity::RadioResult station;
    std::optional<std::int64_t> radio_id;
};
BOOST_DESCRIBE_STRUCT(RadioPlayArgs, (), (profil_id, station, radio_id))

// A station's logo or stream address.
struct RadioUrlArgs {
    std::string url;
};
BOOST_DESCRIBE_STRUCT(RadioUrlArgs, (), (url))

struct RadioSearchArgs {
    std::string term;
    std::optional<std::string> country;
    std::optional<std::string> tag;
};
BOOST_DESCRIBE_STRUCT(RadioSearchArgs, (), (term, country, tag))

struct RadioTopArgs {
    std::string country;
    std::optional<std::string> tag;
};
BOOST_DESCRIBE_STRUCT(RadioTopArgs, (), (country, tag))

struct RadioVariantsArgs {
    std::string name;
    std::optional<std::string> country;
};
BOOST_DESCRIBE_STRUCT(RadioVariantsArgs, (), (name, country))

// A station saved among the profile's favourites.
struct RadioAddArgs {
    std::int64_t profil_id = 0;
    entity::RadioResult station;
};
BOOST_DESCRIBE_STRUCT(RadioAddArgs, (), (profil_id, station))

// One favourite.
struct RadioIdArgs {
    std::int64_t radio_id = 0;
};
BOOST_DESCRIBE_STRUCT(RadioIdArgs, (), (radio_id))

struct RadioRenameArgs {
    std::int64_t radio_id = 0;
    std::string name;
};
BOOST_DESCRIBE_STRUCT(RadioRenameArgs, (), (radio_id, name))

struct RadioStreamArgs {
    std::int64_t radio_id = 0;
    entity::StreamVariant variant;
};
BOOST_DESCRIBE_STRUCT(RadioStreamArgs, (), (radio_id, variant))

// A profile's favourites in their new order.
struct RadioReorderArgs {
    std::int64_t profil_id = 0;
    std::vector<std::int64_t> ids;
};
BOOST_DESCRIBE_STRUCT(RadioReorderArgs, (), (profil_id, ids))

}  // namespace tavrelo::commands::online
