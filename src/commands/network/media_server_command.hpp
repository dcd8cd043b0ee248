#pragma once
// The media-server account commands: adding a server (login, chosen
// folders made libraries, first synchronisation in the background), the
// account's settings, its removal with everything that names it, the probe
// before adding, the reachability check of a profile's servers, and the
// read-only folder, browse and discovery commands. No answer and no error
// of these commands carries a credential or the owning profile.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "commands/command.hpp"
#include "commands/network/network_args.hpp"
#include "core/remote/client.hpp"

namespace tavrelo::commands::network {

boost::asio::awaitable<Json> server_add(CommandContext& ctx, ServerAddArgs args);
boost::asio::awaitable<Json> get_servers(CommandContext& ctx, ProfilIdArgs args);
boost::asio::awaitable<Json> server_rename(CommandContext& ctx, ServerRenameArgs args);
boost::asio::awaitable<Json> server_set_enabled(CommandContext& ctx, ServerEnabledArgs args);
boost::asio::awaitable<Json> server_set_transcode(CommandContext& ctx, ServerTranscodeArgs args);
boost::asio::awaitable<Json> server_add_libraries(CommandContext& ctx, ServerLibrariesArgs args);
boost::asio::awaitable<Json> server_remove(CommandContext& ctx, ServerIdArgs args);
boost::asio::awaitable<Json> server_probe(CommandContext& ctx, ServerProbeArgs args);
boost::asio::awaitable<Json> servers_check(CommandContext& ctx, ProfilIdArgs args);
boost::asio::awaitable<Json> server_folders(CommandContext& ctx, ServerIdArgs args);
boost::asio::awaitable<Json> server_browse(CommandContext& ctx, UrlObjectIdArgs args);
boost::asio::awaitable<Json> server_discover(CommandContext& ctx);

// The time limits of the reachability check; tests shorten them.
struct ServerCheckLimits {
    std::chrono::milliseconds per_server{6000};  // from the start of each check
    std::chrono::milliseconds search{3000};      // the SSDP search for moved DLNA servers
};
ServerCheckLimits& server_check_limits();

// What the check of one server found.
struct ReachabilityOutcome {
    std::int64_t id = 0;
    bool online = false;
    std::optional<std::string> device_id;  // an online DLNA server's UDN
};

// One server with its stored client (or why it could not be loaded),
// asked for its facts until `per_server` has passed. Never throws; the
// failure's text is dropped. Blocking.
ReachabilityOutcome check_server_reachable(std::int64_t id,
                                           const std::variant<core::remote::RemoteClient, std::string>& loaded);

// UDNs are equal when they have the same length and differ only in the
// case of ASCII letters.
bool same_udn(std::string_view a, std::string_view b) noexcept;

}  // namespace tavrelo::commands::network
