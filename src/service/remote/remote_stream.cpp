/*
 * Joins the catalogue to the core streaming code: a path is parsed into a server and a track, the
 * server row and file facts are read, and a plan is built from them. The plan then serves to
 * obtain an address or a request.
 */
#include "service/remote/remote_stream.hpp"

#include <optional>
#include <utility>

#include "core/remote/client.hpp"
#include "core/remote/remote_path.hpp"
#include "helper/database/sqlite.hpp"
#include "repository/media_server_repository.hpp"
#include "service/server/server_client.hpp"

namespace tavrelo::service::remote {

namespace db = helper::database;
using core::remote::RemoteFailure;

core::remote::StreamPlan plan_remote_stream(db::Pool& pool, const std::string& path) {
    const auto parsed = core::remote::parse_remote_path(path);
    if (!parsed) throw RemoteFailure("chemin distant invalide");
    const std::int64_t server_id = parsed->first;
    // The optional lets the acquisition sit in its own try block while the connection stays
    // borrowed for both reads below.
    std::optional<db::PooledConnection> borrowed;
    try {
        borrowed.emplace(pool.acquire());
    } catch (const std::exception& e) {
        throw RemoteFailure(e.what());
    }
    auto& conn = *borrowed;
    entity::MediaServerRow server;
    repository::StreamedFileFacts stored;
    try {
        auto row = repository::get_media_server(*conn, server_id);
        if (!row) throw RemoteFailure("serveur supprimé");
        if (!row->enabled) throw RemoteFailure("serveur désactivé");
        server = std::move(*row);
        stored = repository::get_streamed_file_facts(*conn, path);
    } catch (const RemoteFailure&) {
        throw;
    } catch (const std::exception& e) {
        throw RemoteFailure(e.what());
    }
    return core::remote::plan_stream(server_id, std::string(parsed->second), std::move(server),
                                     {std::move(stored.extension), stored.duration, stored.bitrate});
}

// The account is loaded again from the plan's server id, so a login changed since planning is the
// one used.
std::string remote_stream_url(db::Pool& pool, const core::remote::StreamPlan& plan) {
    return core::remote::remote_stream_url(server::load_server_client(pool, plan.server_id), plan);
}

core::remote::StreamRequest remote_stream_request(db::Pool& pool, const core::remote::StreamPlan& plan) {
    return core::remote::remote_stream_request(server::load_server_client(pool, plan.server_id), plan);
}

}  // namespace tavrelo::service::remote
