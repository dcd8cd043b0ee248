/*
 * Plain records that carry the page's arguments into the commands of this folder. A member has to
 * be named in its BOOST_DESCRIBE_STRUCT line as well as declared, since code that walks the
 * description sees nothing else; the empty first list there means no base class.
 */
#pragma once
// The argument records of these commands (see commands/typed_args.hpp).

#include <boost/describe/class.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "entity/profile.hpp"
#include "commands/common_args.hpp"

namespace tavrelo::commands::app {

using commands::ProfilIdArgs;
using commands::EnabledArgs;
using commands::ValueArgs;

struct CreateProfileArgs {
    entity::CreateProfilPayload payload;
};
BOOST_DESCRIBE_STRUCT(CreateProfileArgs, (), (payload))

struct UpdateProfileArgs {
    entity::UpdateProfilPayload payload;
};
BOOST_DESCRIBE_STRUCT(UpdateProfileArgs, (), (payload))

struct SourceArgs {
    std::string source;
};
BOOST_DESCRIBE_STRUCT(SourceArgs, (), (source))

struct KeyArgs {
    std::string key;
};
BOOST_DESCRIBE_STRUCT(KeyArgs, (), (key))

struct KeyValueArgs {
    std::string key;
    std::string value;
};
BOOST_DESCRIBE_STRUCT(KeyValueArgs, (), (key, value))

struct CompactWindowSizeArgs {
    // Either side may be absent on its own, and both reach the window control still as optionals.
    std::optional<std::int32_t> width;
    std::optional<std::int32_t> height;
};
BOOST_DESCRIBE_STRUCT(CompactWindowSizeArgs, (), (width, height))

struct ActiveArgs {
    bool active = false;
};
BOOST_DESCRIBE_STRUCT(ActiveArgs, (), (active))

}  // namespace tavrelo::commands::app
