#pragma once
// HLS playlists (master and media), the choice of a variant, and what a
// stream's own response headers say about a station.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "entity/radio.hpp"
#include "helper/http/http_client.hpp"

namespace tavrelo::core::radio {

inline constexpr std::string_view kNotHlsPlaylist = "ce n'est pas une liste HLS";

struct HlsVariant {
    std::string uri;                    // absolute when it could be resolved
    std::optional<std::string> codecs;  // CODECS without its quotes
    std::uint64_t bandwidth = 0;        // 0 when absent or unreadable
};

struct HlsSegment {
    std::string uri;
    std::optional<std::string> title;  // from the #EXTINF line before it
};

struct HlsMediaPlaylist {
    std::vector<HlsSegment> segments;
    double target_duration = 6.0;  // always finite and positive
    std::uint64_t media_sequence = 0;
    bool end_list = false;
    bool has_init_section = false;
};

struct HlsMasterPlaylist {
    std::vector<HlsVariant> variants;
};

struct HlsPlaylist {
    std::variant<HlsMasterPlaylist, HlsMediaPlaylist> kind;
    bool is_master() const noexcept { return std::holds_alternative<HlsMasterPlaylist>(kind); }
};

// The playlist, or kNotHlsPlaylist when the text (after leading white
// space) does not begin with "#EXTM3U". `base_url` resolves relative lines.
std::variant<HlsPlaylist, std::string> parse_hls_playlist(std::string_view text, std::string_view base_url);

// The value of `name` (ASCII case ignored) in an attribute list.
std::optional<std::string> hls_attribute(std::string_view list, std::string_view name);

// `line` resolved against `base`; unchanged when either does not parse.
std::string resolve_playlist_uri(std::string_view base, std::string_view line);

// The highest bandwidth among the variants that are not HE-AAC (all of them
// when every one is); the later one wins a tie. None for an empty list.
std::optional<HlsVariant> choose_hls_variant(const std::vector<HlsVariant>& variants);

// "AAC+", "MP3", "AAC" or none from a CODECS text.
std::optional<std::string> hls_variant_codec(const std::optional<std::string>& codecs);

// A header value only when every byte is visible ASCII or a tab.
std::optional<std::string> usable_header(const std::vector<helper::http::Header>& headers, std::string_view name);

// The station a stream's response describes. `content_type` comes
// ASCII-lower-cased already (or empty).
entity::RadioResult stream_format_from_headers(std::string_view url, const std::vector<helper::http::Header>& headers,
                                               std::string_view content_type);

// MPEG transport stream to plain audio: the payloads of the audio PES
// packets of the first program. The program map and the audio stream found
// in one segment hold for the next ones.
class TsDemuxer {
public:
    // Appends the segment's audio to `out`.
    void demux(std::span<const std::uint8_t> body, std::vector<std::uint8_t>& out);
    // "aac" or "mp3" once the program map named the audio stream.
    const std::optional<std::string>& hint() const noexcept { return hint_; }

private:
    void section(std::span<const std::uint8_t> payload, bool unit_start, bool program_map);
    void take_pes_payload(std::vector<std::uint8_t>& out);

    std::optional<std::uint16_t> pmt_pid_;
    std::optional<std::uint16_t> audio_pid_;
    std::optional<std::string> hint_;
    std::vector<std::uint8_t> pes_;
};

// One-shot form of TsDemuxer for a single body.
std::vector<std::uint8_t> demux_mpeg_ts(std::span<const std::uint8_t> body);

// Whether a segment body is a transport stream (sync bytes at 0 and 188).
bool looks_like_mpeg_ts(std::span<const std::uint8_t> body) noexcept;
// The bytes of an ID3v2 tag at the start of packed audio (0 when none).
std::size_t id3_tag_size(std::span<const std::uint8_t> body) noexcept;
// "mp3" or "aac" from a frame sync at the start of audio; none otherwise.
std::optional<std::string> audio_sync_hint(std::span<const std::uint8_t> audio) noexcept;

}  // namespace tavrelo::core::radio
