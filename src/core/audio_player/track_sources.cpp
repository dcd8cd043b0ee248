/*
 * Tries the possible sources of a play path in a fixed order and returns the first that fits: live
 * radio, a running download, a prepared remote copy, a whole read into memory, and last the file
 * read as it plays. The extension serves as format hint unless the radio session or the remote
 * copy brings its own. Network locations and the low and minimal profiles count as constrained,
 * which leads to the whole read when no earlier source applies.
 */
#include "core/audio_player/track_sources.hpp"

#include <sys/stat.h>

#include <variant>

#include "core/podcast/download_registry.hpp"
#include "core/radio/live_radio.hpp"
#include "core/remote/prepared_remote.hpp"
#include "helper/string/ascii.hpp"
#include "helper/log/log.hpp"
#include "helper/string/unicode.hpp"
#include "platform/drive_type.hpp"

namespace tavrelo::core::audio_player {

namespace {

constexpr std::string_view kTarget = "tavrelo_lib::core::audio_player::audio_player";

}  // namespace

std::optional<std::string> hint_extension(const std::string& path) {
    auto slash = path.rfind('/');
    std::string_view name = slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
    // ".." needs its own test because its last dot is at index 1 and would pass the leading-dot
    // check below. An empty name comes from a path that ends in a slash.
    if (name.empty() || name == "..") return std::nullopt;
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    // Takes what follows the last dot: "Track.v2.FLAC" gives "FLAC".
    std::string_view ext = name.substr(dot + 1);
    if (!helper::string::is_valid_utf8(ext)) return std::nullopt;
    return std::string(ext);
}

bool is_network_path(const std::string& path) {
    // Unpaired surrogates cannot reach us here: paths are bytes on Linux, and
    // only ASCII matters to the tests below.
    const std::string lower = helper::string::ascii_lower(path);
    // The names match anywhere in the path, but the two backslashes count only at its start.
    if (lower.find("/gvfs/") != std::string::npos || lower.find("smb-share") != std::string::npos ||
        lower.find("smb://") != std::string::npos || lower.rfind("\\\\", 0) == 0 ||
        lower.find("sftp:") != std::string::npos || lower.find("dav:") != std::string::npos)
        return true;
    // Only absolute paths are looked up as a drive; a relative path without one of the names above
    // counts as local.
    if (!path.empty() && path.front() == '/') return platform::is_remote_drive(path);
    return false;
}

TrackSource select_track_source(const std::string& path, AudioQualityProfile profile,
                                std::shared_ptr<std::atomic<bool>> cancel) {
    TrackSource out;
    out.hint = hint_extension(path);

    // 1. Live radio.
    std::shared_ptr<radio::LiveRadioSession> session;
    if (path == kLiveRadioPath) {
        auto& slot = radio::live_radio_slot();
        // Held just long enough to copy the pointer. The copy keeps the session alive even if the
        // slot gets another one while the source is being built.
        std::lock_guard lock(slot.mutex);
        session = slot.session;
    }
    const bool constrained_profile = profile == AudioQualityProfile::Low || profile == AudioQualityProfile::Minimal;
    if (session) {
        const std::uint64_t start = session->take_start_position();
        // The session and the reader below get the same start, so both count from one position.
        session->set_read_position(start);
        if (auto hint = session->format_hint()) out.hint = hint;
        out.container.demuxer = session->known_demuxer().value_or("");
        out.container.probe_bytes = radio::kLiveProbeBytes;
        out.source = radio::live_radio_source(session, start, cancel);
        out.live = true;
        out.constrained = constrained_profile;
        LOG_INFO(kTarget, "📻 Radio en direct");
        return out;
    }

    // 2. Constrained.
    const bool network = is_network_path(path);
    // Either reason is enough, so a file on a share is read whole even under the high profile.
    out.constrained = network || constrained_profile;

    // 3. Active download of this exact path.
    auto download = podcast::open_active_download(path, cancel);
    // 4., 5. Prepared remote copy.
    auto prepared = remote::lookup_prepared_remote(path);
    // Set even when a running download supplies the bytes, so the caller learns the local copy in
    // both cases.
    if (prepared) out.prepared_local_path = prepared->local_path;
    std::optional<remote::OpenedRemote> opened_remote;
    // A running download wins, so the remote copy isn't opened beside it.
    if (!download) {
        auto r = remote::open_prepared_remote_track(path, cancel);
        // Any other outcome leaves opened_remote empty, and the path goes on to the file steps
        // below.
        if (auto* o = std::get_if<remote::OpenedRemote>(&r)) opened_remote = std::move(*o);
    }
    // 6.
    out.downloading = download.has_value() ||
                      (prepared && podcast::find_active_download(prepared->local_path) != nullptr);

    // 7.
    if (download) {
        LOG_INFO(kTarget, "🎙️  Lecture pendant le téléchargement");
        out.source = std::move(download->reader);
        return out;
    }
    if (opened_remote) {
        LOG_INFO(kTarget, "☁️  Morceau distant {}", out.downloading ? "lu pendant le téléchargement" : "lu depuis le cache");
        if (opened_remote->hint) out.hint = opened_remote->hint;
        out.source = std::move(opened_remote->source);
        return out;
    }
    if (out.constrained) {
        // Only a regular file is read whole, and only when its size leaves room.
        auto file = std::make_unique<helper::files::FileByteSource>(path);
        // An unknown length counts as 0 and so takes the whole-read branch.
        const std::uint64_t size = file->length().value_or(0);
        // A file of exactly 512 MiB is still read whole; one of 600 MiB keeps the source just
        // opened and is read as it plays.
        if (size > kWholeReadLimit) {
            LOG_INFO(kTarget, "📂 Fichier trop volumineux pour la RAM ({} MB) : lecture directe", size / 1048576);
            out.source = std::move(file);
            return out;
        }
        // Lets go of the source opened for its size before the path is read again.
        file.reset();
        auto bytes = helper::files::read_regular_file(path);
        LOG_INFO(kTarget, "📥 Fichier pré-chargé en RAM : {} MB ({})", bytes.size() / 1048576,
                 network ? "réseau" : "profil contraint");
        out.source = std::make_unique<helper::files::MemoryByteSource>(std::move(bytes));
        return out;
    }
    out.source = std::make_unique<helper::files::FileByteSource>(path);
    return out;
}

}  // namespace tavrelo::core::audio_player
