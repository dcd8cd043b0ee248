/*
 * Plain argument records for the network commands, described with Boost.Describe so that generic
 * code can walk their members by name. The first parenthesis of a description lists base classes,
 * empty here, and the second the members. A new field must be added in both places, since a member
 * missing from the description is invisible to such code. ServerId is the exception: it is not
 * described and brings its own reader for a single value.
 */
#pragma once
// The argument records of these commands (see commands/typed_args.hpp).

#include <boost/describe/class.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command.hpp"
#include "entity/device.hpp"
#include "commands/common_args.hpp"

namespace tavrelo::commands::network {

using commands::ProfilIdArgs;
using commands::EnabledArgs;
using commands::LibraryIdArgs;

struct UrlObjectIdArgs {
    std::string url;
    std::string object_id;
};
BOOST_DESCRIBE_STRUCT(UrlObjectIdArgs, (), (url, object_id))

struct IdArgs {
    // Absent means a return to the local player in network_player_select. An empty string counts
    // as present and is looked up like any other id.
    std::optional<std::string> id;
};
BOOST_DESCRIBE_STRUCT(IdArgs, (), (id))

struct ServerIdPinArgs {
    std::int64_t server_id = 0;
    bool pin = false;
};
BOOST_DESCRIBE_STRUCT(ServerIdPinArgs, (), (server_id, pin))

struct AmpSelectArgs {
    std::optional<entity::Amp> amp;
};
BOOST_DESCRIBE_STRUCT(AmpSelectArgs, (), (amp))

struct AmpSendArgs {
    entity::AmpCommand command;
};
BOOST_DESCRIBE_STRUCT(AmpSendArgs, (), (command))

struct DlnaSettingsArgs {
    std::optional<std::string> friendly_name;
    std::optional<std::int64_t> port;
};
BOOST_DESCRIBE_STRUCT(DlnaSettingsArgs, (), (friendly_name, port))

// A media server's row id: from 1 (0 stands for this computer's own library
// in the source columns, so nothing below 1 may reach the SQL).
struct ServerId {
    // The default 0 lies outside the allowed range, so a default-built ServerId does not name a
    // server yet.
    std::int64_t value = 0;
    static constexpr std::string_view kPageType = "number";
    static ServerId read_argument(const CommandArgs& in, std::string_view key);
};

struct ServerIdArgs {
    ServerId server_id;
};
BOOST_DESCRIBE_STRUCT(ServerIdArgs, (), (server_id))

struct ServerRenameArgs {
    ServerId server_id;
    std::string name;
};
BOOST_DESCRIBE_STRUCT(ServerRenameArgs, (), (server_id, name))

struct ServerEnabledArgs {
    ServerId server_id;
    bool enabled = false;
};
BOOST_DESCRIBE_STRUCT(ServerEnabledArgs, (), (server_id, enabled))

struct ServerTranscodeArgs {
    ServerId server_id;
    std::optional<std::string> format;
    std::optional<std::int64_t> bitrate;
};
BOOST_DESCRIBE_STRUCT(ServerTranscodeArgs, (), (server_id, format, bitrate))

struct ServerLibrariesArgs {
    ServerId server_id;
    std::vector<std::string> folder_ids;
};
BOOST_DESCRIBE_STRUCT(ServerLibrariesArgs, (), (server_id, folder_ids))

// A server's address and login, as the add and probe dialogs send them.
struct ServerProbeArgs {
    std::optional<std::string> kind;
    std::string url;
    std::string username;
    // Optional, so that a password that was not sent stays distinct from an empty one; the same
    // holds for the key below.
    std::optional<std::string> password;
    std::optional<std::string> api_key;
};
BOOST_DESCRIBE_STRUCT(ServerProbeArgs, (), (kind, url, username, password, api_key))

struct ServerAddArgs {
    // The profile the server is added for; the login fields after it repeat those of
    // ServerProbeArgs, so a change to one record usually concerns both.
    std::int64_t profil_id = 0;
    std::optional<std::string> kind;
    std::string url;
    std::string username;
    std::optional<std::string> password;
    std::optional<std::string> api_key;
    std::optional<std::string> name;
    std::vector<std::string> folder_ids;
};
BOOST_DESCRIBE_STRUCT(ServerAddArgs, (), (profil_id, kind, url, username, password, api_key, name, folder_ids))

}  // namespace tavrelo::commands::network
