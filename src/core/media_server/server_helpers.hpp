#pragma once
// Small pieces of the media-server features: the display name of an account
// that the user did not name, the song parameters of a Subsonic playlist
// call, and the stored remote files that the server no longer lists.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/remote/client.hpp"

namespace tavrelo::core::media_server {

// The name of a server account: the server's own name when it gave one
// (even empty); else the host of `address` (the URL parser's host text: a
// normalised domain, an IPv4 address or a bracketed IPv6 address; the whole
// address when it is no URL with a host), preceded by the server type with
// its first character upper-cased and " · " when the server gave a type.
std::string default_server_name(const std::optional<std::string>& own_name,
                                const std::optional<std::string>& server_type, std::string_view address);
// The same from what a login learnt: the server's own name and product word.
std::string default_server_name(const remote::ServerInfo& info, std::string_view address);

// Query parameters of a Subsonic call, in request order; a name may repeat.
using QueryParams = std::vector<std::pair<std::string, std::string>>;

// Appends ("songId", id) for each id in order, after the pairs already there.
void push_song_id_params(QueryParams& params, std::vector<std::string> song_ids);

// A stored file of a remote library: the id and `remote://` path of its
// `library_files` row.
struct StoredRemoteFile {
    std::string id;
    std::string path;

    bool operator==(const StoredRemoteFile&) const = default;
};

// The rows whose path is not in `seen` (exact bytes), in their order. Filters
// in place in the rows' own storage, one look-up per row.
std::vector<StoredRemoteFile> select_stale_remote_rows(std::vector<StoredRemoteFile> rows,
                                                       const std::unordered_set<std::string>& seen);

}  // namespace tavrelo::core::media_server
