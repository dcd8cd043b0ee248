#pragma once
// Turning a play path into a readable, seekable byte source with a format
// hint: the live radio stream, a download in progress, a prepared copy of a
// media-server track, a local file read into memory first, or a local file
// read as it plays.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/audio_player/track_cells.hpp"
#include "helper/ffmpeg/input_file.hpp"
#include "helper/files/byte_source.hpp"

namespace tavrelo::core::audio_player {

inline constexpr std::string_view kLiveRadioPath = "tavrelo-radio://live";

// Files above this size are never read whole into memory: they are read as
// they play even when the location or the profile asks for the whole read.
inline constexpr std::uint64_t kWholeReadLimit = 512ULL * 1024 * 1024;

struct TrackSource {
    std::unique_ptr<helper::files::ByteSource> source;
    std::optional<std::string> hint;  // file-name extension for the probe
    bool downloading = false;         // the bytes come from a file still being written
    bool live = false;                // the live radio stream
    helper::ffmpeg::ContainerChoice container;  // a live stream's known demuxer and probe bound
    bool constrained = false;         // network location or low/minimal profile
    std::optional<std::string> prepared_local_path;  // a media-server track's local copy
};

// The extension of the path as written (case kept): none for a name without
// a dot, a name whose only dot leads it, "..", or an extension that is not
// valid UTF-8.
std::optional<std::string> hint_extension(const std::string& path);

// Shares of other machines: GVFS and SMB/SFTP/WebDAV locations by name,
// "\\server" paths, and absolute paths on a network file system.
bool is_network_path(const std::string& path);

// Chooses and opens the source of `path` (log lines at info level). Throws
// std::runtime_error (or one of its kinds) with the text of what failed.
// `cancel` ends the waits of the growing-file and live readers.
TrackSource select_track_source(const std::string& path, AudioQualityProfile profile,
                                std::shared_ptr<std::atomic<bool>> cancel = nullptr);

}  // namespace tavrelo::core::audio_player
