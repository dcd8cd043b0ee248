#pragma once
// The AirPlay sender: the state of one session's sender thread, the audio
// packet (uncompressed ALAC in RTP, AES for receivers that ask for it), the
// sync packets, the timing and retransmit responders, the stream clock and
// the loop that follows the playback engine's source.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/network_player/airplay/crypto.hpp"
#include "core/network_player/airplay/dacp.hpp"
#include "core/network_player/airplay/now_playing.hpp"
#include "core/network_player/airplay/rtsp.hpp"
#include "core/network_player/airplay/session.hpp"
#include "platform/files/unique_fd.hpp"

namespace tavrelo::core::network_player::airplay {

inline constexpr std::size_t kFramesPerPacket = 352;
inline constexpr std::uint64_t kSampleRate = 44'100;
inline constexpr std::size_t kHistoryCapacity = 512;
inline constexpr std::size_t kMaxRetransmit = 128;
inline constexpr std::uint64_t kSendAhead = 4'410;
inline constexpr std::uint64_t kSyncLatency = 77'175;
// How long the session's first samples wait for the receiver's first
// timing request.
inline constexpr std::chrono::milliseconds kTimingWait{500};
// Packets of silence ahead of the music at every start and resume: a
// receiver drops the first packets that come while it sets up its player
// (shairport-sync: nine at a session's start, two after a flush).
inline constexpr std::uint32_t kLeadInPackets = 16;

// The packets sent lately, for the receiver's retransmit requests.
struct PacketHistory {
    std::mutex mutex;
    std::deque<std::pair<std::uint16_t, std::vector<std::uint8_t>>> packets;
};

// Converts 704 floats to 16-bit values (clamped, halves away from zero, NaN
// as 0) and writes the uncompressed ALAC frame of them into `payload`.
void convert_airplay_samples(std::span<const float> samples, std::span<std::int16_t> pcm) noexcept;
void write_alac_frame(std::span<const std::int16_t> pcm, std::vector<std::uint8_t>& payload);

// The receiver's volume for a slider value (0 to 100, more counts as 100):
// −144 dB (mute) at 0, else −30 dB … 0 dB in proportion.
double airplay_volume_db(std::uint8_t percent) noexcept;
// The SET_PARAMETER body that sets it: "volume: <dB>\r\n".
std::string airplay_volume_body(std::uint8_t percent);

struct AirPlaySender {
    using clock = std::chrono::steady_clock;

    std::shared_ptr<AirPlayShared> shared;
    RtspControl rtsp;
    platform::files::UniqueFd audio_socket;
    platform::files::UniqueFd control_socket;
    platform::files::UniqueFd timing_socket;
    std::array<std::uint8_t, 4> receiver_address{};
    std::uint16_t control_port = 0;
    std::shared_ptr<PacketHistory> history;
    std::shared_ptr<std::atomic<bool>> responders_stop;
    std::thread timing_responder;
    std::thread control_responder;
    std::optional<AirPlayCrypto> crypto;
    std::uint16_t seq = 0;
    std::uint64_t rtp = 0;
    std::uint32_t ssrc = 0;
    std::uint64_t latency = 88'200;
    std::array<float, 704> samples{};
    std::array<std::int16_t, 704> pcm{};
    std::vector<std::uint8_t> payload;
    std::uint64_t base_frames = 0;
    clock::time_point anchor{};
    clock::time_point last_sync{};
    clock::time_point last_keepalive{};
    bool stopped = true;
    bool marker_pending = true;
    std::uint64_t generation = 0;
    std::uint64_t seeks_seen = 0;  // the source's seek count last acted on
    std::uint64_t track_start_rtp = 0;
    // The packets sent and not yet heard, oldest first: the RTP time after
    // each, the source position after it, and its samples, which a pause
    // sends again at the resume (the receiver's flush drops them unheard).
    struct UnheardPacket {
        std::uint64_t rtp_end = 0;
        std::uint64_t position_end = 0;
        std::array<float, 704> samples{};
        bool starts_track = false;  // the source moved on to its next track in it (a gapless change)
    };
    std::deque<UnheardPacket> position_history;
    // Samples to send before the source is read again, from `replay_at`;
    // `replay_position` is the source position they continue from.
    std::vector<float> replay;
    std::size_t replay_at = 0;
    std::uint64_t replay_position = 0;
    // Timing requests answered so far; the session's first samples wait for
    // the first one (a receiver drops the syncs that come before it) until
    // `timing_deadline`.
    std::shared_ptr<std::atomic<std::uint64_t>> timing_answers = std::make_shared<std::atomic<std::uint64_t>>(0);
    clock::time_point timing_deadline{};
    bool awaiting_timing = true;
    std::uint32_t lead_in_packets = 0;
    bool lead_in_marked = false;  // the restart's marker went out on the lead-in
    std::uint64_t audible_position = 0;
    std::uint64_t sent_position = 0;  // the source position after the last packet sent
    std::optional<NowPlayingMetadata> metadata;
    std::uint64_t metadata_due = 0;
    int metadata_state = 2;
    std::uint64_t silence_frames = 0;
    std::string receiver_name;
    bool metadata_text = false;
    bool metadata_artwork = false;
    bool metadata_progress = false;
    std::optional<std::uint8_t> volume_sent;
    // The receiver's way back for a volume changed on its side; none when
    // it could not start.
    std::unique_ptr<DacpServer> dacp;

    AirPlaySender() = default;
    AirPlaySender(const AirPlaySender&) = delete;
    AirPlaySender& operator=(const AirPlaySender&) = delete;
    // Stops what is still running (control thread, responders); the
    // sockets close after.
    ~AirPlaySender();

    std::uint64_t frames_due(clock::time_point now) const noexcept;
    std::uint64_t audible_frame(clock::time_point now) const noexcept;
};

// One audio packet from `samples`: sent, kept in the history, counters on.
void encrypt_airplay_packet(AirPlaySender& sender);
void send_airplay_sync(AirPlaySender& sender, std::uint64_t rtp_time, bool first);
// The sync packet's 20 bytes.
std::array<std::uint8_t, 20> airplay_sync_packet(std::uint64_t rtp_time, bool first);
// Starts both responders; they answer only `peer`.
void start_airplay_responders(AirPlaySender& sender);
// Stops and joins both at once; the timing and control sockets take no more
// datagrams after it.
void stop_airplay_responders(AirPlaySender& sender);

// Added to the monotonic time the loop reads. Tests move the loop's clock
// forward through the idle release and keep-alive periods with it; 0 in
// the program.
inline std::atomic<std::int64_t> airplay_loop_clock_offset{0};

void airplay_session_loop(std::unique_ptr<AirPlaySender> sender);

}  // namespace tavrelo::core::network_player::airplay
