#pragma once
// The reader of a live station: one task per played station downloads the
// stream into its LiveRadioSession (ICY streams with their metadata blocks),
// reconnects after a failure and gives up after five reconnections, and
// tells the station start whether audio came.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/radio/live_radio.hpp"

namespace tavrelo::core::radio {

inline constexpr std::string_view kRadioWebPage = "cette adresse est une page web, pas un flux audio";
inline constexpr std::string_view kRadioCutStream = "la radio a coupé le flux";
inline constexpr std::string_view kRadioNotAudio = "cette adresse ne diffuse pas de l'audio";
inline constexpr std::string_view kHlsNoVariant = "liste HLS sans variante";
inline constexpr std::string_view kHlsFragmented = "HLS en fragments MP4 : pas encore pris en charge";
inline constexpr std::string_view kHlsEnded = "la radio a terminé sa diffusion";
inline constexpr std::string_view kHlsLoop = "liste HLS qui renvoie à elle-même";
inline constexpr std::string_view kHlsTooDeep = "trop de listes HLS imbriquées";
inline constexpr std::string_view kHlsTooLong = "liste HLS trop longue";
// Master playlists followed down to a media playlist, at most.
inline constexpr std::size_t kHlsMaxNesting = 4;
// Bodies an HLS reader accepts: a playlist is text, a segment a few seconds.
inline constexpr std::size_t kHlsPlaylistCap = 1u << 20;
inline constexpr std::size_t kHlsSegmentCap = 32u << 20;

// The one answer of a reader to its station start: audio arrived, the
// reader gave up first (its text), or it ended after a stop (closed).
class StreamReady {
public:
    enum class Outcome { pending, ready, failed, closed };
    void send_ready();
    void send_failure(std::string text);
    void close();
    // Waits at most `timeout`; `pending` when it passed.
    Outcome wait(std::chrono::milliseconds timeout, std::string* failure = nullptr);

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    Outcome outcome_ = Outcome::pending;
    std::string failure_;
};

// The waits of a reader; tests shorten them.
struct LiveReaderTiming {
    std::chrono::milliseconds chunk_timeout{20'000};
    std::chrono::milliseconds reconnect_step{1'000};
    std::uint32_t max_reconnections = 5;
    std::chrono::seconds estimate_after{8};
    // HLS: the wait after a playlist failure, and the bounds of the reload
    // wait (half the target duration).
    std::chrono::milliseconds hls_retry{2'000};
    std::chrono::milliseconds hls_reload_min{1'000};
    std::chrono::milliseconds hls_reload_max{10'000};
};

// How long an HLS reader waits before reloading a playlist of that target
// duration: half of it, within the bounds.
std::chrono::milliseconds hls_reload_wait(double target_duration, const LiveReaderTiming& timing);

// Installs a new session for `stream_url` in the slot (the caller has ended
// the previous station) and starts its reader.
struct StartedLiveRadio {
    std::shared_ptr<LiveRadioSession> session;
    std::shared_ptr<StreamReady> ready;
};
StartedLiveRadio start_live_radio(std::string stream_url, std::optional<std::uint32_t> bitrate_kbps,
                                  LiveReaderTiming timing = {});

// ICY metadata: audio runs of `metaint` bytes, each followed by a length
// byte L and 16 × L bytes of metadata. The state carries across chunks.
class IcyDemuxer {
public:
    explicit IcyDemuxer(std::optional<std::uint64_t> metaint) : metaint_(metaint), audio_left_(metaint.value_or(0)) {}
    // Appends the chunk's audio to `audio` and its titles, at offsets
    // relative to the audio gathered from this chunk, to `titles`.
    void feed(std::string_view chunk, std::vector<std::uint8_t>& audio,
              std::vector<std::pair<std::uint64_t, std::string>>& titles);

private:
    std::optional<std::uint64_t> metaint_;
    std::uint64_t audio_left_ = 0;
    bool in_metadata_ = false;
    std::size_t metadata_left_ = 0;
    std::string block_;
};

// The title of one metadata block, or none.
std::optional<std::string> extract_stream_title(std::string_view block);

// Whether the first bytes of a stream read as audio to the demuxer: an
// answer when they do, or do not and `final` (no more will come, or enough
// came), none while more bytes may decide. A feed, a web page or random
// bytes sent as "audio/mpeg" are not audio. `demuxer`, when given, receives
// the short name of the demuxer the audio reads as.
std::optional<bool> stream_head_is_audio(std::span<const std::uint8_t> head, bool final,
                                         std::string* demuxer = nullptr);

// The decoder's hint from the content type, else from the address.
std::string live_format_hint(std::string_view content_type, std::string_view final_url);

}  // namespace tavrelo::core::radio
