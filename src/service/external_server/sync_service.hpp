#pragma once
// Brings a library bound to a media-server folder in step with the server:
// the folder's whole catalogue is read, new and changed tracks (by
// fingerprint) are written in chunks of 100, each in one immediate
// transaction, with their album covers; files the server no longer lists
// go with every row that names them; split albums are joined again; the
// owner's likes and the ratings follow the server; the server is stamped.
// The pass is blocking (network and SQLite): run it on the blocking pool.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/remote/client.hpp"
#include "core/remote/remote_song.hpp"
#include "helper/http/http_client.hpp"
#include "helper/task/sleep.hpp"

namespace tavrelo {
class AppHandle;
}
namespace tavrelo::helper::database {
class Pool;
}
namespace tavrelo::entity {
struct Library;
}

namespace tavrelo::service::external_server {

using core::remote::RemoteClient;
using core::remote::RemoteSong;

// A synchronisation that could not run or was stopped by an error; the text
// is the command's answer.
class SyncError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr std::string_view kLocalLibrary = "bibliothèque locale";
inline constexpr std::size_t kSyncChunk = 100;

struct SyncOutcome {
    std::uint64_t total = 0;  // tracks the server listed
    bool cancelled = false;
};

struct SyncPassInput {
    const AppHandle* app = nullptr;  // receives the listing and progress events; none when null
    std::shared_ptr<helper::database::Pool> pool;
    std::int64_t library_id = 0;
    std::string directory;  // the events' label
    std::filesystem::path covers_dir;
    helper::task::BackgroundTaskFlags* flags = nullptr;  // its cancel request is read between chunks
    helper::http::HttpClient http = helper::http::shared_http_client();
};

// One pass over the library. Throws SyncError with the text that ended it
// ("bibliothèque locale", "serveur inconnu", the walk's, the database's);
// chunks committed before stay. Blocking.
SyncOutcome run_sync_pass(const SyncPassInput& input);

// Album key → the stored cover of that album for the rest of one pass (none
// cached too), so an album costs at most one request.
using AlbumCoverCache = std::unordered_map<std::string, std::optional<std::string>>;

// Covers are read whole; a larger answer is dropped.
inline constexpr std::size_t kMaxCoverBytes = 32u * 1024 * 1024;
inline constexpr std::chrono::seconds kCoverTimeout{20};

// The stored cover of the track's album: asked of the server at 600 px once
// per album key and pass, stored by content. None on any failure. Blocking.
std::optional<std::string> fetch_remote_album_cover(const helper::http::HttpClient& http, const RemoteClient& client,
                                                    const RemoteSong& song, const std::filesystem::path& covers_dir,
                                                    AlbumCoverCache& cache);

struct FavouriteChanges {
    std::int64_t favourites = 0;  // likes added plus likes removed
    std::int64_t ratings = 0;     // tracks whose rating was rewritten
};

// Makes the likes of the server's owner follow the server's favourites and,
// for a Subsonic server, the ratings follow its whole-star ratings (a local
// half star that rounds to the server's value stays), all in one
// transaction. Nothing when the server row is gone. Throws DatabaseError;
// then nothing is kept. Blocking.
FavouriteChanges apply_server_favourites(helper::database::Pool& pool, std::int64_t server_id, bool subsonic,
                                         const std::vector<RemoteSong>& songs);

// The label of a synchronised library's events: its server's name, else
// its own.
std::string sync_directory_label(const entity::Library& library);

// What one library's synchronisation came to, after its "import-complete".
struct LibrarySyncResult {
    std::optional<std::string> error;
    bool cancelled = false;
};

// "import-start", the pass, "import-complete" (`total` 0 and not cancelled
// when the pass failed) for a library already read at `started`. Touches no
// task flag: the caller holds the import claim. Blocking.
LibrarySyncResult sync_read_library(const AppHandle& app, const std::shared_ptr<helper::database::Pool>& pool,
                                    const entity::Library& library, std::chrono::steady_clock::time_point started,
                                    helper::task::BackgroundTaskFlags& flags);

// Reads the library, then sync_read_library. Throws SyncError with the
// library read's text (no event) or the pass's.
boost::asio::awaitable<void> sync_library(const AppHandle& app, std::shared_ptr<helper::database::Pool> pool,
                                          std::int64_t library_id);

}  // namespace tavrelo::service::external_server
