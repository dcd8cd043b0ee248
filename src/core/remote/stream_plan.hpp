#pragma once
// What it takes to copy one media-server track to a local file: the plan
// (the local file name, whether it is a DSD file, a size estimate) and the
// address of its stream on its server. Shared by the stream cache and the
// offline copies, which name a track's file the same way, each in the
// sub-folder of its server within its own folder.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "entity/media_server_row.hpp"

namespace tavrelo::helper::database {
class Pool;
}

namespace tavrelo::core::remote {

struct StreamPlan {
    std::int64_t server_id = 0;
    std::string item;  // the item reference as stored (still escaped for DLNA)
    entity::MediaServerRow server;
    std::string file_name;
    bool dsd = false;  // a DSF or DFF file streamed as it is
    std::optional<double> duration;
    std::optional<std::uint64_t> expected_size;  // mp3 transcodes only
    std::optional<std::pair<std::string, std::int64_t>> transcode;  // format, kbit/s
};

// The plan of a `remote://` path. Throws RemoteFailure: "chemin distant
// invalide", "serveur supprimé", "serveur désactivé" or the text of a
// database error. Blocking.
StreamPlan plan_remote_stream(helper::database::Pool& pool, const std::string& path);

// The local file name of an item: the cleaned item reference (at most 250
// bytes with its suffix, so that the partial file's name fits in 255),
// then "-<kbit/s>.<format>" for a transcode or ".<extension>". Extensions
// and formats other than 1–10 ASCII letters or digits become "mp3": a
// server's text never adds a separator or a parent reference.
std::string stream_file_name(std::string_view item, const std::optional<std::string>& extension,
                             const std::optional<std::pair<std::string, std::int64_t>>& transcode);

// The size of an mp3 transcode at `kbps` (capped at the track's own rate
// when that is known and at least 1) for `duration` seconds.
std::uint64_t estimated_transcode_size(std::int64_t kbps, std::optional<std::int64_t> source_kbps, double duration);

// The http or https address of the plan's stream (credentials inside: never
// logged). Throws RemoteFailure with the text of the failing step.
// Blocking: DLNA asks the server for the item's resources.
std::string remote_stream_url(helper::database::Pool& pool, const StreamPlan& plan);

// <servers-cache>/<server id>/<file name> and <servers-offline>/...
std::filesystem::path stream_cache_path(const StreamPlan& plan);
std::filesystem::path offline_copy_path(const StreamPlan& plan);
std::filesystem::path servers_offline_dir();

}  // namespace tavrelo::core::remote
