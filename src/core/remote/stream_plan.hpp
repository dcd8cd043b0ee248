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
#include <vector>

#include "core/remote/client.hpp"
#include "entity/media_server_row.hpp"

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

// What the catalogue knows of the track's file, read by the caller; each
// value absent when not stored.
struct StreamFacts {
    std::optional<std::string> extension;
    std::optional<double> duration;
    std::optional<std::int64_t> source_kbps;
};

// The plan of item `item` (as stored) of account `server_id`, whose row
// is `server`: its transcode, file name, DSD flag and size estimate.
StreamPlan plan_stream(std::int64_t server_id, std::string item, entity::MediaServerRow server,
                       const StreamFacts& facts);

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

// The http or https address of the plan's stream on `client`, the plan's
// account (credentials inside: never logged). Throws RemoteFailure with
// the text of the failing step. Blocking: DLNA asks the server for the
// item's resources.
std::string remote_stream_url(const RemoteClient& client, const StreamPlan& plan);

// The stream as this program asks for it itself (`own_request`): a Jellyfin
// server's login goes in the Authorization header, not in the address; an
// address another process fetches (own_request false) carries it as
// remote_stream_url does.
struct StreamRequest {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
};
StreamRequest remote_stream_request(const RemoteClient& client, const StreamPlan& plan, bool own_request = true);

// <servers-cache>/<server id>/<file name> and <servers-offline>/...
std::filesystem::path stream_cache_path(const StreamPlan& plan);
std::filesystem::path offline_copy_path(const StreamPlan& plan);
std::filesystem::path servers_offline_dir();

}  // namespace tavrelo::core::remote
