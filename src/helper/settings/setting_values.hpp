#pragma once
// How the back end reads the texts of the `settings` table. The store keeps
// any text under any key; each reader interprets its own keys by one of the
// conventions below, and an absent or unexpected value always means the
// key's default (never an error). The page and the back end exchange these
// values as text, so the conventions are part of the contract.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavrelo::helper::settings {

// The keys the back end itself reads or writes.
namespace keys {
inline constexpr std::string_view kRenderMode = "render_mode";
inline constexpr std::string_view kGpuBootFailed = "gpu_boot_failed";
inline constexpr std::string_view kDmabufMode = "dmabuf_mode";
inline constexpr std::string_view kAudioQualityProfile = "audio_quality_profile";
inline constexpr std::string_view kReplayGainMode = "replay_gain_mode";
inline constexpr std::string_view kReplayGainPreamp = "replay_gain_preamp";
inline constexpr std::string_view kGapless = "gapless";
inline constexpr std::string_view kDlnaEnabled = "dlna_enabled";
inline constexpr std::string_view kDlnaFriendlyName = "dlna_friendly_name";
inline constexpr std::string_view kDlnaPort = "dlna_port";
inline constexpr std::string_view kDlnaUuid = "dlna_uuid";
inline constexpr std::string_view kNetworkPlayers = "network_players";
inline constexpr std::string_view kAirplay = "airplay";
inline constexpr std::string_view kNetworkPlayerId = "network_player_id";
inline constexpr std::string_view kNetworkPlayerLocation = "network_player_location";
inline constexpr std::string_view kAmpRemote = "amp_remote";
inline constexpr std::string_view kAmpRemoteDevice = "amp_remote_device";
inline constexpr std::string_view kPodcasts = "podcasts";
inline constexpr std::string_view kPodcastPlayMode = "podcast_play_mode";
inline constexpr std::string_view kPodcastSpeed = "podcast_speed";
inline constexpr std::string_view kPodcastRefresh = "podcast_refresh";
inline constexpr std::string_view kPodcastCleanup = "podcast_cleanup";
// The podcast directory's origin (tests point it at a server of their own).
inline constexpr std::string_view kPodcastDirectoryUrl = "podcast_directory_url";
inline constexpr std::string_view kRadios = "radios";
inline constexpr std::string_view kRemoteAlbumsRegrouped = "remote_albums_regrouped";
inline constexpr std::string_view kLanguage = "language";
// The scrobbling services: where their APIs answer (tests point them at
// servers of their own) and the application's Last.fm key pair, empty by
// default: without it users link Last.fm with a pair of their own.
inline constexpr std::string_view kLastfmApiUrl = "lastfm_api_url";
inline constexpr std::string_view kLastfmAuthUrl = "lastfm_auth_url";
inline constexpr std::string_view kLastfmApiKey = "lastfm_api_key";
inline constexpr std::string_view kLastfmApiSecret = "lastfm_api_secret";
inline constexpr std::string_view kListenbrainzApiUrl = "listenbrainz_api_url";
}  // namespace keys

// The settings that hold a secret: stored sealed by the credential
// protection ("tvp1:" values), read back through it, never exported.
inline constexpr std::string_view kSealedSettingKeys[] = {keys::kLastfmApiSecret};

inline bool is_sealed_setting(std::string_view key) noexcept {
    for (std::string_view sealed : kSealedSettingKeys)
        if (key == sealed) return true;
    return false;
}

// On only for the exact text "true": no trimming, case-sensitive.
bool true_flag(const std::optional<std::string>& value) noexcept;
// On only for the exact text "1".
bool digit_flag(const std::optional<std::string>& value) noexcept;
// On unless the value is exactly "false"; absent means on.
bool unless_false(const std::optional<std::string>& value) noexcept;

// The text to compare with a lower-cased enumeration's words: ASCII letters
// lower-cased, nothing trimmed; empty for an absent value.
std::string enum_lowered(const std::optional<std::string>& value);
// The text to compare with a trimmed enumeration's words: Unicode white
// space removed at both ends, case kept; empty for an absent value.
std::string_view enum_trimmed(const std::optional<std::string>& value) noexcept;

// A 32-bit float written in decimal ("-3.25", "1e1"); the whole text must be
// the number (no blanks). None when it does not parse; infinities and NaN are
// returned as parsed, for the caller's own rule.
std::optional<float> parse_float(std::string_view text) noexcept;
// An unsigned decimal integer with at most one leading "+"; none when it
// does not parse or exceeds `max`.
std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max) noexcept;

}  // namespace tavrelo::helper::settings
