#pragma once
// A media-server track's stream plan and address, with what the catalogue
// holds of its account and file read here. Blocking.

#include <string>

#include "core/remote/stream_plan.hpp"

namespace tavrelo::helper::database {
class Pool;
}

namespace tavrelo::service::remote {

// The plan of a `remote://` path. Throws RemoteFailure: "chemin distant
// invalide", "serveur supprimé", "serveur désactivé" or the text of a
// database error.
core::remote::StreamPlan plan_remote_stream(helper::database::Pool& pool, const std::string& path);

// The stream's address on the plan's account, read from the catalogue.
// Throws RemoteFailure (see core::remote::remote_stream_url).
std::string remote_stream_url(helper::database::Pool& pool, const core::remote::StreamPlan& plan);
// The stream as this program downloads it itself (see
// core::remote::remote_stream_request): the login in a header.
core::remote::StreamRequest remote_stream_request(helper::database::Pool& pool, const core::remote::StreamPlan& plan);

}  // namespace tavrelo::service::remote
