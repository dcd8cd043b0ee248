#pragma once
// The downloads in progress, by destination path, the download task that
// writes one, the ranged fetch of blocks far ahead of it, and the reader of
// a file that is still being written: playback starts on an episode (or a
// media-server copy) before its download has finished.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>

#include "helper/download/progressive_download.hpp"
#include "helper/files/byte_source.hpp"
#include "platform/files/unique_fd.hpp"

namespace tavrelo::core::podcast {

using helper::download::ProgressiveDownload;

// The waits of the downloads; tests shorten them.
struct DownloadTimings {
    std::chrono::milliseconds piece_limit{30'000};     // no piece of the body for this long: stalled
    std::chrono::milliseconds range_limit{20'000};     // one ranged request
    std::chrono::milliseconds prefetch_limit{3'000};   // the prefetch of the last chunk
    std::chrono::milliseconds data_wait{30'000};       // a reader waiting for bytes
    std::chrono::milliseconds request_limit{86'400'000};  // the whole download request
};
DownloadTimings download_timings();
void set_download_timings(const DownloadTimings& timings);

// The outcome of a download, for its completion hook: the destination path,
// or the failure message.
struct DownloadOutcome {
    std::optional<std::string> error;
    std::string dest_path;
    bool ok() const noexcept { return !error; }
};
using DownloadDone = std::function<void(const DownloadOutcome&)>;

// Starts the download of `url` into `dest_path` (through `dest_path`.part),
// or answers the one already registered for that path, in which case the
// other arguments are dropped. `on_done` is called once, after the entry is
// gone. `headers` go with every request to `url`'s origin (a server's
// login), never to another host a redirect leads to. `for_player`: a
// player waits for its head, so a failure after some bytes keeps them and
// the entry for it (`want_partial`); the first reader opened then takes
// them over. Never fails, creates no file.
std::shared_ptr<ProgressiveDownload> start_download(const std::string& url, const std::string& dest_path,
                                                    std::optional<double> duration_hint, DownloadDone on_done = {},
                                                    ProgressiveDownload::Headers headers = {},
                                                    bool for_player = false);

// Drops a failed download's kept bytes and entry (a new download of the
// file may then start); nothing for a running one.
void discard_failed_download(const std::string& path);

// Asks a download to stop; nothing visible changes once it has ended.
void cancel(ProgressiveDownload& download) noexcept;
// A size estimate of the starter's own (media-server tracks).
void set_expected_len(ProgressiveDownload& download, std::uint64_t bytes) noexcept;

// For tests of readers and players: registers a state of their own with no
// task behind it. A second registration of the same destination replaces
// the first.
void register_active_download(const std::string& destination, std::shared_ptr<ProgressiveDownload> download,
                              const std::string& partial_path);
void unregister_active_download(const std::string& destination);

// The download in progress for `path` (compared as a normalised path), or none.
std::shared_ptr<ProgressiveDownload> find_active_download(const std::string& path);

struct OpenedDownload {
    std::shared_ptr<ProgressiveDownload> download;
    std::unique_ptr<helper::files::ByteSource> reader;
};

// None when no download of `path` is active; otherwise its state and a reader
// over its partial file, or over its final file when the partial one cannot
// be opened. Throws the last open error when neither opens. `cancel`, when
// given, ends a wait for data (the read then fails).
std::optional<OpenedDownload> open_active_download(const std::string& path,
                                                   std::shared_ptr<std::atomic<bool>> cancel = nullptr);

// The body of one download: success (none) or the failure message. Called
// by the task that `start_download` spawns; blocking.
std::optional<std::string> download_episode_task(ProgressiveDownload& download, const std::string& url);

// A ranged fetch of chunk `index`: the block (also cached), none (no request
// possible, no answer, or an unusable answer), or the failure text of a
// usable answer whose body could not be read.
using ChunkOutcome = std::variant<helper::download::Chunk, std::string>;
ChunkOutcome fetch_range_chunk(ProgressiveDownload& download, std::uint64_t index,
                               const std::atomic<bool>* abandon = nullptr);
// The same, from a thread outside the runtime's workers, which it blocks.
ChunkOutcome fetch_range_chunk_blocking(ProgressiveDownload& download, std::uint64_t index);
// Fetches chunk `index` for at most the prefetch limit; a late block is
// dropped.
void prefetch_last_chunk(ProgressiveDownload& download, std::uint64_t index);

// The reader over a growing file. Reads just ahead of the download wait for
// its bytes; reads 1 MiB or more ahead are served from ranged blocks.
class ProgressiveReader final : public helper::files::ByteSource {
public:
    // Throws std::system_error when `file` is no regular file or cannot be opened.
    ProgressiveReader(const std::string& file, std::shared_ptr<ProgressiveDownload> download,
                      std::shared_ptr<std::atomic<bool>> cancel = nullptr);
    ~ProgressiveReader() override;
    ProgressiveReader(const ProgressiveReader&) = delete;
    ProgressiveReader& operator=(const ProgressiveReader&) = delete;

    std::size_t read(std::span<std::uint8_t> out) override;
    std::uint64_t seek(helper::files::SeekOrigin origin, std::int64_t offset) override;
    // The exact total, else the estimate, else none.
    std::optional<std::uint64_t> length() override;

    std::uint64_t stream_position() const { return static_cast<std::uint64_t>(position_); }
    std::uint64_t seek_relative(std::int64_t offset) { return seek(helper::files::SeekOrigin::Current, offset); }

private:
    std::optional<std::size_t> far_read(std::span<std::uint8_t> out, const ProgressiveDownload::Progress& p);
    std::size_t near_read(std::span<std::uint8_t> out);

    platform::files::UniqueFd fd_;
    std::string file_;
    std::shared_ptr<ProgressiveDownload> download_;
    std::shared_ptr<std::atomic<bool>> cancel_;
    std::int64_t position_ = 0;
};

// The errors of a reader waiting for bytes that never came.
class DownloadWaitTimeout : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace tavrelo::core::podcast
