#pragma once
// A media-server track's place in the local catalogue: its "remote://"
// path read back, its indexing record, and the fingerprint stored in place
// of a file's modification time, blind to rating and favourite changes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/audio_metadata/audio_format.hpp"
#include "core/remote/remote_path.hpp"
#include "core/remote/remote_song.hpp"
#include "service/library/library_service.hpp"

namespace tavrelo::service::external_server {

using core::remote::RemoteSong;

using core::remote::remote_track_path;

// Read back with core::remote::parse_remote_path.
using core::remote::parse_remote_path;

// The indexing record of a server track under `path`; `cover_file` is the
// local cover already fetched for it, `fingerprint` the song's fingerprint
// when it is digested already (remote_track_fingerprints).
service::library::ScannedTrack remote_track_to_scan_record(std::string path, const RemoteSong& song,
                                                           std::optional<std::string> cover_file,
                                                           std::optional<std::string> fingerprint = std::nullopt);
// The same record, made with the song's title, artist, album, album artist
// and genre taken rather than copied; its id, album id, cover art, suffix,
// rating and favourite stay as they were.
service::library::ScannedTrack remote_track_to_scan_record(std::string path, RemoteSong&& song,
                                                           std::optional<std::string> cover_file,
                                                           std::optional<std::string> fingerprint = std::nullopt);

inline constexpr std::string_view kFingerprintPrefix = "xxh64:";
// "xxh64:" and 16 lower-case hex digits, the XXH64 of the song's fields but
// its rating and favourite mark; the same song gives the same text on every
// run and on every machine. (The prefix also keeps SQLite from reading a
// run of decimal digits as a number.)
std::string remote_track_fingerprint(const RemoteSong& song);
// The fingerprints of `songs`, in their order; a large list is shared out
// among a few threads (a synchronisation pass digests every track).
std::vector<std::string> remote_track_fingerprints(const std::vector<RemoteSong>& songs);

// The fingerprint earlier versions stored: 32 lower-case hex digits, the MD5
// of remote_track_fingerprint_text. A row stamped so is compared with it
// once and stamped anew.
std::string remote_track_md5_fingerprint(const RemoteSong& song);
bool is_md5_fingerprint(std::string_view stored) noexcept;
// The text the earlier fingerprint digests (tests and diagnostics).
std::string remote_track_fingerprint_text(const RemoteSong& song);

// The catalogue's format of a server suffix: an exact, case-sensitive
// table of its own (no suffix gives AIFF).
core::audio_metadata::AudioFormat format_label_for_extension(const std::optional<std::string>& suffix) noexcept;

}  // namespace tavrelo::service::external_server
