#pragma once
// The files of podcast episodes: starting the download of one into its
// readable path, the completion step that records the finished file, the
// deletion of a downloaded file, the wait of the play path for enough of a
// download, and the look-up of an episode by one of its file paths.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "core/podcast/download_registry.hpp"

namespace tavrelo::helper::database {
class Pool;
}

namespace tavrelo::service::podcast {

using core::podcast::ProgressiveDownload;

// The bytes the play path waits for before it plays a download (384 KiB),
// and how long it waits; the download-first mode waits for the whole file.
inline constexpr std::uint64_t kStreamStartBytes = 393'216;
inline constexpr std::chrono::seconds kStreamStartLimit{30};
inline constexpr std::chrono::seconds kWholeDownloadLimit{3'600};

// The episode whose readable path or downloaded file is `path`; none for a
// path outside the podcasts folder (no statement runs), for an unknown path,
// and on a database error. Blocking.
std::optional<std::int64_t> find_episode_id_by_path(helper::database::Pool& pool, std::string_view path) noexcept;

// The completion step of an episode download: on success stores the file as
// the episode's `file_path` (a database error is dropped) and emits
// "podcast-downloaded" with the episode id; a failure does nothing.
core::podcast::DownloadDone record_downloaded_episode(std::shared_ptr<helper::database::Pool> pool,
                                                      std::int64_t episode_id);

// The download writing `path`, or a new download of the episode's audio into
// `path` with `record_downloaded_episode` as its completion step; or the
// reason why not ("épisode inconnu", the database error, an episode without
// a readable path). Returns once the download is registered. Blocking.
std::variant<std::shared_ptr<ProgressiveDownload>, std::string> load_episode_play_info(
    std::shared_ptr<helper::database::Pool> pool, std::int64_t episode_id, const std::string& path);

// Starts the background download of the episode into its readable path and
// returns without waiting for it: none on success (also when the file is
// there already or its download runs), else the message. Refused while the
// podcasts switch is off, before anything is read.
boost::asio::awaitable<std::optional<std::string>> start_episode_download(
    std::shared_ptr<helper::database::Pool> pool, std::int64_t episode_id);

// Deletes the downloaded file of an episode and forgets it: the bytes freed
// (0 when the size cannot be read or the file was gone already), or none
// when there is no file recorded or its download still runs. The show
// folder goes when it is left empty. Throws std::runtime_error with the
// message ("épisode inconnu", "fichier non supprimé : …", the database
// error). Blocking.
std::optional<std::uint64_t> delete_episode_file(helper::database::Pool& pool, std::int64_t episode_id);

// A wait running on the blocking pool, started at once; `wait` resumes the
// awaiting task with its outcome once it has ended (at once when it already
// has). Any number of tasks may await one handle.
class DownloadWaitHandle {
public:
    boost::asio::awaitable<std::optional<std::string>> wait() const;

private:
    friend DownloadWaitHandle spawn_download_wait(std::shared_ptr<ProgressiveDownload>, std::uint64_t,
                                                  std::chrono::nanoseconds);
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

// Waits on the blocking pool until `download` holds `minimum_bytes` or is
// complete (none), has failed (its message), or `time_limit` has passed
// ("téléchargement trop lent").
DownloadWaitHandle spawn_download_wait(std::shared_ptr<ProgressiveDownload> download, std::uint64_t minimum_bytes,
                                       std::chrono::nanoseconds time_limit);

}  // namespace tavrelo::service::podcast
