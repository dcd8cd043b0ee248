#pragma once
// A server's music folders and the whole catalogue of one of them, read
// page after page by the means each kind of server offers, with the running
// count of tracks reported as it grows. Every walk ends: a page that brings
// no new track (or album) stops it, and so does an overall ceiling, while a
// server that honours its offsets and totals is read to the end. Blocking:
// run on the blocking pool.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/remote/client.hpp"
#include "core/remote/remote_song.hpp"
#include "entity/report_payload.hpp"

namespace tavrelo::helper::http {
class HttpClient;
}

namespace tavrelo::core::remote {

// Receives ImportListed with the number of tracks found so far.
using ImportReporter = std::function<void(const entity::ImportEvent&)>;

inline constexpr std::size_t kSubsonicPage = 500;
inline constexpr std::size_t kJellyfinPage = 500;
// No library is this large; a walk that reaches it is a server that keeps
// answering pages.
inline constexpr std::size_t kMaxCatalogueSongs = 5'000'000;

// The folders of a server: Subsonic music folders, Jellyfin music views.
// Throws RemoteFailure.
std::vector<RemoteFolder> list_remote_music_folders(const helper::http::HttpClient& http, const RemoteClient& client);
// The folders among `folder_ids`. Subsonic and Jellyfin: the server's
// folders whose id equals one of them, in the server's order (the server is
// asked even for no id). DLNA: one folder per given id, in the given order,
// named by the server; the first failure fails the whole call.
std::vector<RemoteFolder> list_chosen_music_folders(const helper::http::HttpClient& http, const RemoteClient& client,
                                                    const std::vector<std::string>& folder_ids);
std::vector<RemoteFolder> jellyfin_music_views(const helper::http::HttpClient& http, const JellyfinClient& client);

// Something made of each track (the synchronisation's fingerprints).
using SongDigest = std::function<std::string(const RemoteSong&)>;

// A folder's tracks and, when the walk was given a digest, the digest of
// each one in the same order.
struct RemoteCatalogue {
    std::vector<RemoteSong> songs;
    std::vector<std::string> digests;
};

// Every track of folder `folder_id`. Throws RemoteFailure; nothing partial
// is answered. `expected`, the number of tracks an earlier walk found, only
// makes room for them at once (Subsonic and Jellyfin): growing the list page
// by page moved every track several times.
std::vector<RemoteSong> fetch_remote_catalogue_page(const helper::http::HttpClient& http, const RemoteClient& client,
                                                    std::string_view folder_id, const ImportReporter& report,
                                                    std::size_t expected = 0);
// The same walk with `digest` made of every track: the Subsonic search3
// pages are digested on the threads that fetched and read them, beside the
// transfer of the next ones; the other walks' tracks are digested once they
// are all read, by digest_remote_songs.
RemoteCatalogue fetch_remote_catalogue(const helper::http::HttpClient& http, const RemoteClient& client,
                                       std::string_view folder_id, const ImportReporter& report, std::size_t expected,
                                       const SongDigest& digest);

// digest(songs[i]) for each song, in their order; a large list is shared out
// among a few threads.
std::vector<std::string> digest_remote_songs(const std::vector<RemoteSong>& songs, const SongDigest& digest);

// search3 by pages of 500; the album walk when it finds no song at all.
std::vector<RemoteSong> subsonic_folder_songs(const helper::http::HttpClient& http, const SubsonicClient& client,
                                              std::string_view folder_id, const ImportReporter& report,
                                              std::size_t expected = 0);
// getAlbumList2 by pages of 500, then getAlbum for each album.
std::vector<RemoteSong> subsonic_album_walk_songs(const helper::http::HttpClient& http, const SubsonicClient& client,
                                                  std::string_view folder_id, const ImportReporter& report);
// The user's audio items under the folder, by 500, up to TotalRecordCount.
std::vector<RemoteSong> jellyfin_folder_songs(const helper::http::HttpClient& http, const JellyfinClient& client,
                                              std::string_view folder_id, const ImportReporter& report,
                                              std::size_t expected = 0);

}  // namespace tavrelo::core::remote
